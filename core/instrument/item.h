// A function item whose body is kept as raw tokens: the one input shape of
// the function re-assembly, whichever route parsed the item.
#ifndef FERROW_INSTRUMENT_ITEM_H
#define FERROW_INSTRUMENT_ITEM_H

#include <optional>
#include <vector>

#include "syntax/cursor.h"
#include "syntax/shared.h"
#include "syntax/tree.h"

namespace ferrow {

// Tokens and the tree parsed from them, kept together at a stable address
// so that NodeRefs into the tree stay valid while their owners move.
struct ParsedItem {
  TokenStream tokens;
  std::optional<SyntaxTree> tree;
};

struct MaybeItemFnView;

struct MaybeItemFn {
  Shared<const ParsedItem> parsed;
  std::vector<NodeRef> outer_attrs;  // Attr nodes written `#[...]`
  std::vector<NodeRef> inner_attrs;  // Attr nodes written `#![...]`
  NodeRef vis;                       // Visibility, or none
  NodeRef sig;                       // Signature
  TokenStream body;                  // raw tokens, braces included
  // The `default` keyword of a specialising impl's function (between the
  // visibility and the signature), or nothing.
  TokenStream defaultness;

  MaybeItemFnView as_ref() const;
};

// Borrows the five parts of one MaybeItemFn.
struct MaybeItemFnView {
  const std::vector<NodeRef>& outer_attrs;
  const std::vector<NodeRef>& inner_attrs;
  NodeRef vis;
  NodeRef sig;
  const TokenStream& body;
  const TokenStream& defaultness;
};

inline MaybeItemFnView MaybeItemFn::as_ref() const {
  return MaybeItemFnView{outer_attrs, inner_attrs, vis, sig, body, defaultness};
}

// Parses outer attributes, visibility, signature and the inner attributes
// that directly follow it; everything after is the raw body.
Result<MaybeItemFn> parse_maybe_item_fn(const TokenStream& item);

// Converts a fully parsed function item (a Fn node of `parsed`): its inner
// attributes come out of the block, and the block is printed back as the
// body.
MaybeItemFn maybe_item_fn_from(Shared<const ParsedItem> parsed, NodeRef fn);

}  // namespace ferrow

#endif  // FERROW_INSTRUMENT_ITEM_H
