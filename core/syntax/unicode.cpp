/*
 * Decodes, checks and writes UTF-8, and sorts code points into the classes needed to read and
 * print Rust source. The validity scan steps over ASCII itself and hands other characters to the
 * decoder, whose zero length marks malformed input. The identifier and escape tests settle ASCII
 * without a table and look up the rest in sorted range tables through one shared search. No state
 * is kept between calls.
 */
#include "syntax/unicode.h"

#include <cstring>
#include <string>

#include "syntax/algorithms.h"

namespace ferrow {

namespace {

// Both ends are inclusive. The lookup needs a table's ranges in ascending order and not
// overlapping.
struct CodePointRange {
  char32_t lo;
  char32_t hi;
};

#include "syntax/unicode_tables.inc"

template <size_t N>
bool in_table(const CodePointRange (&table)[N], char32_t c) {
  // The first range whose upper end is not below `c`.
  const CodePointRange* it = first_not_before(
      table, table + N, c,
      [](const CodePointRange& r, char32_t value) { return r.hi < value; });
  // The range found may still start above `c`: with ranges 41-5A and 61-7A (hex), 5F finds the
  // second and is rejected by its `lo`. Reaching the end means `c` lies above every range.
  return it != table + N && it->lo <= c;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// `pos` must be below text.size(), as the first byte is read unchecked. Malformed or cut-off input
// gives an empty result.
DecodedChar decode_utf8(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) {
    return static_cast<unsigned char>(text[pos + i]);
  };
  const size_t left = text.size() - pos;
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  // Lead bytes fix the length; the second byte's range rules out overlong
  // forms, surrogates and values past U+10FFFF, as the UTF-8 RFC's table
  // does.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left < 2 || !is_continuation(byte(1))) return {};
    // C3 A9 gives (3 << 6) | 29 = E9, in hex.
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return {};
    const unsigned char b1 = byte(1);
    // After E0, a second byte below A0 would encode a value under 800 (hex); after ED, one above
    // 9F would give a surrogate.
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < lo || b1 > hi || !is_continuation(byte(2))) return {};
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) |
                                  (byte(2) & 0x3F)),
            3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return {};
    const unsigned char b1 = byte(1);
    // F0 90 starts at 10000 (hex) and F4 8F ends at 10FFFF.
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < lo || b1 > hi || !is_continuation(byte(2)) ||
        !is_continuation(byte(3))) {
      return {};
    }
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) |
                                  ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F)),
            4};
  }
  // Stray continuation bytes, C0, C1 and F5 to FF end up here.
  return {};
}

// Plain ASCII, the usual case, is skipped eight bytes at a time.
size_t find_invalid_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (pos + 8 <= text.size()) {
      uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      // The mask tests the top bit of each byte, so byte order does not matter.
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const DecodedChar c = decode_utf8(text, pos);
    // `pos` moves by whole characters, so this is where the bad sequence starts.
    if (c.length == 0) return pos;
    pos += c.length;
  }
  return text.size();
}

// `c` must be a Unicode scalar value; its size alone picks the length. 20AC (hex) becomes E2 82
// AC.
void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_ident_start(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  return in_table(kXidStartRanges, c);
}

bool is_ident_continue(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '_';
  }
  return in_table(kXidContinueRanges, c);
}

// A fixed set: other Unicode spaces, such as the no-break space A0 (hex), give false.
bool is_rust_whitespace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:    // NEXT LINE
    case 0x200E:  // LEFT-TO-RIGHT MARK
    case 0x200F:  // RIGHT-TO-LEFT MARK
    case 0x2028:  // LINE SEPARATOR
    case 0x2029:  // PARAGRAPH SEPARATOR
      return true;
    default: return false;
  }
}

bool needs_unicode_escape(char32_t c) {
  // ASCII gives false, control characters included.
  return c >= 0x80 && in_table(kUnicodeEscapedRanges, c);
}

}  // namespace ferrow
