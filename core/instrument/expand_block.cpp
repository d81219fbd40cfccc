// Body wrapping: the instrumented body in one of eight forms, four for an
// async context (the body becomes a future awaited inside the span) and four
// for an ordinary body (the span is entered while the body runs), one per
// combination of the `err` and `ret` events.
#include <utility>

#include "instrument/expand.h"
#include "syntax/quote.h"

namespace ferrow {

namespace {

// `async move #body` and the three event variants. Written tokens carry the
// body's span.
void emit_future(TokenStream& out, SpanId body_span, const TokenStream& body,
                 const Events& events) {
  static const Template kPlain("async move #body");
  static const Template kRet(
      "async move { let x = async move #body.await; #ret_event; x }");
  static const Template kErr(
      "async move { match async move #body.await { "
      "#[allow(clippy::unit_arg)] Ok(x) => Ok(x), "
      "Err(e) => { #err_event; Err(e) } } }");
  static const Template kBoth(
      "async move { let __match_scrutinee = async move #body.await; "
      "match __match_scrutinee { "
      "#[allow(clippy::unit_arg)] Ok(x) => { #ret_event; Ok(x) }, "
      "Err(e) => { #err_event; Err(e) } } }");
  static const TokenStream kNone;
  const TokenStream& err = events.err_event ? *events.err_event : kNone;
  const TokenStream& ret = events.ret_event ? *events.ret_event : kNone;
  const Template& t = events.err_event ? (events.ret_event ? kBoth : kErr)
                                       : (events.ret_event ? kRet : kPlain);
  t.emit(out, body_span,
         {{"body", body}, {"err_event", err}, {"ret_event", ret}});
}

// The ordinary forms around `span_enter`. Written tokens carry the body's
// span.
void emit_ordinary(TokenStream& out, SpanId body_span,
                   const TokenStream& span_enter, const TokenStream& body,
                   const Events& events) {
  static const Template kPlain(
      "#[allow(clippy::suspicious_else_formatting)] { #span_enter "
      "#[warn(clippy::suspicious_else_formatting)] #body }");
  static const Template kRet(
      "#span_enter #[allow(clippy::redundant_closure_call)] "
      "let x = (move || #body)(); #ret_event; x");
  static const Template kErr(
      "#span_enter #[allow(clippy::redundant_closure_call)] "
      "match (move || #body)() { "
      "#[allow(clippy::unit_arg)] Ok(x) => Ok(x), "
      "Err(e) => { #err_event; Err(e) } }");
  static const Template kBoth(
      "#span_enter #[allow(clippy::redundant_closure_call)] "
      "match (move || #body)() { "
      "#[allow(clippy::unit_arg)] Ok(x) => { #ret_event; Ok(x) }, "
      "Err(e) => { #err_event; Err(e) } }");
  static const TokenStream kNone;
  const TokenStream& err = events.err_event ? *events.err_event : kNone;
  const TokenStream& ret = events.ret_event ? *events.ret_event : kNone;
  const Template& t = events.err_event ? (events.ret_event ? kBoth : kErr)
                                       : (events.ret_event ? kRet : kPlain);
  t.emit(out, body_span,
         {{"span_enter", span_enter},
          {"body", body},
          {"err_event", err},
          {"ret_event", ret}});
}

}  // namespace

TokenStream gen_block(const TokenStream& body, NodeRef params,
                      bool async_context, InstrumentArgs args,
                      std::string_view fn_name, const TokenStream* self_type) {
  TokenStream span_name;
  if (args.name) {
    args.name->print(span_name);
  } else {
    span_name.push_string_literal(fn_name, kCallSite);
  }

  Level span_level = args.level_or_default();

  TokenStream follows_from_loop;
  if (args.follows_from) {
    static const Template kFollows(
        "for cause in #follows_from { "
        "__ferrow_attr_span.follows_from(cause); }");
    kFollows.emit(follows_from_loop, kCallSite,
                  {{"follows_from", *args.follows_from}});
  }

  TokenStream span = gen_span(params, self_type, args, span_level, span_name);
  TokenStream target = args.target_tokens();
  Events events = gen_events(args, target, span_level);

  // Both callers pass one brace group, whose Open token carries the group's
  // span; stable rustc cannot join spans, so that span alone is used.
  SpanId body_span = body.empty() ? kCallSite : body[0].span;

  TokenStream out;
  if (async_context) {
    TokenStream future;
    emit_future(future, body_span, body, events);
    static const Template kAsync(
        "let __ferrow_attr_span = #span; "
        "let __ferrow_instrument_future = #future; "
        "if !__ferrow_attr_span.is_disabled() { #follows_from_loop "
        "ferrow::Instrument::instrument(__ferrow_instrument_future, "
        "__ferrow_attr_span).await } else { "
        "__ferrow_instrument_future.await }");
    kAsync.emit(out, kCallSite,
                {{"span", span},
                 {"future", future},
                 {"follows_from_loop", follows_from_loop}});
    return out;
  }

  TokenStream level_tokens;
  span_level.print(level_tokens);
  static const Template kEnter(
      "let __ferrow_attr_span; let __ferrow_attr_guard; "
      "if ferrow::level_enabled!(#level) || "
      "ferrow::if_log_enabled!(#level, {true} else {false}) { "
      "__ferrow_attr_span = #span; #follows_from_loop "
      "__ferrow_attr_guard = __ferrow_attr_span.enter(); }");
  TokenStream span_enter;
  kEnter.emit(span_enter, kCallSite,
              {{"level", level_tokens},
               {"span", span},
               {"follows_from_loop", follows_from_loop}});
  emit_ordinary(out, body_span, span_enter, body, events);
  return out;
}

}  // namespace ferrow
