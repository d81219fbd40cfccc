// Internals of the attribute-argument grammar, shared by the attr*.cpp
// files: the custom keywords, the small sub-grammars and the parse entries
// of the level, event-option and custom-field grammars.
//
// Every parser here reads from a Cursor over one level of the argument
// stream, moves it past what it read, and reports the first failure as a
// ParseError placed by the cursor's position rule.
#ifndef FERROW_INSTRUMENT_ATTR_GRAMMAR_H
#define FERROW_INSTRUMENT_ATTR_GRAMMAR_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instrument/attr.h"
#include "syntax/cursor.h"
#include "syntax/token.h"

namespace ferrow::attr {

// ---- Custom keywords

namespace kw {

// One argument keyword. It matches an identifier whose text equals `text`
// exactly; a raw identifier (`r#name`) never matches.
struct Keyword {
  // The identifier as the user writes it.
  std::string_view text;
  // The description used in "expected ..." look-ahead messages.
  std::string_view description;

  bool peek(const Cursor& c) const { return c.is_ident(text); }
};

// A keyword that was read: only the span of its identifier.
struct KeywordToken {
  SpanId span = kCallSite;
};

inline constexpr Keyword fields{"fields", "`fields`"};
inline constexpr Keyword skip{"skip", "`skip`"};
inline constexpr Keyword skip_all{"skip_all", "`skip_all`"};
inline constexpr Keyword level{"level", "`level`"};
inline constexpr Keyword target{"target", "`target`"};
inline constexpr Keyword parent{"parent", "`parent`"};
inline constexpr Keyword follows_from{"follows_from", "`follows_from`"};
inline constexpr Keyword name{"name", "`name`"};
inline constexpr Keyword err{"err", "`err`"};
inline constexpr Keyword ret{"ret", "`ret`"};

// Reads `keyword`, or fails with "expected `keyword`" at the current token.
Result<KeywordToken> parse(Cursor& c, const Keyword& keyword);

}  // namespace kw

// ---- Token tests and small readers

// A string literal in any of its forms: "..." or r#"..."#, with or without
// a suffix. Byte and C strings are not string literals.
bool is_str_literal(const Token& t);
inline bool peek_str_literal(const Cursor& c) {
  return !c.eof() && is_str_literal(c.token());
}
// An integer literal: decimal, 0x, 0o or 0b digits, an optional type suffix
// that does not make it a float (`1f32` is a float).
bool is_int_literal(const Token& t);
inline bool peek_int_literal(const Cursor& c) {
  return !c.eof() && is_int_literal(c.token());
}
// An identifier in the strict sense: not `_` and not a Rust keyword (a raw
// identifier always qualifies).
bool is_plain_ident(const Token& t);
inline bool peek_plain_ident(const Cursor& c) {
  return !c.eof() && is_plain_ident(c.token());
}

// Reads the single punctuation character `ch`, or fails with "expected `ch`"
// at the current token; at the end of the list the message goes to the
// enclosing scope without the end-of-input prefix.
Result<SpanId> expect_punct(Cursor& c, char ch);

// The tokens [begin, end) of the cursor's stream as an owned stream.
TokenStream copy_tokens(const Cursor& c, size_t begin, size_t end);

// Reads one Rust expression (the longest that parses; a top-level `,` ends
// it) and returns its tokens.
Result<TokenStream> parse_expression(Cursor& c);

// ---- Sub-grammars of the argument loop

// `keyword = "literal"` or `keyword = ident`, for `name` and `target`.
// One function for every keyword, which it takes as an argument.
Result<LitStrOrIdent> parse_str_arg(Cursor& c, const kw::Keyword& keyword);

// `keyword = expression`, for `parent` and `follows_from`: the
// expression's tokens.
Result<TokenStream> parse_expr_arg(Cursor& c, const kw::Keyword& keyword);

// `skip(a, b, ...)`: identifiers, unique by their printed text.
struct Skips {
  std::vector<Ident> skip_set;
};

Result<Skips> parse_skips(Cursor& c);

// ---- The three value grammars

// Records the first token left unread in a parenthesised sub-list, for the
// whole-input check.
struct UnreadTokens {
  std::optional<SpanId> first;

  void note(const Cursor& group) {
    if (!first && !group.eof()) first = group.token().span;
  }
};

// `level = value`, starting at the keyword.
Result<Level> parse_level(Cursor& c);

// The options after `err` or `ret`: nothing, or a parenthesised group.
Result<EventArgs> parse_event_args(Cursor& c, UnreadTokens& unread);

// `fields(...)`, starting at the keyword.
Result<Fields> parse_fields(Cursor& c);
Result<Field> parse_field(Cursor& c);

// A string literal, else an identifier that is not `_` or a keyword.
Result<LitStrOrIdent> parse_lit_str_or_ident(Cursor& c);

}  // namespace ferrow::attr

#endif  // FERROW_INSTRUMENT_ATTR_GRAMMAR_H
