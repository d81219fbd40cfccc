/*
 * Finds where a Rust literal ends and checks that its contents are legal, without building its
 * value. scan_number, scan_quoted and scan_raw return the position after the literal and its
 * suffix, or 0 with the LexError filled in. Quoted literals take two passes: scan_quoted looks for
 * the closing quote, then check_quoted_body walks the body and hands each backslash to
 * check_escape. Raw literals have no escapes, so scan_raw matches the closing hashes and checks
 * the bytes itself. Numbers are read greedily and judged afterwards, so that an error can name the
 * base.
 */
#include "syntax/lex_literal.h"

#include <array>
#include <string>

#include "syntax/algorithms.h"
#include "syntax/literal_value.h"

namespace ferrow {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives NUL past the end, so look-ahead needs no bounds check. A real NUL in the text reads the
// same, which is why scan_quoted also compares `pos` with the size.
char at(std::string_view text, size_t pos) {
  return pos < text.size() ? text[pos] : '\0';
}

// The message by view: a std::string parameter would be built and destroyed
// at each of the many call sites.
size_t fail(LexError& error, size_t offset, std::string_view message) {
  error.message = message;
  error.offset = static_cast<uint32_t>(offset);
  // Zero can mean failure because a successful scan has consumed at least one character and so
  // ends at 1 or later.
  return 0;
}

// Skips decimal digits and underscores; reports whether a digit was seen.
size_t eat_decimal_digits(std::string_view text, size_t pos, bool& any) {
  // Reset on each call, so scan_number can reuse one flag: after `1.5e` it tells of the missing
  // exponent digits, not of the 5 before them.
  any = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (is_digit(c)) {
      any = true;
    } else if (c != '_') {
      break;
    }
  }
  return pos;
}

size_t eat_hex_digits(std::string_view text, size_t pos, bool& any) {
  any = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (hex_value(c) >= 0) {
      any = true;
    } else if (c != '_') {
      break;
    }
  }
  return pos;
}

bool is_ident_start_at(std::string_view text, size_t pos) {
  const DecodedChar c = char_at(text, pos);
  return c.length != 0 && is_ident_start(c.value);
}

const char* base_name(int base) {
  switch (base) {
    case 2: return "binary";
    case 8: return "octal";
    default: return "hexadecimal";
  }
}

