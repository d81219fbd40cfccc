// The events that `err` and `ret` ask for: one invocation of the
// framework's event macro each, recording the error as `e` and the returned
// value as `x` (the names that the body forms bind).
#include "instrument/expand.h"
#include "syntax/quote.h"

namespace ferrow {

namespace {

// `ferrow::event!(target: #target, #level, <field> = <sigil><binding>)`, every
// written token at the call site. `sigil` is '%' (display) or '?' (debug).
TokenStream event(const TokenStream& target, const Level& level, char sigil,
                  bool is_error) {
  static const Template kErrDisplay(
      "ferrow::event!(target: #target, #level, error = %e)");
  static const Template kErrDebug(
      "ferrow::event!(target: #target, #level, error = ?e)");
  static const Template kRetDisplay(
      "ferrow::event!(target: #target, #level, return = %x)");
  static const Template kRetDebug(
      "ferrow::event!(target: #target, #level, return = ?x)");
  const Template& t = is_error ? (sigil == '%' ? kErrDisplay : kErrDebug)
                               : (sigil == '%' ? kRetDisplay : kRetDebug);
  TokenStream level_tokens;
  level.print(level_tokens);
  TokenStream out;
  t.emit(out, kCallSite, {{"target", target}, {"level", level_tokens}});
  return out;
}

}  // namespace

Events gen_events(const InstrumentArgs& args, const TokenStream& target,
                  const Level& span_level) {
  Events events;
  if (args.err_args) {
    // The span's level never reaches the error event.
    Level fallback;
    fallback.kind = Level::Kind::Error;
    char sigil = args.err_args->mode == FormatMode::Debug ? '?' : '%';
    events.err_event =
        event(target, args.err_args->level_or(fallback), sigil, true);
  }
  if (args.ret_args) {
    char sigil = args.ret_args->mode == FormatMode::Display ? '%' : '?';
    events.ret_event =
        event(target, args.ret_args->level_or(span_level), sigil, false);
  }
  return events;
}

}  // namespace ferrow
