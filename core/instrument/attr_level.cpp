// The level grammar: `level = "debug"`, `level = 2`, `level = Level::DEBUG`,
// and the printing of a level into generated code.
#include <array>
#include <string>
#include <string_view>

#include "instrument/attr_grammar.h"
#include "syntax/literal_value.h"
#include "syntax/parser.h"

namespace ferrow {

namespace {

constexpr std::string_view kUnknownLevel =
    "unknown verbosity level, expected one of \"trace\", \"debug\", "
    "\"info\", \"warn\", or \"error\", or a number 1-5";

// The named levels in discriminant order: the string value that selects
// each one and the constant it prints as.
struct NamedLevel {
  Level::Kind kind;
  std::string_view value;
  std::string_view constant;
};
// The order is relied on twice: Level::print indexes by the numeric value of Kind, and parse_level
// by the user's number minus one. `level = 2` picks index 1, Debug, which prints as `DEBUG`.
constexpr std::array<NamedLevel, 5> kNamedLevels{{
    {Level::Kind::Trace, "trace", "TRACE"},
    {Level::Kind::Debug, "debug", "DEBUG"},
    {Level::Kind::Info, "info", "INFO"},
    {Level::Kind::Warn, "warn", "WARN"},
    {Level::Kind::Error, "error", "ERROR"},
}};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Equal lengths keep `b[i]` in range below. Only A-Z is folded, so `DeBuG` matches `debug` while
  // other bytes must be identical.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Level named(Level::Kind kind) {
  Level level;
  level.kind = kind;
  return level;
}

}  // namespace

void Level::print(TokenStream& out) const {
  // Path has to leave before the table lookup: its numeric value is 5, one past the last index of
  // kNamedLevels.
  if (kind == Kind::Path) {
    out.append(path);
    return;
  }
  TokenStream fresh;
  fresh.push_ident("ferrow", kCallSite);
  fresh.push_op("::", kCallSite);
  fresh.push_ident("Level", kCallSite);
  fresh.push_op("::", kCallSite);
  fresh.push_ident(kNamedLevels[static_cast<size_t>(kind)].constant, kCallSite);
  out.append(fresh);
}

namespace attr {

// Level := `level` `=` (string literal | integer literal | Path)
Result<Level> parse_level(Cursor& c) {
  if (auto keyword = kw::parse(c, kw::level); !keyword) {
    return std::move(keyword.error());
  }
  if (auto eq = expect_punct(c, '='); !eq) return std::move(eq.error());

  Lookahead1 lookahead(c);
  if (lookahead.test(peek_str_literal(c), "string literal")) {
    std::optional<std::string> value = string_literal_value(c.token().text);
    // The literal is consumed before its value is judged, so an unknown level is reported with the
    // cursor already past it.
    c.advance();
    if (value) {
      for (const NamedLevel& n : kNamedLevels) {
        if (equals_ignoring_ascii_case(*value, n.value)) return named(n.kind);
      }
    }
    return c.error(kUnknownLevel);
  }
  if (lookahead.test(peek_int_literal(c), "integer literal")) {
    std::optional<uint64_t> value = int_literal_value(c.token().text);
    c.advance();
    // The lower bound also protects the subtraction, since an unsigned 0 minus 1 would wrap. 1
    // gives Trace and 5 gives Error; 0, 6 and a literal without a value fall through to the error.
    if (value && *value >= 1 && *value <= kNamedLevels.size()) {
      return named(kNamedLevels[*value - 1].kind);
    }
    return c.error(kUnknownLevel);
  }
  // Only a plain identifier can open a path here, so `crate::X` or a leading `::` ends in the
  // look-ahead error.
  if (lookahead.test(peek_plain_ident(c), "identifier")) {
    Result<SyntaxTree> tree = parse_path_at(c);
    if (!tree) return std::move(tree.error());
    size_t end = tree->root().end_token();
    // `end` is one past the path's last token. It must lie beyond the cursor and within its list,
    // or set_pos could move backwards or leave the group.
    if (end <= c.pos() || end > c.end()) return c.error("expected a path");
    Level level;
    level.kind = Level::Kind::Path;
    // Copied before set_pos, while the cursor still marks the path's start.
    level.path = copy_tokens(c, c.pos(), end);
    c.set_pos(end);
    return level;
  }
  return lookahead.error();
}

}  // namespace attr

}  // namespace ferrow
