// The macro's entry: parse the arguments, then expand the item by the
// precise route (a full parse) or, when that fails, by the speculative one
// (the body kept as raw tokens).
#include <optional>
#include <string>
#include <utility>

#include "instrument/attr.h"
#include "instrument/expand.h"
#include "instrument/instrument.h"
#include "instrument/item.h"
#include "syntax/parser.h"
#include "syntax/quote.h"
#include "syntax/shared.h"

namespace ferrow {

namespace {

// The text of the signature's name identifier as it prints: `r#` kept.
std::string fn_name_of(NodeRef sig) {
  NodeRef name = sig ? sig.child(NodeKind::Name) : NodeRef();
  if (!name) return std::string();
  const Token& t = name.first();
  std::string text = t.raw ? "r#" : "";
  text += t.text;
  return text;
}

// `compile_error!("the `#[instrument]` attribute may not be used with
// `const fn`s");`, every token at the call site. The semicolon matters: a
// parenthesised macro call in item position without one is a second error.
TokenStream const_fn_error() {
  static const Template kConstFn(
      "compile_error!(\"the `#[instrument]` attribute may not be used with "
      "`const fn`s\");");
  TokenStream out;
  kConstFn.emit(out, kCallSite);
  return out;
}

// Parses the item as a complete function item with a block body. The
// parsed item is shared: views and AsyncInfo borrow its tree.
Result<Shared<const ParsedItem>> parse_full_fn(const TokenStream& item) {
  auto parsed = Shared<ParsedItem>::make();
  parsed->tokens = item;
  Result<SyntaxTree> tree = parse_fn_item(parsed->tokens);
  if (!tree) return std::move(tree.error());
  parsed->tree.emplace(tree.take());
  NodeRef root = parsed->tree->root();
  if (!root.is(NodeKind::Fn) || !root.child(NodeKind::Signature)) {
    return ParseError::at(kCallSite, "expected `fn`");
  }
  if (!root.child(NodeKind::Block)) {
    // `fn f();` is an item, but not one with a body to instrument.
    size_t last = root.end_token() - 1;
    return ParseError::at(parsed->tokens[last].span, "expected `{`");
  }
  return Shared<const ParsedItem>(std::move(parsed));
}

Result<TokenStream> instrument_precise(InstrumentArgs args,
                                       const TokenStream& item,
                                       ExpandTrace* trace) {
  auto full = parse_full_fn(item);
  if (!full) return std::move(full.error());
  Shared<const ParsedItem> parsed = full.take();
  NodeRef fn = parsed->tree->root();
  NodeRef sig = fn.child(NodeKind::Signature);
  std::string fn_name = fn_name_of(sig);

  if (sig.has_flag(node_flags::kConst)) {
    if (trace) trace->route = ExpandRoute::ConstFn;
    return const_fn_error();
  }
  if (std::optional<AsyncInfo> info =
          AsyncInfo::from_fn(fn, trace ? &trace->async_declined : nullptr)) {
    if (trace) trace->route = ExpandRoute::AsyncWrapper;
    return gen_async(*info, parsed, std::move(args), fn_name);
  }
  if (trace) trace->route = ExpandRoute::Precise;
  MaybeItemFn maybe = maybe_item_fn_from(parsed, fn);
  return gen_function(maybe.as_ref(), std::move(args), fn_name, nullptr);
}

// A function without a body (`fn f(&self);` in a trait) has nothing to
// instrument: one error at its `;`, then the item as written, so that rustc
// has nothing else to report about it. (The tolerant parse wants `{` or `;`
// after the signature, so the raw body is never empty.)
std::optional<TokenStream> no_body_error(const MaybeItemFn& fn,
                                         const TokenStream& item) {
  const TokenStream& body = fn.body;
  if (body.size() != 1 || !body[0].is_punct(';')) return std::nullopt;
  TokenStream out = compile_error_tokens(ParseError::at(
      body[0].span,
      "the `#[instrument]` attribute needs a function with a body"));
  out.append(item);
  return out;
}

TokenStream instrument_speculative(InstrumentArgs args, const TokenStream& item,
                                   ExpandTrace* trace) {
  Result<MaybeItemFn> maybe = parse_maybe_item_fn(item);
  if (!maybe) {
    if (trace) trace->route = ExpandRoute::SpeculativeError;
    return compile_error_tokens(maybe.error());
  }
  if (std::optional<TokenStream> error = no_body_error(*maybe, item)) {
    if (trace) trace->route = ExpandRoute::NoBody;
    return std::move(*error);
  }
  if (trace) trace->route = ExpandRoute::Speculative;
  std::string fn_name = fn_name_of(maybe->sig);
  return gen_function(maybe->as_ref(), std::move(args), fn_name, nullptr);
}

}  // namespace

const char* route_name(ExpandRoute route) {
  switch (route) {
    case ExpandRoute::ArgsError: return "argument error";
    case ExpandRoute::ConstFn: return "precise (const fn rejected)";
    case ExpandRoute::Precise: return "precise";
    case ExpandRoute::AsyncWrapper: return "precise (async wrapper)";
    case ExpandRoute::Speculative: return "speculative";
    case ExpandRoute::SpeculativeError: return "speculative (parse error)";
    case ExpandRoute::NoBody: return "speculative (no body)";
  }
  return "unknown";
}

TokenStream compile_error_tokens(const ParseError& error) {
  TokenStream out;
  for (const Diagnostic& d : error.messages) {
    out.push_op("::", d.start);
    out.push_ident("core", d.start);
    out.push_op("::", d.start);
    out.push_ident("compile_error", d.start);
    out.push_punct('!', Spacing::Alone, d.start);
    size_t group = out.open_group(Delimiter::Brace, d.end);
    out.push_string_literal(d.message, d.end);
    out.close_group(group, d.end);
  }
  return out;
}

bool body_can_stay_unparsed(const TokenStream& item) {
  if (item.empty()) return false;
  const size_t last = item.size() - 1;
  const size_t body = item.last_tree_start();
  if (!item[body].is_open(Delimiter::Brace) || item[body].opaque) return false;
  // Before the body, at any depth: a `const fn` is rejected only when its
  // body parses; and nothing there may be opaque.
  for (size_t i = 0; i < body; ++i) {
    if (item[i].opaque || item[i].is_ident("const")) return false;
  }
  // An inner attribute at the head of the body moves out of it.
  const size_t first = body + 1;
  if (first + 1 < last && item[first].is_punct('#') &&
      item[first + 1].is_punct('!')) {
    return false;
  }
  // Every body shape an async wrapper leaves ends in an expression whose
  // `async` block or `Box::pin` callee stands at the top level of the body;
  // an invisible group there could hide one.
  for (size_t i = first; i < last; i = item.tree_end(i)) {
    const Token& t = item[i];
    if (t.is_open(Delimiter::None)) return false;
    if (t.is_ident() && (t.text == "async" || t.text == "pin")) return false;
  }
  return true;
}

std::optional<TokenStream> instrument_unparsed_body(const TokenStream& args,
                                                    const TokenStream& item,
                                                    ExpandTrace* trace) {
  Result<InstrumentArgs> parsed = parse_instrument_args(args);
  if (!parsed) {
    if (trace) trace->route = ExpandRoute::ArgsError;
    return compile_error_tokens(parsed.error());
  }
  // The signature must end where the body begins: a parse that fails, or
  // that reads into the last group (`-> R<X = { .. }`, which never parses
  // as a whole), could depend on what the body holds.
  Result<MaybeItemFn> maybe = parse_maybe_item_fn(item);
  if (!maybe) return std::nullopt;
  const size_t body = item.last_tree_start();
  if (maybe->body.size() != item.size() - body ||
      maybe->body[0].origin != item[body].origin) {
    return std::nullopt;
  }
  if (trace) trace->route = ExpandRoute::Speculative;
  std::string fn_name = fn_name_of(maybe->sig);
  return gen_function(maybe->as_ref(), parsed.take(), fn_name, nullptr);
}

TokenStream instrument(const TokenStream& args, const TokenStream& item,
                       ExpandTrace* trace) {
  Result<InstrumentArgs> parsed = parse_instrument_args(args);
  if (!parsed) {
    if (trace) trace->route = ExpandRoute::ArgsError;
    return compile_error_tokens(parsed.error());
  }
  Result<TokenStream> precise = instrument_precise(*parsed, item, trace);
  if (precise) return precise.take();
  if (trace) trace->precise_error = std::move(precise.error());
  return instrument_speculative(parsed.take(), item, trace);
}

}  // namespace ferrow
