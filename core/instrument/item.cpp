// The raw-bodied function item: the tolerant parse that keeps the body as
// unparsed tokens, and the conversion of a fully parsed function item into
// the same shape.
#include "instrument/item.h"

#include <utility>
#include <vector>

#include "syntax/parser.h"

namespace ferrow {

namespace {

// Sorts the Attr children of `node` into outer and inner attributes, each
// side in source order.
void split_attrs(NodeRef node, std::vector<NodeRef>& outer,
                 std::vector<NodeRef>& inner) {
  for (NodeRef attr : node.children(NodeKind::Attr)) {
    if (attr.has_flag(node_flags::kInner)) {
      inner.push_back(attr);
    } else {
      outer.push_back(attr);
    }
  }
}

// The first run of inner attributes `#![...]` at the top level of `item`,
// as [begin, end); empty when there is none. In a function item they can
// only stand between the signature and the body.
std::pair<size_t, size_t> inner_attrs_after_signature(const TokenStream& item) {
  for (size_t i = 0; i < item.size(); i = item.tree_end(i)) {
    size_t end = i;
    while (end + 2 < item.size() && item[end].is_punct('#') &&
           item[end + 1].is_punct('!') &&
           item[end + 2].is_open(Delimiter::Bracket)) {
      end = item.tree_end(end + 2);
    }
    if (end != i) return {i, end};
  }
  return {item.size(), item.size()};
}

// The tokens between the attributes and visibility of an item and its
// signature: `default`, when the parser took it.
TokenStream defaultness_of(NodeRef item, NodeRef sig) {
  TokenStream out;
  if (!sig) return out;
  size_t from = item.first_token();
  for (NodeRef child : item.children()) {
    if (child.is(NodeKind::Attr) || child.is(NodeKind::Visibility)) {
      from = child.end_token();
    } else {
      break;
    }
  }
  if (from < sig.first_token())
    out.append(item.tokens(), from, sig.first_token());
  return out;
}

}  // namespace

// MaybeItemFn := Attr* Visibility? Signature Attr(inner)* TokenTree*
//
// The head parser reads the inner attributes at the head of a braced body,
// inside the braces; those stay in the raw body. Inner attributes written
// between the signature and the body (`fn f() #![attr] { }`) are the
// item's own: the head is parsed from a copy of the item in which they
// stand in an empty body, so that they come out as attribute nodes with
// their own tokens.
Result<MaybeItemFn> parse_maybe_item_fn(const TokenStream& item) {
  auto [attrs_begin, attrs_end] = inner_attrs_after_signature(item);
  if (attrs_begin < attrs_end) {
    auto parsed = Shared<ParsedItem>::make();
    parsed->tokens.append(item, 0, attrs_begin);
    size_t group = parsed->tokens.open_group(Delimiter::Brace, kCallSite);
    parsed->tokens.append(item, attrs_begin, attrs_end);
    parsed->tokens.close_group(group, kCallSite);
    Result<SyntaxTree> head = parse_fn_head(parsed->tokens);
    NodeRef sig = head ? head->root().child(NodeKind::Signature) : NodeRef();
    // Only when the attributes follow the signature directly; otherwise
    // they are part of the body, and the item is parsed as it is.
    if (sig && sig.end_token() == attrs_begin) {
      parsed->tree.emplace(head.take());
      MaybeItemFn fn;
      NodeRef root = parsed->tree->root();
      split_attrs(root, fn.outer_attrs, fn.inner_attrs);
      fn.vis = root.child(NodeKind::Visibility);
      fn.sig = root.child(NodeKind::Signature);
      fn.defaultness = defaultness_of(root, fn.sig);
      fn.body.append(item, attrs_end, item.size());
      fn.parsed = std::move(parsed);
      return fn;
    }
  }

  auto parsed = Shared<ParsedItem>::make();
  parsed->tokens = item;
  Result<SyntaxTree> head = parse_fn_head(parsed->tokens);
  if (!head) return std::move(head.error());
  parsed->tree.emplace(head.take());
  MaybeItemFn fn;
  NodeRef root = parsed->tree->root();
  fn.vis = root.child(NodeKind::Visibility);
  fn.sig = root.child(NodeKind::Signature);
  if (!fn.sig) return ParseError::at(kCallSite, "expected `fn`");
  fn.defaultness = defaultness_of(root, fn.sig);
  // Inner attributes that the head parser read inside the braces stay in
  // the body, which is whatever follows the signature, however malformed.
  std::vector<NodeRef> in_body;
  split_attrs(root, fn.outer_attrs, in_body);
  fn.body.append(item, fn.sig.end_token(), item.size());
  fn.parsed = std::move(parsed);
  return fn;
}

MaybeItemFn maybe_item_fn_from(Shared<const ParsedItem> parsed,
                               NodeRef fn_node) {
  MaybeItemFn fn;
  // The Fn node holds the outer attributes; the parser keeps the inner
  // ones (`#![...]` at the head of the body) in the Block.
  split_attrs(fn_node, fn.outer_attrs, fn.inner_attrs);
  fn.vis = fn_node.child(NodeKind::Visibility);
  fn.sig = fn_node.child(NodeKind::Signature);
  fn.defaultness = defaultness_of(fn_node, fn.sig);

  NodeRef block = fn_node.child(NodeKind::Block);
  if (block) {
    std::vector<NodeRef> block_outer;
    std::vector<NodeRef> block_inner;
    split_attrs(block, block_outer, block_inner);
    fn.inner_attrs.insert(fn.inner_attrs.end(), block_inner.begin(),
                          block_inner.end());
    const TokenStream& tokens = block.tokens();
    size_t open = block.first_token();
    size_t close = block.end_token() - 1;
    if (block_inner.empty()) {
      // Unchanged: the whole group passes through with its origin.
      block.print(fn.body);
    } else {
      // The group loses its inner attributes, so it is a new group with the
      // block's own brace spans; the statements keep spans and origins.
      size_t rest = block_inner.back().end_token();
      size_t group = fn.body.open_group(Delimiter::Brace, tokens[open].span);
      fn.body.append(tokens, rest, close);
      fn.body.close_group(group, tokens[close].span);
    }
  } else {
    // A function without a block (`fn f();`) keeps whatever ends it.
    NodeRef sig = fn.sig;
    size_t from = sig ? sig.end_token() : fn_node.first_token();
    fn.body.append(fn_node.tokens(), from, fn_node.end_token());
  }
  fn.parsed = std::move(parsed);
  return fn;
}

}  // namespace ferrow
