// Edits, printing with edits, and the mutable walker.
#include "syntax/walk.h"

#include "syntax/algorithms.h"

namespace ferrow {

void Edits::replace(size_t first, size_t end, TokenStream replacement) {
  // The first edit that ends after `first`: the only candidates for
  // overlapping the new one start there.
  auto it = first_not_before(
      edits_.begin(), edits_.end(), first,
      [](const Edit& e, size_t pos) { return e.end_token <= pos; });
  if (it != edits_.end() && it->first_token <= first && end <= it->end_token &&
      it->first_token < it->end_token) {
    return;  // inside a range already replaced
  }
  // Edits inside the new range give way to it.
  auto last = it;
  while (last != edits_.end() && last->first_token >= first &&
         last->end_token <= end && !(last->first_token == end && first < end)) {
    ++last;
  }
  it = edits_.erase(it, last);
  edits_.insert(it, Edit{first, end, std::move(replacement)});
}

void print_with_edits(const TokenStream& tokens, size_t first, size_t end,
                      const Edits& edits, TokenStream& out) {
  out.adopt_storage(tokens);
  const std::vector<Edit>& list = edits.list();
  auto next = first_not_before(
      list.begin(), list.end(), first,
      [](const Edit& e, size_t pos) { return e.first_token < pos; });
  // Groups open in the output: index of the open token, and whether an edit
  // fell inside (its partner links and origin must then be rebuilt).
  struct OpenGroup {
    size_t out_index;
    bool edited;
  };
  std::vector<OpenGroup> open;
  size_t i = first;
  while (i < end) {
    if (next != list.end() && next->first_token == i &&
        next->end_token <= end) {
      out.adopt_storage(next->replacement);
      for (const Token& t : next->replacement.tokens()) out.push_token(t);
      for (OpenGroup& g : open) g.edited = true;
      size_t edit_end = next->end_token;
      ++next;
      // An insertion (empty range) still copies the token at `i`.
      if (edit_end > i) {
        i = edit_end;
        continue;
      }
    }
    const Token& t = tokens[i];
    if (t.is_open()) {
      open.push_back({out.size(), false});
      out.push_token(t);
    } else if (t.is_close() && !open.empty()) {
      OpenGroup g = open.back();
      open.pop_back();
      size_t close_index = out.size();
      out.push_token(t);
      if (g.edited) {
        int32_t offset = static_cast<int32_t>(close_index - g.out_index);
        out[g.out_index].partner = offset;
        out[g.out_index].origin = kNoOrigin;
        out[close_index].partner = -offset;
        out[close_index].origin = kNoOrigin;
        if (!open.empty()) open.back().edited = true;
      }
    } else {
      out.push_token(t);
    }
    ++i;
    while (next != list.end() && next->first_token < i) ++next;
  }
  // Insertions at the very end of the range.
  while (next != list.end() && next->first_token == end &&
         next->end_token == end) {
    out.adopt_storage(next->replacement);
    for (const Token& t : next->replacement.tokens()) out.push_token(t);
    ++next;
  }
}

void MutVisitor::walk(NodeRef node, Edits& edits) {
  if (!node) return;
  pending_.push_back(node);
  if (!running_) run(edits);
}

void MutVisitor::walk_children(NodeRef node, Edits& edits) {
  schedule_children(node);
  if (!running_) run(edits);
}

void MutVisitor::schedule_children(NodeRef node) {
  // Pushed in reverse so that the first child is taken first.
  size_t mark = pending_.size();
  for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    pending_.push_back(c);
  }
  reverse_range(pending_.begin() + static_cast<std::ptrdiff_t>(mark),
                pending_.end());
}

void MutVisitor::run(Edits& edits) {
  running_ = true;
  while (!pending_.empty()) {
    NodeRef node = pending_.back();
    pending_.pop_back();
    dispatch(node, edits);
  }
  running_ = false;
}

void MutVisitor::dispatch(NodeRef node, Edits& edits) {
  NodeKind k = node.kind();
  if (k == NodeKind::Name) {
    visit_ident(node, edits);
  } else if (is_type_kind(k)) {
    visit_type(node, edits);
  } else {
    schedule_children(node);
  }
}

}  // namespace ferrow
