// The expansion: the output function around an instrumented body.
#ifndef FERROW_INSTRUMENT_EXPAND_H
#define FERROW_INSTRUMENT_EXPAND_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instrument/attr.h"
#include "instrument/item.h"
#include "syntax/tree.h"

namespace ferrow {

// ---- Function re-assembly

// The whole output item for one function. `self_type` (the tokens of a type
// path that `Self` stands for) is present only on the async-wrapper route.
TokenStream gen_function(const MaybeItemFnView& fn, InstrumentArgs args,
                         std::string_view fn_name,
                         const TokenStream* self_type);

// A copy of the type `ty` with every `impl Trait` (and `!`) replaced by `_`
// carrying the span of what it replaces.
TokenStream erase_impl_trait(NodeRef ty);

// ---- Body wrapping

// The instrumented body: statements ending in an expression, to be put last
// inside a brace group. `body` is one brace group; `params` the ParamList
// node of the signature.
TokenStream gen_block(const TokenStream& body, NodeRef params,
                      bool async_context, InstrumentArgs args,
                      std::string_view fn_name, const TokenStream* self_type);

// ---- Span construction

TokenStream gen_span(NodeRef params, const TokenStream* self_type,
                     InstrumentArgs& args, const Level& level,
                     const TokenStream& span_name);

// ---- Parameter fields

enum class RecordType : uint8_t { Value, Debug };

// How a parameter of type `ty` is recorded.
RecordType record_type_from_ty(NodeRef ty);

struct ParamName {
  Ident user_name;  // shown in the span; compared with skip(...) and fields
  Ident real_name;  // the variable that holds the value
  RecordType record_type;
};

// The identifiers a pattern binds, with the record type of each.
std::vector<std::pair<Ident, RecordType>> param_names(NodeRef pat,
                                                      RecordType record_type);

std::vector<ParamName> param_name_list(NodeRef params,
                                       const TokenStream* self_type);

// ---- Events

struct Events {
  std::optional<TokenStream> err_event;
  std::optional<TokenStream> ret_event;
};

Events gen_events(const InstrumentArgs& args, const TokenStream& target,
                  const Level& span_level);

// ---- Async wrappers

enum class WrapperKind : uint8_t { InnerFn, AsyncBlock };

struct AsyncInfo {
  NodeRef outer_fn;        // the examined Fn
  NodeRef rewritten_stmt;  // the statement of the outer body to replace
  WrapperKind kind;
  NodeRef inner;       // InnerFn: the nested Fn; AsyncBlock: the BlockExpr
  bool boxed = false;  // AsyncBlock: the block is the argument of Box::pin
  std::optional<TokenStream> self_type;  // InnerFn only

  // Recognises bodies that async-wrapper macros produce; none otherwise.
  // `declined`, when given, then receives which detection step declined.
  static std::optional<AsyncInfo> from_fn(NodeRef fn,
                                          std::string* declined = nullptr);
};

// The segment identifiers of a Path node joined by `::`.
std::string path_to_string(NodeRef path);

TokenStream gen_async(const AsyncInfo& info, Shared<const ParsedItem> parsed,
                      InstrumentArgs args, std::string_view fn_name);

}  // namespace ferrow

#endif  // FERROW_INSTRUMENT_EXPAND_H
