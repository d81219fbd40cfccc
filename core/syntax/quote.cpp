/*
 * Turns template text into a token stream once, then copies that stream out with new spans and
 * spliced tokens. The Template constructor runs lex_template(), which leaves partner links unset,
 * and rebuilds the result while folding each `#name` into a marked token. emit() walks the stored
 * tokens and puts the matching splice in place of each marked one. Token text is held as views, so
 * the lexer's buffer is shared with every stream that receives the tokens.
 */
#include "syntax/quote.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ferrow {

namespace {
// One below kNoOrigin, the origin the other template tokens carry, so emit() can tell the two
// apart by this field alone.
constexpr uint32_t kPlaceholder = kNoOrigin - 1;

bool is_template_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_template_ident_char(char c) {
  return is_template_ident_start(c) || (c >= '0' && c <= '9');
}
}  // namespace

bool lex_template(std::string_view text, TokenStream& out) {
  // Tokens hold views into this copy, not into `text`, which may go away after the call. The
  // string sits in a heap block that stays put, so the views survive when the owning handles move.
  auto buffer = Shared<std::string>::make();
  buffer->assign(text);
  const std::string_view s(*buffer);
  out.keep_alive(buffer);
  std::vector<Delimiter> open;
  // The punctuation token that ends where the next token would start, if
  // any: the one a punctuation character there makes joint.
  size_t joint_candidate = SIZE_MAX;
  // Only touching characters join: in `=>` the `=` ends at 1, where `>` starts, and becomes Joint;
  // in `= >` the `>` starts at 2 and both stay Alone.
  size_t joint_end = 0;
  auto& tokens = out.mutable_tokens();
  size_t pos = 0;
  while (pos < s.size()) {
    const char c = s[pos];
    const size_t start = pos;
    if (c == ' ' || c == '\t' || c == '\n') {
      ++pos;
      continue;
    }
    Token t;
    if (is_template_ident_start(c)) {
      while (pos < s.size() && is_template_ident_char(s[pos])) ++pos;
      // A prefix (`b"`, `r#`, `x'`) or a non-ASCII identifier: lex() rules.
      if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'' || s[pos] == '#' ||
                             static_cast<unsigned char>(s[pos]) >= 0x80)) {
        return false;
      }
      t.kind = TokenKind::Ident;
      t.text = s.substr(start, pos - start);
    } else if (c == '"') {
      ++pos;
      while (pos < s.size() && s[pos] != '"') {
        // Escapes and suffixes are lex()'s.
        if (s[pos] == '\\') return false;
        ++pos;
      }
      if (pos == s.size()) return false;
      ++pos;
      if (pos < s.size() && is_template_ident_char(s[pos])) return false;
      t.kind = TokenKind::Literal;
      t.text = s.substr(start, pos - start);
    } else if (c == '(' || c == '[' || c == '{') {
      t.kind = TokenKind::Open;
      t.delimiter = c == '('   ? Delimiter::Paren
                    : c == '[' ? Delimiter::Bracket
                               : Delimiter::Brace;
      open.push_back(t.delimiter);
      ++pos;
    } else if (c == ')' || c == ']' || c == '}') {
      t.kind = TokenKind::Close;
      t.delimiter = c == ')'   ? Delimiter::Paren
                    : c == ']' ? Delimiter::Bracket
                               : Delimiter::Brace;
      // Kinds must match as well as counts: `([)]` fails at `)` because Bracket is on top.
      if (open.empty() || open.back() != t.delimiter) return false;
      open.pop_back();
      ++pos;
    } else if (is_operator_char(c)) {
      // Comments are lex()'s.
      if (c == '/' && pos + 1 < s.size() &&
          (s[pos + 1] == '/' || s[pos + 1] == '*')) {
        return false;
      }
      if (joint_candidate != SIZE_MAX && joint_end == pos) {
        tokens[joint_candidate].spacing = Spacing::Joint;
      }
      t.kind = TokenKind::Punct;
      t.ch = c;
      ++pos;
      tokens.push_back(t);
      joint_candidate = tokens.size() - 1;
      joint_end = pos;
      continue;
    } else {
      // Numbers, lifetimes, characters, anything else: lex()'s.
      return false;
    }
    tokens.push_back(t);
    joint_candidate = SIZE_MAX;
  }
  return open.empty();
}

Template::Template(std::string_view text) {
  TokenStream lexed;
  if (!lex_template(text, lexed)) return;
  // Fold `#name` into one placeholder token; rebuild the partner links,
  // which change as the tokens move.
  std::vector<size_t> open;
  const auto& in = lexed.tokens();
  for (size_t i = 0; i < in.size(); ++i) {
    const Token& t = in[i];
    // `a = #x;` lexes to five tokens and is stored as four, the ident `x` standing for the splice.
    if (t.is_punct('#') && i + 1 < in.size() && in[i + 1].is_ident()) {
      Token p = in[i + 1];
      p.origin = kPlaceholder;
      tokens_.push_token(p);
      ++i;
      continue;
    }
    if (t.is_open()) {
      open.push_back(tokens_.open_group(t.delimiter, kCallSite));
    } else if (t.is_close()) {
      // The stack can't be empty here, as lex_template() has refused unbalanced text.
      tokens_.close_group(open.back(), kCallSite);
      open.pop_back();
    } else {
      Token copy = t;
      copy.origin = kNoOrigin;
      tokens_.push_token(copy);
    }
  }
  // The lexed stream owns the text the tokens point at.
  tokens_.adopt_storage(lexed);
  valid_ = true;
}

void Template::emit(TokenStream& out, SpanId span,
                    std::initializer_list<Splice> splices) const {
  out.adopt_storage(tokens_);
  out.reserve_more(tokens_.size());
  std::vector<size_t> open;
  for (const Token& t : tokens_.tokens()) {
    if (t.origin == kPlaceholder) {
      for (const Splice& s : splices) {
        if (s.name == t.text) {
          // Spliced tokens keep their own spans and origins; append() also shares their storage.
          out.append(*s.stream, s.begin, s.end);
          break;
        }
      }
      continue;
    }
    if (t.is_open()) {
      // Groups are linked anew because a splice changes distances: in `(#x)` the Close is 2 after
      // the Open, but 5 after it when `x` brings four tokens.
      open.push_back(out.open_group(t.delimiter, span));
    } else if (t.is_close()) {
      out.close_group(open.back(), span);
      open.pop_back();
    } else {
      Token copy = t;
      copy.span = span;
      out.push_token(copy);
    }
  }
}

}  // namespace ferrow
