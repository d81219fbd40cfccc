/*
 * Steps over token trees by jumping from an opening delimiter past its partner, matches operators
 * spelled as several one-character tokens, and turns failed matches into placed error messages.
 * Lookahead1 collects the descriptions of its failed tests; expected_message joins them and
 * Cursor::error picks the position.
 */
#include "syntax/cursor.h"

namespace ferrow {

const Token* Cursor::peek(size_t n) const noexcept {
  size_t p = pos_;
  for (size_t i = 0; i < n && p < end_; ++i) p = ts_->tree_end(p);
  return p < end_ ? &(*ts_)[p] : nullptr;
}

bool Cursor::is_op(std::string_view op) const noexcept {
  size_t p = pos_;
  for (size_t i = 0; i < op.size(); ++i, ++p) {
    if (p >= end_) return false;
    const Token& t = (*ts_)[p];
    if (!t.is_punct(op[i])) return false;
    // Only the characters before the last must be joint, so a test for `..` also succeeds at the
    // start of `..=`.
    if (i + 1 < op.size() && !t.is_joint()) return false;
  }
  return true;
}

Cursor Cursor::group_contents() const noexcept {
  const Token& open = token();
  // `partner` is a distance from the opening token, not an index, so the current token must open a
  // group.
  size_t close = pos_ + static_cast<size_t>(open.partner);
  return Cursor(*ts_, pos_ + 1, close, (*ts_)[close].span);
}

ParseError ParseError::at(SpanId span, std::string_view message) {
  ParseError e;
  e.messages.push_back({std::string(message), span, span});
  return e;
}

ParseError Cursor::error(std::string_view message) const {
  if (eof()) {
    std::string text = "unexpected end of input, ";
    text += message;
    return ParseError::at(scope_span_, text);
  }
  return ParseError::at(token().span, message);
}

std::string expected_message(const std::vector<std::string_view>& expected) {
  std::string out;
  if (expected.empty()) return "unexpected token";
  if (expected.size() == 1) {
    out = "expected ";
    out += expected[0];
  } else if (expected.size() == 2) {
    out = "expected ";
    out += expected[0];
    out += " or ";
    out += expected[1];
  } else {
    out = "expected one of: ";
    for (size_t i = 0; i < expected.size(); ++i) {
      if (i) out += ", ";
      out += expected[i];
    }
  }
  return out;
}

Lookahead1::~Lookahead1() = default;

bool Lookahead1::test(bool matches, std::string_view description) {
  // Only the view is stored: the described text must outlive this object.
  if (!matches) expected_.push_back(description);
  return matches;
}

bool Lookahead1::ident(std::string_view name, std::string_view description) {
  return test(cursor_.is_ident(name), description);
}

bool Lookahead1::punct(char c, std::string_view description) {
  return test(cursor_.is_punct(c), description);
}

}  // namespace ferrow