// The escape that starts with the backslash at `pos` (< end) in a quoted
// literal body. Returns the position after it, or 0 with `error` set.
// `counts` tells whether it denotes a character (a line continuation does
// not).
size_t check_escape(std::string_view text, size_t pos, size_t end,
                    QuoteKind kind, bool& counts, LexError& error) {
  counts = true;
  const bool bytes = kind == QuoteKind::Byte || kind == QuoteKind::ByteStr;
  const bool c_string = kind == QuoteKind::CStr;
  const bool string =
      kind == QuoteKind::Str || kind == QuoteKind::ByteStr || c_string;
  // `end` is the end of the body, not of the text, so an escape cannot borrow the closing quote or
  // what follows it.
  if (pos + 1 >= end) {
    return fail(error, pos, "invalid trailing slash in literal");
  }
  const char e = text[pos + 1];
  switch (e) {
    case 'n':
    case 'r':
    case 't':
    case '\\':
    case '\'':
    case '"': return pos + 2;
    case '0':
      if (c_string) {
        return fail(error, pos,
                    "null characters in C string literals are not supported");
      }
      return pos + 2;
    case 'x': {
      const int hi = pos + 2 < end ? hex_value(text[pos + 2]) : -1;
      const int lo = pos + 3 < end ? hex_value(text[pos + 3]) : -1;
      if (hi < 0 || lo < 0) {
        // Tells a body that stops too early from a wrong character: `"\x4"` is too short, while
        // `"\x4g"` has an invalid digit.
        const bool short_escape =
            (pos + 2 >= end) || (hi >= 0 && pos + 3 >= end);
        return fail(error, pos,
                    short_escape
                        ? "numeric character escape is too short"
                        : "invalid character in numeric character escape");
      }
      const int value = hi * 16 + lo;
      // In a char or str the escape stands for an ASCII character: `\x7F` (7 * 16 + 15 = 127)
      // passes and `\x80` (128) does not. Byte and C strings hold raw bytes, so they take the full
      // range up to `\xFF`.
      if (value > 0x7F && !bytes && !c_string) {
        return fail(error, pos, "out of range hex escape");
      }
      if (value == 0 && c_string) {
        return fail(error, pos,
                    "null characters in C string literals are not supported");
      }
      return pos + 4;
    }
    case 'u': {
      if (bytes) {
        return fail(error, pos, "unicode escape in byte string");
      }
      size_t i = pos + 2;
      if (i >= end || text[i] != '{') {
        return fail(error, pos, "incorrect unicode escape sequence");
      }
      ++i;
      if (i < end && text[i] == '_') {
        return fail(error, i, "invalid start of unicode escape: `_`");
      }
      uint32_t value = 0;
      int digits = 0;
      for (;; ++i) {
        if (i >= end) {
          return fail(error, pos, "unterminated unicode escape");
        }
        const char c = text[i];
        if (c == '}') break;
        if (c == '_') continue;
        const int v = hex_value(c);
        if (v < 0) {
          return fail(error, i, "invalid character in unicode escape");
        }
        if (++digits > 6) {
          return fail(error, pos, "overlong unicode escape");
        }
        value = value * 16 + static_cast<uint32_t>(v);
      }
      if (digits == 0) return fail(error, pos, "empty unicode escape");
      if (value > 0x10FFFF) {
        return fail(error, pos, "invalid unicode character escape");
      }
      // Surrogates are not Unicode scalar values, so no Rust `char` can hold one.
      if (value >= 0xD800 && value <= 0xDFFF) {
        return fail(error, pos, "unicode escape must not be a surrogate");
      }
      if (value == 0 && c_string) {
        return fail(error, pos,
                    "null characters in C string literals are not supported");
      }
      return i + 1;
    }
    case '\n':
      // Only string kinds may continue over a line; in a char or byte literal this falls through
      // to the unknown-escape error.
      if (!string) break;
      // A line continuation: the newline and the ASCII whitespace after it
      // vanish.
      counts = false;
      for (pos += 2; pos < end; ++pos) {
        const char c = text[pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      }
      return pos;
    default: break;
  }
  std::string message = "unknown character escape";
  // Only printable ASCII is quoted in the message; a control character, or the first byte of a
  // multi-byte one, would garble it.
  if (static_cast<unsigned char>(e) >= 0x20 &&
      static_cast<unsigned char>(e) < 0x7F) {
    message += ": `";
    message += e;
    message += '`';
  }
  return fail(error, pos + 1, message);
}

// Checks the body [begin, end) of a non-raw quoted literal and counts the
// characters (or bytes) it denotes.
bool check_quoted_body(std::string_view text, size_t begin, size_t end,
                       QuoteKind kind, size_t& units, LexError& error) {
  const bool single = kind == QuoteKind::Char || kind == QuoteKind::Byte;
  const bool bytes = kind == QuoteKind::Byte || kind == QuoteKind::ByteStr;
  units = 0;
  size_t pos = begin;
  while (pos < end) {
    const char c = text[pos];
    if (c == '\\') {
      bool counts = false;
      pos = check_escape(text, pos, end, kind, counts, error);
      if (pos == 0) return false;
      if (counts) ++units;
      continue;
    }
    if (c == '\r') {
      fail(error, pos, "bare CR not allowed in string, use `\\r` instead");
      return false;
    }
    // `'''` arrives here with a body of one quote, because scan_quoted takes any single character
    // followed by a quote as the whole body.
    if (single && (c == '\n' || c == '\t' || c == '\'')) {
      fail(error, pos, "character constant must be escaped");
      return false;
    }
    if (c == '\0' && kind == QuoteKind::CStr) {
      fail(error, pos,
           "null characters in C string literals are not supported");
      return false;
    }
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      if (bytes) {
        fail(error, pos,
             kind == QuoteKind::Byte
                 ? "non-ASCII character in byte literal"
                 : "non-ASCII character in byte string literal");
        return false;
      }
      pos += char_at(text, pos).length;
    } else {
      ++pos;
    }
    ++units;
  }
  return true;
}

}  // namespace

namespace {

// ASCII identifier-continue characters, as a table: identifiers are the
// most common tokens.
constexpr auto kAsciiIdentContinue = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 128; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c >= '0' && c <= '9') || c == '_';
  }
  return table;
}();

}  // namespace

size_t scan_ident_continue(std::string_view text, size_t pos) {
  const size_t size = text.size();
  while (pos < size) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (kAsciiIdentContinue[b]) {
      ++pos;
      continue;
    }
    // The table covers ASCII completely, so only bytes from 0x80 up pay for UTF-8 decoding.
    if (b < 0x80) break;
    const DecodedChar d = decode_utf8(text, pos);
    if (d.length == 0 || !is_ident_continue(d.value)) break;
    pos += d.length;
  }
  return pos;
}

// Returns `pos` itself when no suffix follows, which is not an error: in `1u8` the scan goes from
// 1 to 3, in `1+` it stays at 1.
size_t scan_suffix(std::string_view text, size_t pos) {
  const DecodedChar c = char_at(text, pos);
  if (c.length == 0 || !is_ident_start(c.value)) return pos;
  return scan_ident_continue(text, pos + c.length);
}

