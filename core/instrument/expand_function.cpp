// Function re-assembly: the output item around the instrumented body, and
// the `impl Trait` eraser that makes the fake-return type.
#include <utility>

#include "instrument/expand.h"
#include "syntax/quote.h"
#include "syntax/walk.h"

namespace ferrow {

namespace {

// Turns every `impl Trait` type into `_` (and, for the fake-return type
// only, every `!` too: `let x: ! = ...` needs an unstable feature, while
// `_` infers the never type just as well). The `_` carries the span of the
// type it replaces.
class ImplTraitEraser : public MutVisitor {
 public:
  void visit_type(NodeRef type, Edits& edits) override {
    if (type.is(NodeKind::ImplTraitType) || type.is(NodeKind::NeverType)) {
      TokenStream infer;
      infer.push_ident("_", type.span());
      edits.replace(type, std::move(infer));
      return;
    }
    walk_children(type, edits);
  }
};

// The position of the `fn` keyword of a signature: the qualifiers and the
// ABI stand before it.
size_t fn_keyword_pos(NodeRef sig) {
  NodeRef name = sig.child(NodeKind::Name);
  size_t end = name ? name.first_token() : sig.end_token();
  const TokenStream& tokens = sig.tokens();
  for (size_t i = sig.first_token(); i < end; i = tokens.tree_end(i)) {
    if (tokens[i].is_ident("fn")) return i;
  }
  return end;
}

}  // namespace

TokenStream erase_impl_trait(NodeRef ty) {
  ImplTraitEraser eraser;
  Edits edits;
  eraser.visit_type(ty, edits);
  TokenStream out;
  print_with_edits(ty, edits, out);
  return out;
}

TokenStream gen_function(const MaybeItemFnView& fn, InstrumentArgs args,
                         std::string_view fn_name,
                         const TokenStream* self_type) {
  // `{ #fake_return_block #body }`; every token of the fake-return block is
  // at `return_span`.
  static const Template kFakeReturn(
      "#[allow(unknown_lints, unreachable_code, "
      "clippy::diverging_sub_expression, clippy::let_unit_value, "
      "clippy::unreachable, clippy::let_with_type_underscore, "
      "clippy::empty_loop)] "
      "if false { let __ferrow_attr_fake_return: #return_type = loop {}; "
      "return __ferrow_attr_fake_return; }");

  NodeRef sig = fn.sig;
  NodeRef name = sig.child(NodeKind::Name);
  NodeRef params = sig.child(NodeKind::ParamList);
  NodeRef ret = sig.child(NodeKind::RetType);
  NodeRef ret_ty = ret ? ret.child_type() : NodeRef();

  TokenStream warnings = args.warnings();

  TokenStream return_type;
  SpanId return_span = kCallSite;
  if (ret_ty) {
    return_type = erase_impl_trait(ret_ty);
    return_span = ret_ty.span();
  } else {
    size_t group = return_type.open_group(Delimiter::Paren, kCallSite);
    return_type.close_group(group, kCallSite);
    if (name) return_span = name.span();
  }

  // The body is the tail of that group: rustc's unused_braces lint would
  // take a body written on one line, `{ x + 1 }`, for redundant braces
  // around the group's value. The lint passes over a block that carries an
  // attribute, and stable rustc takes only lint attributes there; but one
  // applies to everything in the body, so it must be a lint that never
  // fires inside a function body: `allow(unused_braces)` would silence the
  // user's own redundant braces, while `missing_docs` only looks at items'
  // documentation.
  static const Template kBodyAllow("#[allow(missing_docs)]");

  TokenStream block;
  size_t brace = block.open_group(Delimiter::Brace, kCallSite);
  kFakeReturn.emit(block, return_span, {{"return_type", return_type}});
  kBodyAllow.emit(block, kCallSite);
  block.append(fn.body);
  block.close_group(brace, kCallSite);

  bool async_context = sig.has_flag(node_flags::kAsync);
  TokenStream instrumented = gen_block(block, params, async_context,
                                       std::move(args), fn_name, self_type);

  TokenStream out;
  for (NodeRef attr : fn.outer_attrs) attr.print(out);
  if (fn.vis) fn.vis.print(out);
  out.append(fn.defaultness);
  // `const`, `async`, `unsafe` and the ABI, as written.
  const TokenStream& tokens = sig.tokens();
  size_t fn_kw = fn_keyword_pos(sig);
  out.append(tokens, sig.first_token(), fn_kw);
  out.push_ident("fn", kCallSite);
  if (name) name.print(out);
  // `<>` reads as the tokenizer reads it: the `<` joint with the `>` when
  // nothing stands between them.
  NodeRef generics = sig.child(NodeKind::GenericParamList);
  size_t generics_begin = generics ? generics.first_token() + 1 : 0;
  size_t generics_end = generics ? generics.end_token() - 1 : 0;
  out.push_punct(
      '<', generics_begin < generics_end ? Spacing::Alone : Spacing::Joint,
      kCallSite);
  out.append(tokens, generics_begin, generics_end);
  out.push_punct('>', Spacing::Alone, kCallSite);
  size_t paren = out.open_group(Delimiter::Paren, kCallSite);
  if (params) {
    // Everything between the parentheses as written: the receiver, the
    // parameters, a trailing comma, and a C-variadic `...` part.
    out.append(tokens, params.first_token() + 1, params.end_token() - 1);
  }
  out.close_group(paren, kCallSite);
  if (ret) ret.print(out);
  if (NodeRef where = sig.child(NodeKind::WhereClause)) where.print(out);

  size_t body = out.open_group(Delimiter::Brace, kCallSite);
  for (NodeRef attr : fn.inner_attrs) attr.print(out);
  out.append(warnings);
  out.append(instrumented);
  out.close_group(body, kCallSite);
  return out;
}

}  // namespace ferrow
