// The token model: a token stream is one flat buffer of tokens in preorder.
//
// A delimited group is stored as an `Open` token, its contents, and a `Close`
// token; each of the two knows the relative offset of its partner, so a range
// of tokens can be copied with plain vector operations and stays valid. This
// is the shape rustc hands to a procedural macro (identifiers, single
// punctuation characters with joint/alone spacing, literals as source text,
// groups with a delimiter), laid out the way a parser likes to walk it.
#ifndef FERROW_SYNTAX_TOKEN_H
#define FERROW_SYNTAX_TOKEN_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/algorithms.h"
#include "syntax/shared.h"

namespace ferrow {

// An opaque source location. The bridge maps handles to rustc's spans; the
// CLI and the tests map them to byte ranges of a file. Handle 0 is the call
// site of the macro.
using SpanId = uint32_t;
inline constexpr SpanId kCallSite = 0;

// The index of a token tree in the macro's input, counted in preorder over
// the attribute stream and then the item stream. Output tokens that still
// carry their origin let the bridge hand back the original token trees.
inline constexpr uint32_t kNoOrigin = UINT32_MAX;

enum class Delimiter : uint8_t { Paren, Brace, Bracket, None };
enum class Spacing : uint8_t { Alone, Joint };
enum class TokenKind : uint8_t { Ident, Punct, Literal, Open, Close };

// Whether `c` is one of the characters rustc lexes as a one-character
// punctuation token (a lifetime's `'` is lexed with its name). The lexer
// and the templates' lexer share it.
inline bool is_operator_char(char c) noexcept {
  switch (c) {
    // clang-format off
    case '=': case '<': case '>': case '!': case '~': case '+': case '-':
    case '*': case '/': case '%': case '^': case '&': case '|': case '@':
    case '.': case ',': case ';': case ':': case '#': case '$': case '?':
      return true;
    default:
      return false;
      // clang-format on
  }
}

struct Token {
  TokenKind kind;
  // Open and Close: which delimiter.
  Delimiter delimiter = Delimiter::None;
  // Punct: whether it forms one operator with the next character.
  Spacing spacing = Spacing::Alone;
  // Ident: written as `r#text`.
  bool raw = false;
  // Open: the group arrived without its contents (the bridge sends the
  // groups nested in a function body that way; see ferrow_core.h). Such a
  // group is empty here and may only leave the core as a Ref to its input.
  bool opaque = false;
  // Punct: the character.
  char ch = 0;
  // Open: offset to its Close (positive); Close: offset to its Open
  // (negative); 0 otherwise.
  int32_t partner = 0;
  // Open: the span of the whole group (its start is the opening delimiter).
  // Close: the span of the closing delimiter. Others: the token's span.
  SpanId span = kCallSite;
  // See kNoOrigin.
  uint32_t origin = kNoOrigin;
  // Ident: the name without `r#`. Literal: the source text. The text lives in
  // the stream's keep-alive storage, in a template's static storage, or in the
  // input buffer that the stream keeps alive.
  std::string_view text;

  bool is_ident() const noexcept { return kind == TokenKind::Ident; }
  bool is_ident(std::string_view name) const noexcept {
    return kind == TokenKind::Ident && !raw && text == name;
  }
  bool is_punct() const noexcept { return kind == TokenKind::Punct; }
  bool is_punct(char c) const noexcept {
    return kind == TokenKind::Punct && ch == c;
  }
  bool is_literal() const noexcept { return kind == TokenKind::Literal; }
  bool is_open() const noexcept { return kind == TokenKind::Open; }
  bool is_open(Delimiter d) const noexcept {
    return kind == TokenKind::Open && delimiter == d;
  }
  bool is_close() const noexcept { return kind == TokenKind::Close; }
  bool is_joint() const noexcept { return spacing == Spacing::Joint; }
};

// An ordered sequence of token trees. Copies are independent: a stream owns
// (shares ownership of) every piece of text its tokens point at.
class TokenStream {
 public:
  TokenStream() = default;
  // Copying, moving and destroying are defined in token.cpp, as are the
  // builders below: the macro's build compiles the core in a few units,
  // and each would otherwise instantiate the vectors' members for itself.
  TokenStream(const TokenStream& other);
  TokenStream(TokenStream&& other) noexcept;
  TokenStream& operator=(const TokenStream& other);
  TokenStream& operator=(TokenStream&& other) noexcept;
  ~TokenStream();

