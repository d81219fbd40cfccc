// The argument loop of `#[instrument(...)]`, its small sub-grammars, and the
// record's accessors for the expansion.
#include "instrument/attr.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "instrument/attr_grammar.h"
#include "syntax/quote.h"

namespace ferrow {

void Ident::print(TokenStream& out) const {
  out.push_ident(out.intern(text), span, raw);
}

bool InstrumentArgs::skips_contains(std::string_view text) const {
  for (const Ident& ident : skips) {
    if (ident.text == text) return true;
  }
  return false;
}

TokenStream InstrumentArgs::target_tokens() const {
  TokenStream out;
  if (target) {
    target->print(out);
    return out;
  }
  out.push_ident("module_path", kCallSite);
  out.push_punct('!', Spacing::Alone, kCallSite);
  out.close_group(out.open_group(Delimiter::Paren, kCallSite), kCallSite);
  return out;
}

TokenStream InstrumentArgs::warnings() const {
  // Using a deprecated constant inside `#[warn(deprecated)]` makes rustc
  // print the note as a warning at the constant's span, whatever lint level
  // the user's crate sets.
  static const Template kWarning(
      "#[warn(deprecated)] {"
      "  #[deprecated(since = \"not actually deprecated\", note = #msg)]"
      "  const FERROW_INSTRUMENT_WARNING: () = ();"
      "  let _ = FERROW_INSTRUMENT_WARNING;"
      "}");
  TokenStream out;
  size_t open = out.open_group(Delimiter::Brace, kCallSite);
  for (const Diagnostic& warning : parse_warnings) {
    TokenStream msg;
    msg.push_string_literal("found unrecognized input, " + warning.message,
                            warning.start);
    kWarning.emit(out, warning.start, {{"msg", msg}});
  }
  out.close_group(open, kCallSite);
  return out;
}

namespace attr {

namespace {

// Reads `keyword` and the `=` after it.
Result<kw::KeywordToken> read_keyword_and_eq(Cursor& c,
                                             const kw::Keyword& keyword) {
  Result<kw::KeywordToken> head = kw::parse(c, keyword);
  if (!head) return head;
  if (auto eq = expect_punct(c, '='); !eq) return std::move(eq.error());
  return head;
}

}  // namespace

// StrArg := keyword `=` LitStrOrIdent
Result<LitStrOrIdent> parse_str_arg(Cursor& c, const kw::Keyword& keyword) {
  if (auto head = read_keyword_and_eq(c, keyword); !head) {
    return std::move(head.error());
  }
  return parse_lit_str_or_ident(c);
}

// ExprArg := keyword `=` Expr
Result<TokenStream> parse_expr_arg(Cursor& c, const kw::Keyword& keyword) {
  if (auto head = read_keyword_and_eq(c, keyword); !head) {
    return std::move(head.error());
  }
  return parse_expression(c);
}

// Skips := `skip` `(` (AnyIdent (`,` AnyIdent)* `,`?)? `)`
Result<Skips> parse_skips(Cursor& c) {
  if (auto keyword = kw::parse(c, kw::skip); !keyword) {
    return std::move(keyword.error());
  }
  if (!c.is_group(Delimiter::Paren)) return c.error("expected parentheses");
  Cursor group = c.group_contents();
  c.advance();

  Skips skips;
  while (!group.eof()) {
    if (!group.token().is_ident()) return group.error("expected ident");
    Ident ident = Ident::from_token(group.token());
    // Identifiers compare by their printed text: `r#a` and `a` differ.
    for (const Ident& seen : skips.skip_set) {
      if (seen.text == ident.text && seen.raw == ident.raw) {
        return ParseError::at(ident.span, "tried to skip the same field twice");
      }
    }
    skips.skip_set.push_back(std::move(ident));
    group.advance();
    if (group.eof()) break;
    if (!group.is_punct(',')) {
      return ParseError::at(group.span(), "expected `,`");
    }
    group.advance();
  }
  return skips;
}

namespace {

// The whole argument list: a sequence of arguments and commas in any order;
// a token tree that starts no argument becomes a warning and is skipped.
Result<InstrumentArgs> parse_argument_list(Cursor& c, UnreadTokens& unread) {
  InstrumentArgs args;
  while (!c.eof()) {
    Lookahead1 lookahead(c);
    if (lookahead.test(kw::name.peek(c), kw::name.description)) {
      if (args.name) return c.error("expected only a single `name` argument");
      Result<LitStrOrIdent> name = parse_str_arg(c, kw::name);
      if (!name) return std::move(name.error());
      args.name = name.take();
    } else if (lookahead.test(peek_str_literal(c), "string literal")) {
      if (args.name) return c.error("expected only a single `name` argument");
      Result<LitStrOrIdent> name = parse_lit_str_or_ident(c);
      if (!name) return std::move(name.error());
      args.name = name.take();
    } else if (lookahead.test(kw::target.peek(c), kw::target.description)) {
      if (args.target) {
        return c.error("expected only a single `target` argument");
      }
      Result<LitStrOrIdent> target = parse_str_arg(c, kw::target);
      if (!target) return std::move(target.error());
      args.target = target.take();
    } else if (lookahead.test(kw::parent.peek(c), kw::parent.description)) {
      if (args.parent) {
        return c.error("expected only a single `parent` argument");
      }
      Result<TokenStream> parent = parse_expr_arg(c, kw::parent);
      if (!parent) return std::move(parent.error());
      args.parent = parent.take();
    } else if (lookahead.test(kw::follows_from.peek(c),
                              kw::follows_from.description)) {
      if (args.follows_from) {
        return c.error("expected only a single `follows_from` argument");
      }
      Result<TokenStream> follows = parse_expr_arg(c, kw::follows_from);
      if (!follows) return std::move(follows.error());
      args.follows_from = follows.take();
    } else if (lookahead.test(kw::level.peek(c), kw::level.description)) {
      if (args.level) return c.error("expected only a single `level` argument");
      Result<Level> level = parse_level(c);
      if (!level) return std::move(level.error());
      args.level = level.take();
    } else if (lookahead.test(kw::skip.peek(c), kw::skip.description)) {
      if (!args.skips.empty()) {
        return c.error("expected only a single `skip` argument");
      }
      if (args.skip_all) {
        return c.error("expected either `skip` or `skip_all` argument");
      }
      Result<Skips> skips = parse_skips(c);
      if (!skips) return std::move(skips.error());
      args.skips = std::move(skips->skip_set);
    } else if (lookahead.test(kw::skip_all.peek(c), kw::skip_all.description)) {
      if (args.skip_all) {
        return c.error("expected only a single `skip_all` argument");
      }
      if (!args.skips.empty()) {
        return c.error("expected either `skip` or `skip_all` argument");
      }
      if (auto keyword = kw::parse(c, kw::skip_all); !keyword) {
        return std::move(keyword.error());
      }
      args.skip_all = true;
    } else if (lookahead.test(kw::fields.peek(c), kw::fields.description)) {
      if (args.fields) {
        return c.error("expected only a single `fields` argument");
      }
      Result<Fields> fields = parse_fields(c);
      if (!fields) return std::move(fields.error());
      args.fields = fields.take();
    } else if (lookahead.test(kw::err.peek(c), kw::err.description)) {
      if (auto keyword = kw::parse(c, kw::err); !keyword) {
        return std::move(keyword.error());
      }
      Result<EventArgs> options = parse_event_args(c, unread);
      if (!options) return std::move(options.error());
      args.err_args = options.take();
    } else if (lookahead.test(kw::ret.peek(c), kw::ret.description)) {
      if (auto keyword = kw::parse(c, kw::ret); !keyword) {
        return std::move(keyword.error());
      }
      Result<EventArgs> options = parse_event_args(c, unread);
      if (!options) return std::move(options.error());
      args.ret_args = options.take();
    } else if (lookahead.punct(',', "`,`")) {
      c.advance();
    } else {
      ParseError warning = lookahead.error();
      args.parse_warnings.push_back(std::move(warning.messages.front()));
      c.advance();
    }
  }
  return args;
}

}  // namespace

}  // namespace attr

namespace {

// Whether `ts` holds an invisible group around a single token. A
// declarative macro hands its fragments over wrapped that way: `level = $l`
// with `$l:expr` bound to `"debug"` arrives as a group holding the literal.
bool has_wrapped_token(const TokenStream& ts) {
  for (size_t i = 0; i + 2 < ts.size(); ++i) {
    if (ts[i].is_open(Delimiter::None) && ts[i].partner == 2) return true;
  }
  return false;
}

// A copy of `ts` in which every invisible group around a single token is
// that token: the grammar reads literals and identifiers one token at a
// time, and the group says nothing about them.
TokenStream unwrap_single_tokens(const TokenStream& ts) {
  TokenStream out;
  out.adopt_storage(ts);
  std::vector<size_t> open;
  for (size_t i = 0; i < ts.size(); ++i) {
    const Token& t = ts[i];
    if (t.is_open(Delimiter::None) && t.partner == 2) {
      out.push_token(ts[i + 1]);
      i += 2;
    } else if (t.is_open()) {
      open.push_back(out.size());
      out.push_token(t);
    } else if (t.is_close()) {
      out.push_token(t);
      size_t o = open.back();
      open.pop_back();
      int32_t offset = static_cast<int32_t>(out.size() - 1 - o);
      out.mutable_tokens()[o].partner = offset;
      out.mutable_tokens().back().partner = -offset;
    } else {
      out.push_token(t);
    }
  }
  return out;
}

}  // namespace

Result<InstrumentArgs> parse_instrument_args(const TokenStream& input) {
  // The record copies what it keeps, so the unwrapped copy may go when the
  // parse is done.
  std::optional<TokenStream> unwrapped;
  if (has_wrapped_token(input)) unwrapped = unwrap_single_tokens(input);
  const TokenStream& tokens = unwrapped ? *unwrapped : input;
  Cursor c(tokens);
  attr::UnreadTokens unread;
  Result<InstrumentArgs> args = attr::parse_argument_list(c, unread);
  if (!args) return args;
  if (unread.first) {
    return ParseError::at(*unread.first, "unexpected token, expected `)`");
  }
  return args;
}

}  // namespace ferrow
