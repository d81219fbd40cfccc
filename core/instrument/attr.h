// The attribute's arguments: `#[instrument(level = "debug", skip(db), err)]`
// parsed into one record, and the pieces of it that reappear in the
// generated code.
#ifndef FERROW_INSTRUMENT_ATTR_H
#define FERROW_INSTRUMENT_ATTR_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/cursor.h"
#include "syntax/token.h"

namespace ferrow {

// An identifier with owned text, as the expansion handles parameter names.
struct Ident {
  std::string text;  // without `r#`
  SpanId span = kCallSite;
  bool raw = false;

  static Ident from_token(const Token& t) {
    return Ident{std::string(t.text), t.span, t.raw};
  }
  void print(TokenStream& out) const;
};

// `name = ...`, `target = ...` and the bare span name: a string literal or
// an identifier, kept as the one token the user wrote.
struct LitStrOrIdent {
  enum class Kind : uint8_t { LitStr, Ident };
  Kind kind = Kind::LitStr;
  TokenStream token;  // exactly one token, with its span

  void print(TokenStream& out) const { out.append(token); }
};

// A verbosity level; the first five print as `ferrow::Level::NAME`, a path
// prints as written.
struct Level {
  enum class Kind : uint8_t { Trace, Debug, Info, Warn, Error, Path };
  Kind kind = Kind::Info;
  TokenStream path;  // Kind::Path only: the path's tokens with their spans

  void print(TokenStream& out) const;
};

enum class FormatMode : uint8_t { Default, Display, Debug };

// The options of `err(...)` and `ret(...)`.
struct EventArgs {
  std::optional<Level> level;
  FormatMode mode = FormatMode::Default;

  // The level given in the options, else `fallback`.
  Level level_or(const Level& fallback) const {
    return level ? *level : fallback;
  }
};

enum class FieldKind : uint8_t { Debug, Display, Value };

// One entry of `fields(...)`.
struct Field {
  // The dotted name: identifiers with a `.` between each two, spans kept.
  TokenStream name;
  // `= expression`, when written. The expansion may rewrite it in place.
  std::optional<TokenStream> value;
  FieldKind kind = FieldKind::Value;
  // The comma written after the entry, if any (kept for printing).
  std::optional<Token> comma;

  // The text of the first and of the last identifier of the name.
  std::string_view first_segment() const;
  std::string_view last_segment() const;
  // Appends the entry as span-field syntax, then its comma.
  void print(TokenStream& out) const;
};

struct Fields {
  std::vector<Field> field_list;

  void print(TokenStream& out) const {
    for (const Field& f : field_list) f.print(out);
  }
};

struct InstrumentArgs {
  std::optional<Level> level;
  std::optional<LitStrOrIdent> name;
  std::optional<LitStrOrIdent> target;
  std::optional<TokenStream> parent;        // an expression's tokens
  std::optional<TokenStream> follows_from;  // an expression's tokens
  // Identifiers, unique by text, in the order written.
  std::vector<Ident> skips;
  bool skip_all = false;
  std::optional<Fields> fields;
  std::optional<EventArgs> err_args;
  std::optional<EventArgs> ret_args;
  // One entry per token tree that started no known argument.
  std::vector<Diagnostic> parse_warnings;

  bool skips_contains(std::string_view text) const;

  // The span's level: `level`, or Info.
  Level level_or_default() const { return level ? *level : Level{}; }
  // The span's target: `target` as written, or `module_path!()` at the
  // call site.
  TokenStream target_tokens() const;
  // The deprecated-constant blocks that make rustc warn once per
  // unrecognised token, inside one brace group; `{}` when there are none.
  TokenStream warnings() const;
};

// Parses the tokens between the attribute's parentheses, including the
// check that nothing is left unread in any sub-list.
Result<InstrumentArgs> parse_instrument_args(const TokenStream& input);

}  // namespace ferrow

#endif  // FERROW_INSTRUMENT_ATTR_H
