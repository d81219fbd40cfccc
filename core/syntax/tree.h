// The syntax tree: typed nodes over one flat token stream.
//
// A node is a kind, a few flag bits and the range of tokens it covers; its
// children are the nodes the parser read inside that range, in source order.
// Because a node covers exactly the tokens it was parsed from, printing a
// node is copying its range (spans included), structural equality is
// comparing the ranges' tokens, and a copy of a tree is a copy of the node
// array. The tree borrows the token stream it was parsed from; the stream
// must outlive it.
#ifndef FERROW_SYNTAX_TREE_H
#define FERROW_SYNTAX_TREE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/token.h"

namespace ferrow {

enum class NodeKind : uint16_t {
#define NODE_KIND(name, category) name,
#include "syntax/node_kinds.def"
#undef NODE_KIND
};

enum class NodeCategory : uint8_t { Leaf, Item, Part, Type, Pat, Expr, Stmt };

NodeCategory category_of(NodeKind kind) noexcept;
const char* kind_name(NodeKind kind) noexcept;
inline bool is_type_kind(NodeKind k) noexcept {
  return category_of(k) == NodeCategory::Type;
}
inline bool is_pat_kind(NodeKind k) noexcept {
  return category_of(k) == NodeCategory::Pat;
}
inline bool is_expr_kind(NodeKind k) noexcept {
  return category_of(k) == NodeCategory::Expr;
}
inline bool is_item_kind(NodeKind k) noexcept {
  return category_of(k) == NodeCategory::Item;
}

// Flag bits; which apply depends on the kind (see node_kinds.def).
namespace node_flags {
inline constexpr uint16_t kInner = 1 << 0;  // Attr
inline constexpr uint16_t kConst = 1 << 1;  // Signature, BlockExpr, Impl
inline constexpr uint16_t kAsync = 1 << 2;  // Signature, BlockExpr, ClosureExpr
inline constexpr uint16_t kUnsafe = 1
                                    << 3;  // Signature, BlockExpr, Impl, Trait
inline constexpr uint16_t kMut = 1 << 4;   // IdentPat, RefType, RefPat, RefExpr
inline constexpr uint16_t kRef = 1 << 5;   // IdentPat, SelfParam (`&self`)
inline constexpr uint16_t kMove = 1
                                  << 6;  // BlockExpr (async move), ClosureExpr
inline constexpr uint16_t kSemi = 1 << 7;        // ExprStmt, MacroStmt
inline constexpr uint16_t kTry = 1 << 8;         // BlockExpr
inline constexpr uint16_t kStatic = 1 << 9;      // ClosureExpr, Static item
inline constexpr uint16_t kRaw = 1 << 10;        // RefExpr (`&raw const`)
inline constexpr uint16_t kDefault = 1 << 11;    // Fn, Impl items (`default`)
inline constexpr uint16_t kNegative = 1 << 12;   // Impl (`impl !Trait for`)
inline constexpr uint16_t kBlockLike = 1 << 13;  // ExprStmt, MatchArm body:
                                                 // ends without `;`
}  // namespace node_flags

using NodeId = uint32_t;
inline constexpr NodeId kNoNode = UINT32_MAX;

struct Node {
  NodeKind kind;
  uint16_t flags = 0;
  uint32_t first_token = 0;  // index of the first token in the stream
  uint32_t end_token = 0;    // one past the last token
  NodeId first_child = kNoNode;
  NodeId next_sibling = kNoNode;
};

class SyntaxTree;

// A cheap handle on one node of a tree; false when it names no node.
class NodeRef {
 public:
  NodeRef() = default;
  NodeRef(const SyntaxTree* tree, NodeId id) : tree_(tree), id_(id) {}

  explicit operator bool() const noexcept {
    return tree_ != nullptr && id_ != kNoNode;
  }
  NodeId id() const noexcept { return id_; }
  const SyntaxTree& tree() const noexcept { return *tree_; }
  const Node& node() const noexcept;

  NodeKind kind() const noexcept { return node().kind; }
  bool is(NodeKind k) const noexcept { return *this && kind() == k; }
  bool has_flag(uint16_t f) const noexcept { return (node().flags & f) != 0; }
  size_t first_token() const noexcept { return node().first_token; }
  size_t end_token() const noexcept { return node().end_token; }
  bool empty() const noexcept { return first_token() == end_token(); }
  const TokenStream& tokens() const noexcept;
  // `index` is absolute: into the whole stream.
  const Token& token(size_t index) const noexcept;
  const Token& first() const noexcept { return token(first_token()); }
  // A node's span is its first token's span: stable rustc cannot join two.
  SpanId span() const noexcept;