// The suffix of a quoted or raw literal: as rustc, a lone `_` is refused
// there (`'a'_`, `"s"_`), while `_x` passes. Numbers take `_` as a digit
// separator instead, so they use scan_suffix().
size_t scan_quoted_suffix(std::string_view text, size_t pos, LexError& error) {
  const size_t end = scan_suffix(text, pos);
  if (end == pos + 1 && text[pos] == '_') {
    return fail(error, pos, "underscore literal suffix is not allowed");
  }
  return end;
}

// `pos` must be on a decimal digit, which is consumed without a check. The digits come first, then
// a fraction or exponent, then the errors that need the whole shape, and last the suffix.
size_t scan_number(std::string_view text, size_t pos, LexError& error) {
  const size_t start = pos;
  int base = 10;
  bool any = false;
  ++pos;
  if (text[start] == '0') {
    const char next = at(text, pos);
    // Only lower-case prefixes count: `0X1F` scans as the number 0 with the suffix `X1F`.
    if (next == 'b' || next == 'o' || next == 'x') {
      base = next == 'b' ? 2 : next == 'o' ? 8 : 16;
      ++pos;
      // Binary and octal digits are read as decimal ones, so `0b12` stays one token and its `2`
      // can be reported below. In hexadecimal an `e` is a digit, so `0x1e5` has no exponent.
      pos = base == 16 ? eat_hex_digits(text, pos, any)
                       : eat_decimal_digits(text, pos, any);
      if (!any) {
        return fail(error, start, "no valid digits found for number");
      }
    } else {
      pos = eat_decimal_digits(text, pos, any);
    }
  } else {
    pos = eat_decimal_digits(text, pos, any);
  }
  const size_t digits_end = pos;

  // Not greedy before a field or method access or a range: `1.max(2)`,
  // `0..2`.
  bool is_float = false;
  bool empty_exponent = false;
  const char next = at(text, pos);
  if (next == '.' && at(text, pos + 1) != '.' &&
      !is_ident_start_at(text, pos + 1)) {
    is_float = true;
    ++pos;
    // A bare `1.` is a complete float, so an exponent is looked for only after fraction digits.
    // `1.e5` does not get here: its `e` could start a field name, and the number ends at `1`.
    if (is_digit(at(text, pos))) {
      pos = eat_decimal_digits(text, pos, any);
      const char e = at(text, pos);
      if (e == 'e' || e == 'E') {
        ++pos;
        if (at(text, pos) == '+' || at(text, pos) == '-') ++pos;
        pos = eat_decimal_digits(text, pos, any);
        empty_exponent = !any;
      }
    }
  } else if (next == 'e' || next == 'E') {
    is_float = true;
    ++pos;
    if (at(text, pos) == '+' || at(text, pos) == '-') ++pos;
    pos = eat_decimal_digits(text, pos, any);
    empty_exponent = !any;
  }

  // Comes before the exponent and digit checks, so `0b1e` is reported as a binary float rather
  // than for its empty exponent.
  if (is_float && base != 10) {
    std::string message = base_name(base);
    message += " float literal is not supported";
    return fail(error, start, message);
  }
  if (empty_exponent) {
    return fail(error, start, "expected at least one digit in exponent");
  }
  if (base == 2 || base == 8) {
    for (size_t i = start + 2; i < digits_end; ++i) {
      const char c = text[i];
      if (c != '_' && c - '0' >= base) {
        std::string message = "invalid digit for a base ";
        message += static_cast<char>('0' + base);  // 2 or 8: one digit
        message += " literal";
        return fail(error, i, message);
      }
    }
  }
  return scan_suffix(text, pos);
}

