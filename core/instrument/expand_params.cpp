// Parameter fields: which names a parameter list binds, under which name
// each one shows in the span, and whether its value is recorded directly or
// through the Debug adapter.
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "instrument/expand.h"
#include "syntax/algorithms.h"

namespace ferrow {

namespace {

// Type names whose parameters are recorded as values; only membership
// matters. `char` is deliberately absent.
constexpr std::array<std::string_view, 30> VALUE_TYPE_NAMES = {
    "bool",        "str",         "u8",           "i8",           "u16",
    "i16",         "u32",         "i32",          "u64",          "i64",
    "u128",        "i128",        "f32",          "f64",          "usize",
    "isize",       "String",      "NonZeroU8",    "NonZeroI8",    "NonZeroU16",
    "NonZeroI16",  "NonZeroU32",  "NonZeroI32",   "NonZeroU64",   "NonZeroI64",
    "NonZeroU128", "NonZeroI128", "NonZeroUsize", "NonZeroIsize", "Wrapping",
};

bool is_value_type_name(const Token& name) {
  // A raw identifier prints with `r#` and so never names one of these.
  if (!name.is_ident() || name.raw) return false;
  for (std::string_view v : VALUE_TYPE_NAMES) {
    if (name.text == v) return true;
  }
  return false;
}

// The last PathSegment child of a Path node, or none.
NodeRef last_segment(NodeRef path) {
  NodeRef last;
  for (NodeRef c = path.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::PathSegment)) last = c;
  }
  return last;
}

}  // namespace

RecordType record_type_from_ty(NodeRef ty) {
  // References are looked through one level at a time; a loop keeps deep
  // `&&&&T` chains off the stack.
  while (ty.is(NodeKind::RefType)) ty = ty.child_type();
  if (!ty.is(NodeKind::PathType)) return RecordType::Debug;
  NodeRef segment = last_segment(ty.child(NodeKind::Path));
  if (!segment) return RecordType::Debug;
  NodeRef name = segment.child(NodeKind::Name);
  if (name && is_value_type_name(name.first())) return RecordType::Value;
  return RecordType::Debug;
}

std::vector<std::pair<Ident, RecordType>> param_names(NodeRef pat,
                                                      RecordType record_type) {
  std::vector<std::pair<Ident, RecordType>> out;
  // Depth-first, left to right, with an explicit stack: patterns come from
  // user input and may nest deeply.
  std::vector<std::pair<NodeRef, RecordType>> stack;
  stack.emplace_back(pat, record_type);
  // Pushes the pattern children of `node` so that the first is popped first.
  auto push_children = [&stack](NodeRef node, RecordType rt) {
    size_t mark = stack.size();
    for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
      if (is_pat_kind(c.kind())) stack.emplace_back(c, rt);
    }
    reverse_range(stack.begin() + static_cast<std::ptrdiff_t>(mark),
                  stack.end());
  };
  while (!stack.empty()) {
    auto [node, rt] = stack.back();
    stack.pop_back();
    if (!node) continue;
    switch (node.kind()) {
      case NodeKind::IdentPat: {
        // `ref`/`mut` are ignored; a subpattern after `@` binds nothing here.
        NodeRef name = node.child(NodeKind::Name);
        if (name) out.emplace_back(Ident::from_token(name.first()), rt);
        break;
      }
      case NodeKind::RefPat: stack.emplace_back(node.child_pat(), rt); break;
      case NodeKind::RecordPat: {
        size_t mark = stack.size();
        for (NodeRef f = node.first_child(); f; f = f.next_sibling()) {
          if (!f.is(NodeKind::RecordPatField)) continue;
          NodeRef sub = f.child_pat();
          if (sub) stack.emplace_back(sub, RecordType::Debug);
        }
        reverse_range(stack.begin() + static_cast<std::ptrdiff_t>(mark),
                      stack.end());
        break;
      }
      case NodeKind::TuplePat:
      case NodeKind::TupleStructPat:
        push_children(node, RecordType::Debug);
        break;
      default:
        // Wildcards, rests, literals, ranges, paths, slices, or-patterns,
        // parenthesized and macro patterns bind nothing we record.
        break;
    }
  }
  return out;
}

std::vector<ParamName> param_name_list(NodeRef params,
                                       const TokenStream* self_type) {
  std::vector<ParamName> list;
  if (!params) return list;
  for (NodeRef p = params.first_child(); p; p = p.next_sibling()) {
    std::vector<std::pair<Ident, RecordType>> items;
    if (p.is(NodeKind::SelfParam)) {
      // The receiver shows as `self` with the span of the whole receiver.
      items.emplace_back(Ident{"self", p.span(), false}, RecordType::Debug);
    } else if (p.is(NodeKind::Param)) {
      NodeRef pat = p.child_pat();
      if (!pat) continue;
      items = param_names(pat, record_type_from_ty(p.child_type()));
    } else {
      continue;  // a variadic part binds nothing
    }
    for (auto& [ident, rt] : items) {
      if (self_type != nullptr && !ident.raw && ident.text == "_self") {
        Ident user{"self", ident.span, false};
        list.push_back(ParamName{std::move(user), std::move(ident), rt});
      } else {
        Ident user = ident;
        list.push_back(ParamName{std::move(user), std::move(ident), rt});
      }
    }
  }
  return list;
}

}  // namespace ferrow
