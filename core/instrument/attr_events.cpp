// The options of `err` and `ret`: `err`, `err(Debug)`,
// `ret(level = "debug")`, `err(level = 5, Display)`.
#include "instrument/attr_grammar.h"

namespace ferrow::attr {

namespace {

// EventOption := Level | `Debug` | `Display` | nothing
//
// Reads at most one option into `args`; reading nothing is a success.
Result<bool> parse_event_option(Cursor& c, EventArgs& args) {
  if (kw::level.peek(c)) {
    if (args.level) return c.error("expected only a single `level` argument");
    Result<Level> level = parse_level(c);
    if (!level) return std::move(level.error());
    args.level = level.take();
    return true;
  }
  if (args.mode != FormatMode::Default) {
    return c.error("expected only a single format argument");
  }
  if (peek_plain_ident(c)) {
    const Token& ident = c.token();
    if (ident.is_ident("Debug")) {
      args.mode = FormatMode::Debug;
    } else if (ident.is_ident("Display")) {
      args.mode = FormatMode::Display;
    } else {
      return c.error(
          "unknown event formatting mode, expected either `Debug` or "
          "`Display`");
    }
    c.advance();
    return true;
  }
  return false;
}

}  // namespace

// EventArgs := ( `(` EventOption ( `,` EventOption )? `)` )?
//
// Only two options are read; whatever follows the second one is left for
// the whole-input check, which reports it.
Result<EventArgs> parse_event_args(Cursor& c, UnreadTokens& unread) {
  EventArgs args;
  if (!c.is_group(Delimiter::Paren)) return args;
  Cursor group = c.group_contents();
  c.advance();

  if (auto first = parse_event_option(group, args); !first) {
    return std::move(first.error());
  }
  if (group.eof()) return args;
  if (!group.is_punct(',')) return group.error("expected `,` or `)`");
  group.advance();
  if (auto second = parse_event_option(group, args); !second) {
    return std::move(second.error());
  }
  unread.note(group);
  return args;
}

}  // namespace ferrow::attr