// `start` is where the literal begins, prefix included, and `quote` is its opening quote: 0 and 1
// for `b'a'`. Errors about the literal as a whole are placed at `start`, errors in the body at the
// offending character.
size_t scan_quoted(std::string_view text, size_t start, size_t quote,
                   QuoteKind kind, LexError& error) {
  const bool single = kind == QuoteKind::Char || kind == QuoteKind::Byte;
  size_t pos = quote + 1;
  size_t body_end = 0;
  // Whether the body holds anything beyond plain printable ASCII, which
  // alone needs no further checks.
  bool needs_check = false;
  if (single) {
    // A one-character literal such as 'a'; otherwise read on to the quote,
    // stopping at a line end (unless the quote follows) or at `/`, where a
    // comment probably starts, so that the error is not reported there.
    const DecodedChar first = char_at(text, pos);
    if (first.length != 0 && first.value != '\\' &&
        at(text, pos + first.length) == '\'') {
      body_end = pos + first.length;
      needs_check = true;
    } else {
      for (;;) {
        const char c = at(text, pos);
        // A literal `'/'` is not affected, since the one-character case above has already taken
        // it.
        if (pos >= text.size() || c == '/' ||
            (c == '\n' && at(text, pos + 1) != '\'')) {
          return fail(error, start,
                      kind == QuoteKind::Char ? "unterminated character literal"
                                              : "unterminated byte constant");
        }
        if (c == '\'') {
          body_end = pos;
          break;
        }
        if (c == '\\') {
          // An escaped character is one step, so `'\''` ends at the second
          // quote. The character after the backslash may be multi-byte.
          pos += 1 + larger<uint32_t>(1, char_at(text, pos + 1).length);
        } else {
          // Steps at least one byte, so the loop still advances where no character can be decoded.
          pos += larger<uint32_t>(1, char_at(text, pos).length);
        }
      }
      needs_check = true;
    }
  } else {
    for (;;) {
      if (pos >= text.size()) {
        return fail(error, start,
                    kind == QuoteKind::Str ? "unterminated double quote string"
                    : kind == QuoteKind::CStr ? "unterminated C string"
                                              : "unterminated double quote "
                                                "byte string");
      }
      const auto c = static_cast<unsigned char>(text[pos]);
      if (c == '"') {
        body_end = pos;
        break;
      }
      if (c == '\\') {
        needs_check = true;
        const char e = at(text, pos + 1);
        // Only an escaped backslash or quote can hide the end: in `"a\\"` the pair at 2 and 3 is
        // skipped together and the quote at 4 closes the string. Other escapes are left to
        // check_escape.
        pos += (e == '\\' || e == '"') ? 2 : 1;
        continue;
      }
      // Besides backslashes, these are the only bytes check_quoted_body can refuse in a string, so
      // a plain string skips the second pass. A new rule there needs its trigger here too.
      if (c == '\r' || c == '\0' || c >= 0x80) needs_check = true;
      ++pos;
    }
  }
  if (needs_check) {
    size_t units = 0;
    if (!check_quoted_body(text, quote + 1, body_end, kind, units, error)) {
      return 0;
    }
    if (single && units != 1) {
      return fail(error, start,
                  units == 0 ? "empty character literal"
                  : kind == QuoteKind::Char
                      ? "character literal may only contain one codepoint"
                      : "byte literal may only contain one byte");
    }
  } else if (single && body_end == quote + 1) {
    return fail(error, start, "empty character literal");
  }
  return scan_quoted_suffix(text, body_end + 1, error);
}

// `hashes` is the position just after the prefix letters, where the `#`s begin or, with none, the
// quote stands.
size_t scan_raw(std::string_view text, size_t start, size_t hashes,
                RawKind kind, LexError& error) {
  size_t pos = hashes;
  while (pos < text.size() && text[pos] == '#') ++pos;
  const size_t count = pos - hashes;
  if (count > 255) {
    return fail(error, start,
                "too many `#` symbols: raw strings may be delimited by up "
                "to 255 `#` symbols");
  }
  if (at(text, pos) != '"') {
    return fail(error, pos,
                "found invalid character; only `#` is allowed in raw "
                "string delimitation");
  }
  const size_t body = pos + 1;
  // The closing quote followed by as many `#`s.
  size_t close = body;
  for (;;) {
    close = text.find('"', close);
    if (close == std::string_view::npos) {
      return fail(error, start, "unterminated raw string");
    }
    size_t n = 0;
    while (n < count && at(text, close + 1 + n) == '#') ++n;
    // In `r##"a"#b"##` the quote after `a` has one `#` of the two needed, so the search moves on
    // to the quote after `b`. Counting stops at `count`, which leaves any further `#` to the next
    // token.
    if (n == count) break;
    ++close;
  }
  // The body is checked only once its end is known, so an unterminated string is reported ahead of
  // any bad byte in it.
  for (size_t i = body; i < close; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      return fail(error, i, "bare CR not allowed in raw string");
    }
    if (c >= 0x80 && kind == RawKind::ByteStr) {
      return fail(error, i, "non-ASCII character in raw byte string literal");
    }
    if (c == 0 && kind == RawKind::CStr) {
      return fail(error, i,
                  "null characters in C string literals are not supported");
    }
  }
  return scan_quoted_suffix(text, close + 1 + count, error);
}

// Checks a body whose bounds the caller already knows. `begin` must directly follow the opening
// quote, since the length error is placed at `begin - 1`; an empty body gets that same error.
bool check_char_body(std::string_view text, size_t begin, size_t end,
                     QuoteKind kind, LexError& error) {
  size_t units = 0;
  if (!check_quoted_body(text, begin, end, kind, units, error)) return false;
  if (units != 1) {
    fail(error, begin - 1, "character literal may only contain one codepoint");
    return false;
  }
  return true;
}

}  // namespace ferrow
