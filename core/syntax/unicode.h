// The few Unicode facts Rust's lexer needs: UTF-8 decoding, identifier
// character classes, Rust's whitespace, and which characters rustc escapes
// as `\u{...}` when it renders a doc comment as a string literal.
#ifndef FERROW_SYNTAX_UNICODE_H
#define FERROW_SYNTAX_UNICODE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ferrow {

// A decoded code point and the number of bytes it took; `length` is 0 when
// the bytes at the position are not valid UTF-8.
struct DecodedChar {
  char32_t value = 0;
  uint32_t length = 0;
};

// Decodes the UTF-8 sequence starting at `text[pos]` (pos < size).
DecodedChar decode_utf8(std::string_view text, size_t pos);

// The offset of the first byte that does not start a valid UTF-8 sequence,
// or `text.size()` when the whole text is valid.
size_t find_invalid_utf8(std::string_view text);

// Appends the UTF-8 encoding of `c` to `out`.
void append_utf8(char32_t c, std::string& out);

// Identifier classes as rustc's lexer defines them: `_` and ASCII letters
// (and digits, to continue), plus XID_Start / XID_Continue beyond ASCII.
bool is_ident_start(char32_t c);
bool is_ident_continue(char32_t c);

// Rust's Pattern_White_Space: what separates tokens.
bool is_rust_whitespace(char32_t c);

// True when `char::escape_debug` writes `c` (non-ASCII) as `\u{...}`.
bool needs_unicode_escape(char32_t c);

}  // namespace ferrow

#endif  // FERROW_SYNTAX_UNICODE_H