  const std::vector<Token>& tokens() const noexcept { return tokens_; }
  std::vector<Token>& mutable_tokens() { return tokens_; }
  size_t size() const noexcept { return tokens_.size(); }
  bool empty() const noexcept { return tokens_.empty(); }
  const Token& operator[](size_t i) const noexcept { return tokens_[i]; }
  Token& operator[](size_t i) noexcept { return tokens_[i]; }

  // Index one past the token tree starting at `i` (its Close for a group).
  size_t tree_end(size_t i) const noexcept {
    return tokens_[i].kind == TokenKind::Open
               ? i + static_cast<size_t>(tokens_[i].partner) + 1
               : i + 1;
  }
  // Index where the last top-level token tree starts: the Open of a final
  // group, else the last token. The stream must not be empty.
  size_t last_tree_start() const noexcept {
    const size_t last = tokens_.size() - 1;
    return tokens_[last].kind == TokenKind::Close
               ? last - static_cast<size_t>(
                            -static_cast<int64_t>(tokens_[last].partner))
               : last;
  }
  // Number of token trees at the top level of [begin, end).
  size_t count_trees(size_t begin, size_t end) const noexcept;

  // Copies `text` into storage owned by this stream and returns a view of it.
  std::string_view intern(std::string text);
  // Shares ownership of a buffer whose text tokens already point into.
  void keep_alive(Shared<const std::string> buffer);

  // Builders. `span` of an opened group applies to its open token; the close
  // token of a new group gets the span passed to close_group.
  void push_ident(std::string_view text, SpanId span, bool raw = false);
  void push_punct(char c, Spacing spacing, SpanId span);
  // Pushes a multi-character operator such as "::" or "=>": joint
  // characters, the last one alone.
  void push_op(std::string_view op, SpanId span);
  void push_literal(std::string_view text, SpanId span);
  // A string literal holding `value`, escaped as rustc would print it.
  void push_string_literal(std::string_view value, SpanId span);
  // Returns the index of the open token; pass it to close_group.
  size_t open_group(Delimiter d, SpanId span);
  void close_group(size_t open_index, SpanId close_span);
  void close_group(size_t open_index) {
    close_group(open_index, tokens_[open_index].span);
  }
  void push_token(const Token& t);
  // Room for `n` more tokens without a reallocation (growing geometrically,
  // so that repeated calls stay linear).
  void reserve_more(size_t n);

  // Appends tokens [begin, end) of `other`, which must be a sequence of whole
  // token trees. Origins are kept.
  void append(const TokenStream& other, size_t begin, size_t end);
  void append(const TokenStream& other) { append(other, 0, other.size()); }

  // Shares ownership of every buffer `other` keeps, so that tokens copied
  // from it one by one stay valid.
  void adopt_storage(const TokenStream& other);

  // Checks the partner links; used by tests and by the wire encoder.
  bool well_formed() const noexcept;

 private:
  // Streams are built a token at a time, most of them a few dozen tokens
  // long: start at room for 32 instead of growing 1, 2, 4, ...
  void make_room();

  std::vector<Token> tokens_;
  std::vector<Shared<const std::string>> storage_;
};

// Escapes `value` as the body of a Rust string literal (without quotes), the
// way rustc's `Literal::string` does.
std::string escape_string_literal(std::string_view value);

// Renders tokens as text with single spaces between token trees, joint
// punctuation glued to the next character. Used by `--raw` output, dumps and
// golden tests; defined in token_dump.cpp, which the macro's build leaves
// out.
std::string to_text(const TokenStream& ts, size_t begin, size_t end);
inline std::string to_text(const TokenStream& ts) {
  return to_text(ts, 0, ts.size());
}

// Structural equality of two token ranges: kinds, text, raw flags,
// characters, spacing and delimiters; spans and origins are ignored.
bool same_tokens(const TokenStream& a, size_t a_begin, size_t a_end,
                 const TokenStream& b, size_t b_begin, size_t b_end);

}  // namespace ferrow

#endif  // FERROW_SYNTAX_TOKEN_H
