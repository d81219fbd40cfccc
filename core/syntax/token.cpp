/*
 * Builds, copies, checks and compares flat token streams. The builders fill in a Token and go
 * through push_token(), while append() copies whole ranges. A group needs open_group() first and
 * then close_group() with the index it returned, innermost group first; only then are both partner
 * offsets set. A token's text is just a view, so push_string_literal() stores the text it makes
 * with intern(), and append() calls adopt_storage() to share the buffers behind the tokens it
 * copies.
 */
#include "syntax/token.h"

namespace ferrow {

TokenStream::TokenStream(const TokenStream& other) = default;
TokenStream::TokenStream(TokenStream&& other) noexcept = default;
TokenStream& TokenStream::operator=(const TokenStream& other) = default;
TokenStream& TokenStream::operator=(TokenStream&& other) noexcept = default;
TokenStream::~TokenStream() = default;

// `t` must not be an element of this stream, since make_room() may move the buffer before `t` is
// copied.
void TokenStream::push_token(const Token& t) {
  make_room();
  tokens_.push_back(t);
}

void TokenStream::reserve_more(size_t n) {
  if (tokens_.size() + n > tokens_.capacity()) {
    // With 30 tokens in room for 32, five more ask for 64 rather than 35, so small requests don't
    // reallocate each time.
    tokens_.reserve(larger(tokens_.size() + n, 2 * tokens_.capacity()));
  }
}

void TokenStream::make_room() {
  if (tokens_.size() == tokens_.capacity() && tokens_.capacity() < 32) {
    tokens_.reserve(32);
  }
}

// `begin` must start a tree. For `a (b c) d` the index goes 0, 1, 5, 6, which counts 3.
size_t TokenStream::count_trees(size_t begin, size_t end) const noexcept {
  size_t n = 0;
  for (size_t i = begin; i < end; i = tree_end(i)) ++n;
  return n;
}

std::string_view TokenStream::intern(std::string text) {
  auto owned = Shared<const std::string>::make(std::move(text));
  // Taken from the string in its shared block, so growth of storage_ moves only handles and the
  // view stays valid.
  std::string_view view(*owned);
  storage_.push_back(std::move(owned));
  return view;
}

void TokenStream::keep_alive(Shared<const std::string> buffer) {
  for (const auto& s : storage_) {
    if (s == buffer) return;
  }
  storage_.push_back(std::move(buffer));
}

void TokenStream::adopt_storage(const TokenStream& other) {
  if (&other == this) return;
  for (const auto& s : other.storage_) {
    bool known = false;
    // Streams usually share one or two buffers; a short scan beats a set.
    for (const auto& mine : storage_) {
      if (mine == s) {
        known = true;
        break;
      }
    }
    if (known) continue;
    // Pushed by move as everywhere else: one instantiation of the growth.
    Shared<const std::string> copy = s;
    storage_.push_back(std::move(copy));
  }
}

// `text` is stored as a view: the caller must see that its characters outlive the token, by
// intern() or keep_alive() if need be.
void TokenStream::push_ident(std::string_view text, SpanId span, bool raw) {
  Token t{};
  t.kind = TokenKind::Ident;
  t.text = text;
  t.raw = raw;
  t.span = span;
  push_token(t);
}

void TokenStream::push_punct(char c, Spacing spacing, SpanId span) {
  Token t{};
  t.kind = TokenKind::Punct;
  t.ch = c;
  t.spacing = spacing;
  t.span = span;
  push_token(t);
}

void TokenStream::push_op(std::string_view op, SpanId span) {
  for (size_t i = 0; i < op.size(); ++i) {
    push_punct(op[i], i + 1 < op.size() ? Spacing::Joint : Spacing::Alone,
               span);
  }
}

void TokenStream::push_literal(std::string_view text, SpanId span) {
  Token t{};
  t.kind = TokenKind::Literal;
  t.text = text;
  t.span = span;
  push_token(t);
}

void TokenStream::push_string_literal(std::string_view value, SpanId span) {
  std::string text;
  text.reserve(value.size() + 2);
  text += '"';
  text += escape_string_literal(value);
  text += '"';
  push_literal(intern(std::move(text)), span);
}

// Until close_group() runs, partner is 0 and tree_end() steps over the Open alone.
size_t TokenStream::open_group(Delimiter d, SpanId span) {
  Token t{};
  t.kind = TokenKind::Open;
  t.delimiter = d;
  t.span = span;
  push_token(t);
  return tokens_.size() - 1;
}

void TokenStream::close_group(size_t open_index, SpanId close_span) {
  Token t{};
  t.kind = TokenKind::Close;
  t.delimiter = tokens_[open_index].delimiter;
  t.span = close_span;
  // The Close will land at the current size: with the Open at 2 and five tokens so far, the
  // offsets are 3 and -3.
  auto offset = static_cast<int32_t>(tokens_.size() - open_index);
  t.partner = -offset;
  tokens_[open_index].partner = offset;
  push_token(t);
}

void TokenStream::append(const TokenStream& other, size_t begin, size_t end) {
  if (begin >= end) return;
  adopt_storage(other);
  if (&other == this) {
    // vector::insert may not take a range from the vector it grows, so the tokens are copied out
    // first.
    std::vector<Token> copy(other.tokens_.begin() + begin,
                            other.tokens_.begin() + end);
    // Const iterators, as below: one instantiation of the insertion.
    tokens_.insert(tokens_.end(), copy.cbegin(), copy.cend());
    return;
  }
  tokens_.insert(tokens_.end(), other.tokens_.begin() + begin,
                 other.tokens_.begin() + end);
}

bool TokenStream::well_formed() const noexcept {
  std::vector<size_t> open;
  for (size_t i = 0; i < tokens_.size(); ++i) {
    const Token& t = tokens_[i];
    if (t.kind == TokenKind::Open) {
      if (t.partner <= 0 || i + t.partner >= tokens_.size()) return false;
      open.push_back(i);
    } else if (t.kind == TokenKind::Close) {
      if (open.empty()) return false;
      size_t o = open.back();
      open.pop_back();
      // Negated in 64 bits because -INT32_MIN overflows int32_t; a positive partner wraps to a
      // huge value and fails.
      if (static_cast<size_t>(-static_cast<int64_t>(t.partner)) != i - o ||
          static_cast<size_t>(tokens_[o].partner) != i - o ||
          tokens_[o].delimiter != t.delimiter) {
        return false;
      }
    } else if (t.partner != 0) {
      return false;
    }
  }
  return open.empty();
}

std::string escape_string_literal(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  static constexpr char kHex[] = "0123456789abcdef";
  // Unsigned, so bytes from 0x80 up, as in UTF-8 text, pass through; as negative chars they would
  // count as below 0x20.
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xf];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

bool same_tokens(const TokenStream& a, size_t a_begin, size_t a_end,
                 const TokenStream& b, size_t b_begin, size_t b_end) {
  if (a_end - a_begin != b_end - b_begin) return false;
  for (size_t i = 0; i < a_end - a_begin; ++i) {
    const Token& x = a[a_begin + i];
    const Token& y = b[b_begin + i];
    if (x.kind != y.kind) return false;
    switch (x.kind) {
      case TokenKind::Ident:
        if (x.raw != y.raw || x.text != y.text) return false;
        break;
      case TokenKind::Literal:
        if (x.text != y.text) return false;
        break;
      case TokenKind::Punct:
        if (x.ch != y.ch || x.spacing != y.spacing) return false;
        break;
      case TokenKind::Open:
      case TokenKind::Close:
        // Partner offsets are relative, so equal groups compare equal wherever their ranges start.
        if (x.delimiter != y.delimiter || x.partner != y.partner) return false;
        break;
    }
  }
  return true;
}

}  // namespace ferrow
