// Token-level pieces of the attribute grammar: keyword reading, literal
// classification and values, punctuation and expression readers.
#include <string>
#include <string_view>

#include "src/attr_grammar.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace ferrow::attr {

namespace {

// Compares ranges directly, so the bytes of a multi-byte character are simply not digits, even
// where char is signed and they are negative.
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// The value of one hex digit, or -1.
int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// The base announced by an integer literal's prefix (0x, 0o, 0b), or 10.
unsigned literal_base(std::string_view text) {
  // Only the prefix is read here: a bare `0x` still gives 16, and int_literal_value turns it down
  // later for having no digits.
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

// Writes one to four bytes without checking the range, so the caller must have ruled out
// surrogates and values above 0x10FFFF. For 0xE9 the two-byte branch gives 0xC0 | 3 and 0x80 |
// 0x29, the bytes C3 A9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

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
    // A backslash that ends the body has nothing to escape.
    if (i + 1 >= body.size()) return std::nullopt;
    char esc = body[i + 1];
    // From here `i` is past the escape letter, so the longer escapes read their operands starting
    // at body[i].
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
        // A first digit of at most 7 keeps the value within 0x7F, so the single byte appended is
        // valid UTF-8 by itself. `\x41` gives 4 * 16 + 1 = 65, an `A`.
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
            // Six hex digits fill at most 24 bits, so `cp` cannot overflow before the range check
            // below. Underscores do not count towards the six.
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
        append_utf8(out, cp);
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
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

namespace kw {

// The cursor moves only on a match, so after an error the caller can still try another alternative
// at the same token.
Result<KeywordToken> parse(Cursor& c, const Keyword& keyword) {
  if (!keyword.peek(c)) {
    std::string message = "expected ";
    message += keyword.description;
    return c.error(message);
  }
  // The span has to be taken before advancing, since token() then refers to whatever follows.
  KeywordToken token{c.token().span};
  c.advance();
  return token;
}

}  // namespace kw

// Decides by the opening characters alone, so byte strings such as `b"x"` are not accepted.
bool is_str_literal(const Token& t) {
  if (!t.is_literal() || t.text.empty()) return false;
  if (t.text[0] == '"') return true;
  return t.text.size() >= 2 && t.text[0] == 'r' &&
         (t.text[1] == '"' || t.text[1] == '#');
}

bool is_int_literal(const Token& t) {
  if (!t.is_literal() || t.text.empty() || !is_digit(t.text[0])) return false;
  // Must come before the suffix test: in `0x1f32` the last characters are hex digits, not a float
  // suffix.
  if (literal_base(t.text) != 10) return true;
  size_t i = 0;
  while (i < t.text.size() && (is_digit(t.text[i]) || t.text[i] == '_')) ++i;
  std::string_view rest = t.text.substr(i);
  if (rest.empty()) return true;
  // What follows the digits decides: `1.5` and `1e3` are floats, while `1_000u8` leaves `u8` and
  // stays an integer.
  if (rest[0] == '.' || rest[0] == 'e' || rest[0] == 'E') return false;
  return rest != "f32" && rest != "f64";
}

// A raw identifier passes even when its text is a keyword, because `r#type` is an ordinary name.
bool is_plain_ident(const Token& t) {
  if (!t.is_ident()) return false;
  if (t.raw) return true;
  return t.text != "_" && !is_keyword(t.text);
}

// Builds the error with ParseError::at rather than Cursor::error, so at the end of input it lands
// on the scope span without the end-of-input prefix.
Result<SpanId> expect_punct(Cursor& c, char ch) {
  if (c.is_punct(ch)) {
    SpanId span = c.token().span;
    c.advance();
    return span;
  }
  std::string message = "expected `";
  message += ch;
  message += '`';
  return ParseError::at(c.span(), std::move(message));
}

TokenStream copy_tokens(const Cursor& c, size_t begin, size_t end) {
  TokenStream out;
  out.append(c.stream(), begin, end);
  return out;
}

// The tree serves only to find where the expression ends; the result is a copy of the tokens as
// written.
Result<TokenStream> parse_expression(Cursor& c) {
  Result<SyntaxTree> tree = parse_expr_at(c);
  if (!tree) return std::move(tree.error());
  size_t end = tree->root().end_token();
  // The parser reports an empty expression as an error; this only keeps a
  // faulty tree from moving the cursor backwards or out of its list.
  if (end <= c.pos() || end > c.end()) return c.error("expected an expression");
  TokenStream out = copy_tokens(c, c.pos(), end);
  // Moved last, because the copy above starts from the old position.
  c.set_pos(end);
  return out;
}

std::optional<std::string> string_literal_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text[0] == 'r') {
    size_t hashes = 1;
    while (hashes < text.size() && text[hashes] == '#') ++hashes;
    // `hashes` is now the index of the opening quote.
    size_t count = hashes - 1;
    if (hashes >= text.size() || text[hashes] != '"') return std::nullopt;
    size_t body_begin = hashes + 1;
    // The closing quote is the last one that the same number of `#` follow.
    for (size_t close = text.size(); close-- > body_begin;) {
      if (text[close] != '"') continue;
      // Too few characters follow this quote to hold all the `#`. In `r#"a"b"#` the scan from the
      // end accepts the quote at index 6, and the value is `a"b`.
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
  size_t close = text.rfind('"');
  // The last quote is also the opening one, so the literal is never closed.
  if (close == 0) return std::nullopt;
  return unescape(text.substr(1, close - 1));
}

// Expects text that is_int_literal accepts: `1.5` would stop at the dot and give 1. Any suffix is
// ignored, so `0xffu8` gives 255.
std::optional<uint64_t> int_literal_value(std::string_view text) {
  unsigned base = literal_base(text);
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
    // A decimal digit too large for the base is an error, not the start of a suffix: `0b12` yields
    // nothing.
    if (static_cast<unsigned>(digit) >= base) return std::nullopt;
    // Tested before multiplying, as unsigned arithmetic would wrap silently. With value
    // 1844674407370955161 in base 10, a next digit of 5 just fits UINT64_MAX and 6 is refused.
    if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) {
      return std::nullopt;
    }
    value = value * base + static_cast<uint64_t>(digit);
    any_digit = true;
  }
  if (!any_digit) return std::nullopt;
  return value;
}

}  // namespace ferrow::attr
