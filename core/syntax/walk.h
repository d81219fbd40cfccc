// A mutable walk over a syntax tree with hooks for identifiers and types.
//
// Trees are immutable views of their token stream, so a walk records its
// changes as edits (a token range replaced by new tokens) and the printer
// applies them. Replacing a node means replacing its range.
#ifndef FERROW_SYNTAX_WALK_H
#define FERROW_SYNTAX_WALK_H

#include <vector>

#include "syntax/tree.h"

namespace ferrow {

struct Edit {
  size_t first_token;
  size_t end_token;
  TokenStream replacement;
};

// Non-overlapping edits of one stream, kept sorted by position.
class Edits {
 public:
  // Replaces tokens [first, end) (whole trees) by `replacement`. An edit
  // inside a range already replaced is ignored.
  void replace(size_t first, size_t end, TokenStream replacement);
  void replace(NodeRef node, TokenStream replacement) {
    replace(node.first_token(), node.end_token(), std::move(replacement));
  }
  bool empty() const { return edits_.empty(); }
  const std::vector<Edit>& list() const { return edits_; }

 private:
  std::vector<Edit> edits_;
};

// Appends tokens [first, end) of `tokens` to `out` with `edits` applied. A
// group that contains an edit is rebuilt (new partner links, no origin);
// every other token keeps its span and origin.
void print_with_edits(const TokenStream& tokens, size_t first, size_t end,
                      const Edits& edits, TokenStream& out);
inline void print_with_edits(NodeRef node, const Edits& edits,
                             TokenStream& out) {
  print_with_edits(node.tokens(), node.first_token(), node.end_token(), edits,
                   out);
}

// Override the hooks; walk() visits every node below the start node, in
// source order. The default type hook descends into the type; a hook that
// replaces its node should not call walk_children().
//
// Trees can be deeper than the parser's nesting limit (a chain of 10,000
// method calls is 10,000 levels), so the walk keeps its own work list
// instead of recursing: walk_children() called from a hook schedules the
// children, which are visited after the hook returns and before anything
// that follows the node.
class MutVisitor {
 public:
  virtual ~MutVisitor() = default;

  // Called for every Name leaf (identifiers in paths, bindings, fields,
  // method names, labels and lifetimes, macro paths; not the unparsed
  // arguments of a macro invocation).
  virtual void visit_ident(NodeRef name, Edits& edits) {
    (void)name;
    (void)edits;
  }
  // Called for every type node.
  virtual void visit_type(NodeRef type, Edits& edits) {
    walk_children(type, edits);
  }

  // Dispatches on the node's kind: Name to visit_ident, types to
  // visit_type, everything else to walk_children.
  void walk(NodeRef node, Edits& edits);
  void walk_children(NodeRef node, Edits& edits);

 private:
  // Runs the walk over the nodes in `pending_` (the next one last).
  void run(Edits& edits);
  void dispatch(NodeRef node, Edits& edits);
  void schedule_children(NodeRef node);

  // The work list of the walk in progress (empty between walks).
  std::vector<NodeRef> pending_;
  bool running_ = false;
};

}  // namespace ferrow

#endif  // FERROW_SYNTAX_WALK_H