  NodeRef first_child() const noexcept;
  NodeRef next_sibling() const noexcept;
  // The first child of kind `k`, or none.
  NodeRef child(NodeKind k) const noexcept;
  // The n-th child (0-based) of any kind, or none.
  NodeRef nth_child(size_t n) const noexcept;
  // The first child that is a type / pattern / expression, or none.
  NodeRef child_type() const noexcept;
  NodeRef child_pat() const noexcept;
  NodeRef child_expr() const noexcept;
  std::vector<NodeRef> children() const;
  std::vector<NodeRef> children(NodeKind k) const;

  // Whether an identifier token `keyword` (not raw) stands in this node's
  // own range before its first child starts (e.g. `async` of a Signature,
  // `move` of a closure).
  bool has_keyword_before_children(std::string_view keyword) const noexcept;

  // Appends the node's tokens, spans and origins kept, to `out`.
  void print(TokenStream& out) const;
  // Structural equality: the same tokens, spans ignored.
  bool same_as(const NodeRef& other) const noexcept;

 private:
  const SyntaxTree* tree_ = nullptr;
  NodeId id_ = kNoNode;
};

// A compact dump of the node kinds below `node`, for tests and debugging:
// `BinaryExpr(PathExpr(Path(PathSegment(Name))) LiteralExpr)`. Defined in
// token_dump.cpp, which the macro's build leaves out.
std::string dump_tree(NodeRef node);

class SyntaxTree {
 public:
  explicit SyntaxTree(const TokenStream& tokens) : tokens_(&tokens) {}
  // Moved, never copied (nothing needs a second tree over the same
  // tokens). Defined in tree.cpp, so that the vectors' members are
  // instantiated there alone, not in every unit that holds a tree.
  SyntaxTree(const SyntaxTree& other) = delete;
  SyntaxTree& operator=(const SyntaxTree& other) = delete;
  SyntaxTree(SyntaxTree&& other) noexcept;
  SyntaxTree& operator=(SyntaxTree&& other) noexcept;
  ~SyntaxTree();

  const TokenStream& tokens() const noexcept { return *tokens_; }
  NodeRef root() const noexcept { return NodeRef(this, root_); }
  NodeRef node(NodeId id) const noexcept { return NodeRef(this, id); }
  const std::vector<Node>& nodes() const noexcept { return nodes_; }

  // Building, used by the parser: nodes are added as children of the node
  // currently open. start() opens a node, finish() closes it at the current
  // token position. precede() wraps an already finished node (for
  // left-recursive expressions) into a new open node that starts where it
  // starts.
  NodeId start(NodeKind kind, size_t first_token);
  void finish(NodeId id, size_t end_token) noexcept;
  NodeId precede(NodeId finished, NodeKind kind);
  void set_flag(NodeId id, uint16_t flag) { nodes_[id].flags |= flag; }
  void set_kind(NodeId id, NodeKind kind) { nodes_[id].kind = kind; }
  // Drops every node from `mark` on (for backtracking); `mark` is the node
  // count taken with mark(). Nodes opened after the mark are closed.
  size_t mark() const { return nodes_.size(); }
  void rewind(size_t mark);
  // A cheaper backtracking point: restores the builder exactly as it was
  // when the checkpoint was taken (no node opened since may stay open).
  struct Checkpoint {
    size_t nodes;
    size_t open_depth;
    NodeId last_child;
    NodeId prev_child;
    NodeId root;
    NodeId root_prev;
  };
  Checkpoint checkpoint() const;
  void restore(const Checkpoint& cp);
  // Moves the leading children of kind `kind` of the finished node `outer`'s
  // leftmost descendant (reached through first children of `outer`'s own
  // category) to the front of `outer`'s children; the nodes in between
  // then start after them. Used for `#[a] x.f()` in statement position,
  // whose attributes the expression rules put on `x`.
  void hoist_leading(NodeId outer, NodeKind kind);
  // The root defaults to the last node finished at the top level.
  void set_root(NodeId id) { root_ = id; }
  // Whether any node is still open.
  bool is_open() const { return !open_.empty(); }

 private:
  void attach(NodeId child);

  const TokenStream* tokens_;
  std::vector<Node> nodes_;
  // Open nodes, innermost last, with the last child attached so far and the
  // one before it (so that precede() can relink in constant time).
  struct Open {
    NodeId id;
    NodeId last_child;
    NodeId prev_child;
  };
  std::vector<Open> open_;
  // The last node attached at the top level, and the one before it.
  NodeId root_ = kNoNode;
  NodeId root_prev_ = kNoNode;
};

}  // namespace ferrow

#endif  // FERROW_SYNTAX_TREE_H
