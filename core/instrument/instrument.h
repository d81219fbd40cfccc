// The macro's entry as the rest of the core sees it: two token streams in
// (the attribute's arguments and the annotated item), one stream out. Pure:
// nothing survives between two calls, and every failure comes back as
// compiler-error tokens.
#ifndef FERROW_INSTRUMENT_INSTRUMENT_H
#define FERROW_INSTRUMENT_INSTRUMENT_H

#include <cstdint>
#include <optional>
#include <string>

#include "syntax/cursor.h"
#include "syntax/token.h"

namespace ferrow {

// Which way one expansion went; tools that explain an expansion read it.
enum class ExpandRoute : uint8_t {
  // The arguments did not parse; the output is their error only.
  ArgsError,
  // The item parsed in full and is a `const fn`; the output is that error.
  ConstFn,
  // The item parsed in full and went through the function re-assembly.
  Precise,
  // The item parsed in full and its body came from an async-wrapper macro.
  AsyncWrapper,
  // The full parse failed; the item was instrumented with its body raw.
  Speculative,
  // Neither parse took the item; the output is the tolerant parse's error.
  SpeculativeError,
  // The tolerant parse found a function without a body; the output is an
  // error at its end, then the item unchanged.
  NoBody,
};

const char* route_name(ExpandRoute route);

// Filled in by `instrument` when the caller asks for it.
struct ExpandTrace {
  ExpandRoute route = ExpandRoute::ArgsError;
  // The discarded error of the full parse, when the speculative route ran.
  ParseError precise_error;
  // Why the async-wrapper detection declined the fully parsed item: the
  // step that failed. Empty when it was not asked (const fn, no full parse)
  // or took the item.
  std::string async_declined;
};

// Expands one invocation. `trace`, when given, receives the route taken.
TokenStream instrument(const TokenStream& args, const TokenStream& item,
                       ExpandTrace* trace = nullptr);

// Whether expanding `item` can leave its body unparsed and still give what
// `instrument` gives: the item ends in a brace-delimited body, holds no
// `const` before it, and the body has no inner attribute at its head and
// nothing at its top level that an async-wrapper body starts with (`async`,
// `pin`, an invisible group). Then neither the `const fn` check, nor the
// inner attributes, nor the async-wrapper detection can apply, and both
// routes re-emit the body as the raw group it is. Only top-level tokens of
// the body are read, so groups nested in it may be opaque.
bool body_can_stay_unparsed(const TokenStream& item);

// `instrument` for an item that body_can_stay_unparsed accepts, without
// parsing the body; nothing when the item's signature does not parse or
// does not end where the body begins, for then the error could depend on
// the body's contents.
std::optional<TokenStream> instrument_unparsed_body(
    const TokenStream& args, const TokenStream& item,
    ExpandTrace* trace = nullptr);

// `::core::compile_error! { "message" }` for each message of `error`: the
// path and `!` at the message's start span, the braces and the literal at
// its end span.
TokenStream compile_error_tokens(const ParseError& error);

}  // namespace ferrow

#endif  // FERROW_INSTRUMENT_INSTRUMENT_H
