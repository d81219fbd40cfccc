// Token-level pieces of the attribute grammar: keyword reading, literal
// classification and values, punctuation and expression readers.
#include <string>
#include <string_view>

#include "instrument/attr_grammar.h"
#include "syntax/lexer.h"
#include "syntax/literal_value.h"
#include "syntax/parser.h"

namespace ferrow::attr {

namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

namespace kw {

Result<KeywordToken> parse(Cursor& c, const Keyword& keyword) {
  if (!keyword.peek(c)) {
    std::string message = "expected ";
    message += keyword.description;
    return c.error(message);
  }
  KeywordToken token{c.token().span};
  c.advance();
  return token;
}

}  // namespace kw

bool is_str_literal(const Token& t) {
  if (!t.is_literal() || t.text.empty()) return false;
  if (t.text[0] == '"') return true;
  return t.text.size() >= 2 && t.text[0] == 'r' &&
         (t.text[1] == '"' || t.text[1] == '#');
}

bool is_int_literal(const Token& t) {
  if (!t.is_literal() || t.text.empty() || !is_digit(t.text[0])) return false;
  if (integer_literal_base(t.text) != 10) return true;
  size_t i = 0;
  while (i < t.text.size() && (is_digit(t.text[i]) || t.text[i] == '_')) ++i;
  std::string_view rest = t.text.substr(i);
  if (rest.empty()) return true;
  if (rest[0] == '.' || rest[0] == 'e' || rest[0] == 'E') return false;
  return rest != "f32" && rest != "f64";
}

bool is_plain_ident(const Token& t) {
  if (!t.is_ident()) return false;
  if (t.raw) return true;
  return t.text != "_" && !is_keyword(t.text);
}

Result<SpanId> expect_punct(Cursor& c, char ch) {
  if (c.is_punct(ch)) {
    SpanId span = c.token().span;
    c.advance();
    return span;
  }
  std::string message = "expected `";
  message += ch;
  message += '`';
  return ParseError::at(c.span(), message);
}

TokenStream copy_tokens(const Cursor& c, size_t begin, size_t end) {
  TokenStream out;
  out.append(c.stream(), begin, end);
  return out;
}

Result<TokenStream> parse_expression(Cursor& c) {
  Result<SyntaxTree> tree = parse_expr_at(c);
  if (!tree) return std::move(tree.error());
  size_t end = tree->root().end_token();
  // The parser reports an empty expression as an error; this only keeps a
  // faulty tree from moving the cursor backwards or out of its list.
  if (end <= c.pos() || end > c.end()) return c.error("expected an expression");
  TokenStream out = copy_tokens(c, c.pos(), end);
  c.set_pos(end);
  return out;
}

}  // namespace ferrow::attr
