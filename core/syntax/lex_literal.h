// Scanning of literal tokens for the lexer: numbers, quoted and raw
// literals, suffixes, and the escape rules rustc's lexer enforces.
//
// Every scanner takes the (UTF-8-valid, CRLF-normalized) text and a start
// position, and returns the position one past the token, or fills `error`
// and returns 0. Positions in errors are offsets into the same text.
#ifndef FERROW_SYNTAX_LEX_LITERAL_H
#define FERROW_SYNTAX_LEX_LITERAL_H

#include <cstddef>
#include <string_view>

#include "syntax/lexer.h"
#include "syntax/unicode.h"

namespace ferrow {

// Which quoted literal is being read; decides the escapes allowed and what
// may appear unescaped.
enum class QuoteKind : uint8_t { Char, Byte, Str, ByteStr, CStr };
enum class RawKind : uint8_t { Str, ByteStr, CStr };

// The character at `pos`, or 0 (with length 0) at the end of the text. The
// text is known to be valid UTF-8.
inline DecodedChar char_at(std::string_view text, size_t pos) {
  if (pos >= text.size()) return {};
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return {b, 1};
  return decode_utf8(text, pos);
}

// Skips identifier-continue characters from `pos`.
size_t scan_ident_continue(std::string_view text, size_t pos);

// A literal suffix such as `u8` or `_f64`: an identifier, when one starts at
// `pos`.
size_t scan_suffix(std::string_view text, size_t pos);

// An integer or float literal starting with the digit at `pos`, with its
// suffix.
size_t scan_number(std::string_view text, size_t pos, LexError& error);

// A quoted literal whose opening quote is at `quote` (`'` for Char and
// Byte, `"` otherwise); `start` is where the token starts (its prefix).
// Includes the suffix.
size_t scan_quoted(std::string_view text, size_t start, size_t quote,
                   QuoteKind kind, LexError& error);

// A raw literal whose `#`s or opening quote start at `hashes`; `start` is
// where the token starts. Includes the suffix.
size_t scan_raw(std::string_view text, size_t start, size_t hashes,
                RawKind kind, LexError& error);

// Checks the body [begin, end) of a character or byte literal that was
// scanned as if it were a lifetime (`'ab'`): it must denote one character.
bool check_char_body(std::string_view text, size_t begin, size_t end,
                     QuoteKind kind, LexError& error);

}  // namespace ferrow

#endif  // FERROW_SYNTAX_LEX_LITERAL_H
