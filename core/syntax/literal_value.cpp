/*
 * Turns the source text of string and integer literals into the values they denote, keeping no
 * state between calls and answering malformed input with nullopt. string_literal_value first finds
 * the closing quote, which drops a suffix, then copies a raw body as it stands or sends a plain
 * one through unescape. int_literal_value takes its base from integer_literal_base and its digits
 * from hex_value.
 */
#include "syntax/literal_value.h"

#include <cstdint>

#include "syntax/unicode.h"

namespace ferrow {

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

unsigned integer_literal_base(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x': return 16;
      case 'o': return 8;
      case 'b': return 2;
      default: break;
    }
  }
  return 10;
}

namespace {

// Resolves the escapes of a plain string literal's body.
std::optional<std::string> unescape(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    char ch = body[i];
    if (ch != '\\') {
      out += ch;
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) return std::nullopt;
    char esc = body[i + 1];
    i += 2;
    switch (esc) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case '0': out += '\0'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'x': {
        if (i + 2 > body.size()) return std::nullopt;
        int hi = hex_value(body[i]);
        int lo = hex_value(body[i + 1]);
        // The first digit stops at 7 so that the value stays ASCII and is one valid UTF-8 byte:
        // `\x7F` gives 7 * 16 + 15 = 127, while `\x80` is refused.
        if (hi < 0 || hi > 7 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      case 'u': {
        if (i >= body.size() || body[i] != '{') return std::nullopt;
        ++i;
        uint32_t cp = 0;
        int digits = 0;
        while (i < body.size() && body[i] != '}') {
          if (body[i] != '_') {
            int v = hex_value(body[i]);
            // Underscores do not count towards the six digits. The cap also keeps `cp` below 2^24,
            // so the multiplication cannot overflow before the range check.
            if (v < 0 || ++digits > 6) return std::nullopt;
            cp = cp * 16 + static_cast<uint32_t>(v);
          }
          ++i;
        }
        if (i >= body.size() || digits == 0) return std::nullopt;
        ++i;  // the `}`
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          return std::nullopt;
        }
        append_utf8(static_cast<char32_t>(cp), out);
        break;
      }
      case '\n':
      case '\r':
        // A line continuation: the line break and the blanks after it are
        // not part of the value.
        while (i < body.size() && (body[i] == ' ' || body[i] == '\t' ||
                                   body[i] == '\n' || body[i] == '\r')) {
          ++i;
        }
        break;
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> string_literal_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text[0] == 'r') {
    // For `r##"a"##` the scan ends at index 3, so `count` is 2 and the body begins at index 4.
    size_t hashes = 1;
    while (hashes < text.size() && text[hashes] == '#') ++hashes;
    // `hashes` is now the index of the opening quote.
    size_t count = hashes - 1;
    if (hashes >= text.size() || text[hashes] != '"') return std::nullopt;
    size_t body_begin = hashes + 1;
    // The closing quote is the last one that the same number of `#` follow.
    for (size_t close = text.size(); close-- > body_begin;) {
      if (text[close] != '"') continue;
      if (close + 1 + count > text.size()) continue;
      bool closes = true;
      for (size_t k = 0; k < count; ++k) {
        if (text[close + 1 + k] != '#') closes = false;
      }
      if (closes) {
        return std::string(text.substr(body_begin, close - body_begin));
      }
    }
    return std::nullopt;
  }
  if (text[0] != '"') return std::nullopt;
  // Searching from the end passes over a suffix and makes escaped quotes in the body harmless. A
  // lone `"` is found at index 0 and has no closing quote.
  size_t close = text.rfind('"');
  if (close == 0) return std::nullopt;
  return unescape(text.substr(1, close - 1));
}

std::optional<uint64_t> int_literal_value(std::string_view text) {
  unsigned base = integer_literal_base(text);
  size_t i = base == 10 ? 0 : 2;
  uint64_t value = 0;
  bool any_digit = false;
  for (; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '_') continue;
    int digit = hex_value(ch);
    // The digits end where the suffix starts; letters are digits only in
    // base 16.
    if (digit < 0 || (base != 16 && digit >= 10)) break;
    if (static_cast<unsigned>(digit) >= base) return std::nullopt;
    // Tested before multiplying, since the product could wrap. With 1844674407370955161 read so
    // far in base 10, a next digit 5 gives exactly UINT64_MAX and passes; a 6 lowers the limit to
    // ...160 and fails.
    if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) {
      return std::nullopt;
    }
    value = value * base + static_cast<uint64_t>(digit);
    any_digit = true;
  }
  // A bare prefix such as `0x`, or one followed only by `_`, denotes no number.
  if (!any_digit) return std::nullopt;
  return value;
}

}  // namespace ferrow
