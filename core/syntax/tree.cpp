// The syntax tree: node accessors, the builder and the debug dump.
#include "syntax/tree.h"

#include <vector>

#include "syntax/algorithms.h"

namespace ferrow {

namespace {

struct KindInfo {
  const char* name;
  NodeCategory category;
};

// Indexed by the numeric value of a NodeKind. This table and the enum in tree.h expand the same
// node_kinds.def, so entry and enumerator stay in step whatever the order of the kinds there.
constexpr KindInfo kKinds[] = {
#define NODE_KIND(name, category) {#name, NodeCategory::category},
#include "syntax/node_kinds.def"
#undef NODE_KIND
};

}  // namespace

NodeCategory category_of(NodeKind kind) noexcept {
  return kKinds[static_cast<size_t>(kind)].category;
}

const char* kind_name(NodeKind kind) noexcept {
  return kKinds[static_cast<size_t>(kind)].name;
}

// ---- NodeRef

const Node& NodeRef::node() const noexcept { return tree_->nodes()[id_]; }

const TokenStream& NodeRef::tokens() const noexcept { return tree_->tokens(); }

const Token& NodeRef::token(size_t index) const noexcept {
  return tree_->tokens()[index];
}

// An empty node has no token of its own: the one at first_token() belongs to whatever follows, or
// lies past the end of the stream. Such a node gets the call-site span instead.
SpanId NodeRef::span() const noexcept {
  return empty() ? kCallSite : first().span;
}

NodeRef NodeRef::first_child() const noexcept {
  return NodeRef(tree_, node().first_child);
}

NodeRef NodeRef::next_sibling() const noexcept {
  return NodeRef(tree_, node().next_sibling);
}

NodeRef NodeRef::child(NodeKind k) const noexcept {
  for (NodeRef c = first_child(); c; c = c.next_sibling()) {
    if (c.kind() == k) return c;
  }
  return NodeRef();
}

NodeRef NodeRef::nth_child(size_t n) const noexcept {
  NodeRef c = first_child();
  // Running out of children ends the loop early, so an `n` past the last child gives none.
  for (size_t i = 0; i < n && c; ++i) c = c.next_sibling();
  return c;
}

NodeRef NodeRef::child_type() const noexcept {
  for (NodeRef c = first_child(); c; c = c.next_sibling()) {
    if (is_type_kind(c.kind())) return c;
  }
  return NodeRef();
}

NodeRef NodeRef::child_pat() const noexcept {
  for (NodeRef c = first_child(); c; c = c.next_sibling()) {
    if (is_pat_kind(c.kind())) return c;
  }
  return NodeRef();
}

NodeRef NodeRef::child_expr() const noexcept {
  for (NodeRef c = first_child(); c; c = c.next_sibling()) {
    if (is_expr_kind(c.kind())) return c;
  }
  return NodeRef();
}

std::vector<NodeRef> NodeRef::children() const {
  std::vector<NodeRef> out;
  for (NodeRef c = first_child(); c; c = c.next_sibling()) out.push_back(c);
  return out;
}

std::vector<NodeRef> NodeRef::children(NodeKind k) const {
  std::vector<NodeRef> out;
  for (NodeRef c = first_child(); c; c = c.next_sibling()) {
    if (c.kind() == k) out.push_back(c);
  }
  return out;
}

bool NodeRef::has_keyword_before_children(
    std::string_view keyword) const noexcept {
  NodeRef c = first_child();
  // Without children the whole range counts as standing before them.
  size_t stop = c ? c.first_token() : end_token();
  // Only this node's own level: skip whole groups.
  const TokenStream& ts = tokens();
  for (size_t i = first_token(); i < stop; i = ts.tree_end(i)) {
    if (ts[i].is_ident(keyword)) return true;
  }
  return false;
}

void NodeRef::print(TokenStream& out) const {
  const TokenStream& ts = tokens();
  out.adopt_storage(ts);
  out.reserve_more(end_token() - first_token());
  for (size_t i = first_token(); i < end_token(); ++i) out.push_token(ts[i]);
}

bool NodeRef::same_as(const NodeRef& other) const noexcept {
  return same_tokens(tokens(), first_token(), end_token(), other.tokens(),
                     other.first_token(), other.end_token());
}

// ---- Builder

SyntaxTree::SyntaxTree(SyntaxTree&& other) noexcept = default;
SyntaxTree& SyntaxTree::operator=(SyntaxTree&& other) noexcept = default;
SyntaxTree::~SyntaxTree() = default;

// Only the open stack decides the parent. Nodes attached while nothing is open are not linked as
// siblings: the newest simply becomes the root, and the one it replaces is kept so that rewind()
// can fall back on it.
void SyntaxTree::attach(NodeId child) {
  if (open_.empty()) {
    root_prev_ = root_;
    root_ = child;
    return;
  }
  Open& parent = open_.back();
  if (parent.last_child == kNoNode) {
    nodes_[parent.id].first_child = child;
  } else {
    nodes_[parent.last_child].next_sibling = child;
  }
  parent.prev_child = parent.last_child;
  parent.last_child = child;
}

NodeId SyntaxTree::start(NodeKind kind, size_t first_token) {
  NodeId id = static_cast<NodeId>(nodes_.size());
  Node n;
  n.kind = kind;
  n.first_token = static_cast<uint32_t>(first_token);
  // An empty range until finish() sets the real end.
  n.end_token = static_cast<uint32_t>(first_token);
  nodes_.push_back(n);
  // Attach before pushing the entry: attach() links to the innermost open node, which must still
  // be the parent and not the new node itself.
  attach(id);
  open_.push_back({id, kNoNode, kNoNode});
  return id;
}

void SyntaxTree::finish(NodeId id, size_t end_token) noexcept {
  // Nodes close innermost first; a mismatch is a parser bug that we do not
  // let corrupt the stack.
  if (open_.empty() || open_.back().id != id) return;
  open_.pop_back();
  nodes_[id].end_token = static_cast<uint32_t>(end_token);
}

// The wrapper gets a higher id than the node it wraps, so a parent's id may exceed its child's.
// Say node 2 is open with children 3 and 5: wrapping 5 as node 9 makes 3's next sibling 9, gives 9
// the first child 5, and leaves 9 open as the innermost node.
NodeId SyntaxTree::precede(NodeId finished, NodeKind kind) {
  NodeId id = static_cast<NodeId>(nodes_.size());
  Node n;
  n.kind = kind;
  n.first_token = nodes_[finished].first_token;
  n.end_token = nodes_[finished].end_token;
  n.first_child = finished;
  nodes_.push_back(n);
  // `finished` is the last child of the open node (or the last top-level
  // node); put the new node in its place.
  if (open_.empty()) {
    // root_prev_ stays as it is, since the wrapper replaces the root rather than following it.
    if (root_ == finished) root_ = id;
  } else {
    Open& parent = open_.back();
    if (parent.last_child == finished) {
      if (parent.prev_child == kNoNode) {
        nodes_[parent.id].first_child = id;
      } else {
        nodes_[parent.prev_child].next_sibling = id;
      }
      parent.last_child = id;
    }
  }
  nodes_[finished].next_sibling = kNoNode;
  // `finished` is recorded as the last child, so the next node attached becomes its sibling, such
  // as the right operand of a binary expression.
  open_.push_back({id, finished, kNoNode});
  return id;
}

// Copies sizes and links only, no nodes, so the cost does not grow with the tree.
SyntaxTree::Checkpoint SyntaxTree::checkpoint() const {
  Checkpoint cp;
  cp.nodes = nodes_.size();
  cp.open_depth = open_.size();
  cp.last_child = open_.empty() ? kNoNode : open_.back().last_child;
  cp.prev_child = open_.empty() ? kNoNode : open_.back().prev_child;
  cp.root = root_;
  cp.root_prev = root_prev_;
  return cp;
}

void SyntaxTree::restore(const Checkpoint& cp) {
  nodes_.resize(cp.nodes);
  open_.resize(cp.open_depth);
  root_ = cp.root;
  root_prev_ = cp.root_prev;
  if (open_.empty()) return;
  // While this node was open, new nodes were attached to it or to nodes opened inside it, never to
  // the ones further out. Resetting its links is therefore enough, and no other entry of the stack
  // is walked.
  Open& parent = open_.back();
  parent.last_child = cp.last_child;
  parent.prev_child = cp.prev_child;
  if (cp.last_child == kNoNode) {
    nodes_[parent.id].first_child = kNoNode;
  } else {
    // The recorded last child may have gained a sibling since, whose id now points past the end of
    // nodes_.
    nodes_[cp.last_child].next_sibling = kNoNode;
  }
}

// A mark is just a node count, so the child links have to be found again by walking the children
// of each open node. Ids are indices handed out in rising order, which makes `id >= mark` the test
// for a dropped node.
void SyntaxTree::rewind(size_t mark) {
  nodes_.resize(mark);
  while (!open_.empty() && open_.back().id >= mark) open_.pop_back();
  // Relink every open node's children, cutting the dropped ones.
  for (Open& o : open_) {
    NodeId prev = kNoNode;
    NodeId last = kNoNode;
    // `link` is the slot to cut: first the parent's first_child, then the next_sibling of the last
    // child kept. With mark 8 and children 4, 7, 9, the walk stops at 7's next_sibling, clears it,
    // and leaves last 7 and prev 4. The pointer stays valid because nodes_ does not change size
    // here.
    NodeId* link = &nodes_[o.id].first_child;
    while (*link != kNoNode) {
      if (*link >= mark) {
        *link = kNoNode;
        break;
      }
      prev = last;
      last = *link;
      link = &nodes_[*link].next_sibling;
    }
    o.last_child = last;
    o.prev_child = prev;
  }
  if (root_ != kNoNode && root_ >= mark) root_ = kNoNode;
  if (root_prev_ != kNoNode && root_prev_ >= mark) root_prev_ = kNoNode;
  // Only one earlier root is remembered; when that one was dropped too, the tree has no root.
  if (root_ == kNoNode) {
    root_ = root_prev_;
    root_prev_ = kNoNode;
  }
}

// For `#[a] x.f()` the attribute covers tokens 0 to 3 and sits under the node for `x`. Afterwards
// it is the first child of `outer`, followed by the node for `x`, which now starts at token 4.
void SyntaxTree::hoist_leading(NodeId outer, NodeKind kind) {
  NodeCategory cat = category_of(nodes_[outer].kind);
  // The nodes from `outer` down to the one holding the leading children.
  std::vector<NodeId> chain{outer};
  while (true) {
    NodeId c = nodes_[chain.back()].first_child;
    if (c == kNoNode) return;
    if (nodes_[c].kind == kind) break;
    // A first child of another category ends the descent, and the tree is left unchanged.
    if (category_of(nodes_[c].kind) != cat) return;
    chain.push_back(c);
  }
  if (chain.size() == 1) return;  // already at the front of `outer`
  NodeId holder = chain.back();
  NodeId first = nodes_[holder].first_child;
  // Only children that start `outer` move: not those inside a group, as
  // in `(#[a] x).f()`.
  if (nodes_[first].first_token != nodes_[outer].first_token) return;
  NodeId last = first;
  // Takes the whole unbroken run of leading children of this kind, so several attributes move
  // together in their order.
  while (nodes_[last].next_sibling != kNoNode &&
         nodes_[nodes_[last].next_sibling].kind == kind) {
    last = nodes_[last].next_sibling;
  }
  uint32_t after = nodes_[last].end_token;
  // Must come before the run is spliced into `outer`, which overwrites the next_sibling read here.
  nodes_[holder].first_child = nodes_[last].next_sibling;
  // Starts at 1 because `outer` itself still covers the moved children and keeps its first token.
  for (size_t i = 1; i < chain.size(); ++i) {
    nodes_[chain[i]].first_token = after;
  }
  nodes_[last].next_sibling = nodes_[outer].first_child;
  nodes_[outer].first_child = first;
}

}  // namespace ferrow
