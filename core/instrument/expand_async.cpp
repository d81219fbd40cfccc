// Async-wrapper support: recognising bodies that async-wrapper macros
// produce, and moving the instrumentation onto the future they build.
#include <utility>

#include "instrument/expand.h"
#include "syntax/quote.h"

namespace ferrow {

namespace {

bool is_async_block(NodeRef expr) {
  return expr.is(NodeKind::BlockExpr) && expr.has_flag(node_flags::kAsync);
}

// A statement of a block: any child that is not one of its inner
// attributes.
std::vector<NodeRef> block_statements(NodeRef block) {
  std::vector<NodeRef> stmts;
  for (NodeRef child : block.children()) {
    if (!child.is(NodeKind::Attr)) stmts.push_back(child);
  }
  return stmts;
}

// The identifier of a Name leaf as it prints: `r#` kept.
std::string name_text(NodeRef name) {
  const Token& t = name.first();
  std::string text = t.raw ? "r#" : "";
  text += t.text;
  return text;
}

// The path of a path-expression callee, or none.
NodeRef callee_path(NodeRef call) {
  NodeRef callee = call.child_expr();
  if (!callee.is(NodeKind::PathExpr)) return NodeRef();
  return callee.child(NodeKind::Path);
}

// The type path that a `_self` parameter of `inner` stands for: its type,
// or the referenced type of a reference (one level only), when that is a
// path type.
std::optional<TokenStream> self_type_of(NodeRef inner) {
  NodeRef sig = inner.child(NodeKind::Signature);
  NodeRef params = sig ? sig.child(NodeKind::ParamList) : NodeRef();
  if (!params) return std::nullopt;
  for (NodeRef param : params.children(NodeKind::Param)) {
    NodeRef pat = param.child_pat();
    if (!pat.is(NodeKind::IdentPat)) continue;
    NodeRef name = pat.child(NodeKind::Name);
    if (!name || !name.first().is_ident("_self")) continue;
    NodeRef ty = param.child_type();
    if (ty.is(NodeKind::RefType)) ty = ty.child_type();
    if (!ty.is(NodeKind::PathType)) continue;
    TokenStream out;
    ty.print(out);
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::string path_to_string(NodeRef path) {
  std::vector<NodeRef> segments = path.children(NodeKind::PathSegment);
  std::string text;
  text.reserve(segments.size() * 5);
  for (size_t i = 0; i < segments.size(); ++i) {
    if (NodeRef name = segments[i].child(NodeKind::Name)) {
      text += name_text(name);
    }
    if (i + 1 < segments.size()) text += "::";
  }
  return text;
}

std::optional<AsyncInfo> AsyncInfo::from_fn(NodeRef fn, std::string* declined) {
  // The reason is put together only when someone asks for it.
  auto decline = [declined](
                     std::string_view why, std::string_view name = {},
                     std::string_view rest = {}) -> std::optional<AsyncInfo> {
    if (declined) {
      declined->assign(why);
      declined->append(name);
      declined->append(rest);
    }
    return std::nullopt;
  };
  NodeRef sig = fn.child(NodeKind::Signature);
  if (!sig) return decline("no signature");
  if (sig.has_flag(node_flags::kAsync))
    return decline("the function is `async`");
  NodeRef block = fn.child(NodeKind::Block);
  if (!block) return decline("no body");
  std::vector<NodeRef> stmts = block_statements(block);

  // The last expression statement, with or without its semicolon.
  NodeRef last_stmt;
  for (size_t i = stmts.size(); i-- > 0;) {
    if (stmts[i].is(NodeKind::ExprStmt)) {
      last_stmt = stmts[i];
      break;
    }
  }
  if (!last_stmt) return decline("the body has no expression statement");
  NodeRef last = last_stmt.child_expr();

  AsyncInfo info;
  info.outer_fn = fn;
  info.rewritten_stmt = last_stmt;
  info.kind = WrapperKind::AsyncBlock;
  if (is_async_block(last)) {
    info.inner = last;
    info.boxed = false;
    return info;
  }

  if (!last.is(NodeKind::CallExpr)) {
    return decline(
        "the last expression statement is neither an async block nor a call");
  }
  NodeRef path = callee_path(last);
  if (!path) return decline("the last call's callee is not a path");
  std::string callee = path_to_string(path);
  static constexpr std::string_view kBoxPin = "Box::pin";
  if (callee.size() < kBoxPin.size() ||
      callee.compare(callee.size() - kBoxPin.size(), kBoxPin.size(), kBoxPin) !=
          0) {
    return decline("the last call is not `Box::pin`, it calls `", callee, "`");
  }
  NodeRef args = last.child(NodeKind::ArgList);
  NodeRef first_arg = args ? args.child_expr() : NodeRef();
  if (!first_arg) return decline("`Box::pin` has no argument");
  if (is_async_block(first_arg)) {
    info.inner = first_arg;
    info.boxed = true;
    return info;
  }

  if (!first_arg.is(NodeKind::CallExpr)) {
    return decline(
        "the argument of `Box::pin` is neither an async block nor a call");
  }
  NodeRef inner_path = callee_path(first_arg);
  if (!inner_path) return decline("the callee inside `Box::pin` is not a path");
  std::string inner_name = path_to_string(inner_path);

  // The first nested `async fn` of that name.
  for (NodeRef stmt : stmts) {
    if (!stmt.is(NodeKind::Fn)) continue;
    NodeRef inner_sig = stmt.child(NodeKind::Signature);
    if (!inner_sig || !inner_sig.has_flag(node_flags::kAsync)) continue;
    NodeRef name = inner_sig.child(NodeKind::Name);
    if (!name || name_text(name) != inner_name) continue;
    info.kind = WrapperKind::InnerFn;
    info.inner = stmt;
    info.rewritten_stmt = stmt;
    info.self_type = self_type_of(stmt);
    return info;
  }
  return decline("no nested `async fn ", inner_name, "` in the body");
}

TokenStream gen_async(const AsyncInfo& info, Shared<const ParsedItem> parsed,
                      InstrumentArgs args, std::string_view fn_name) {
  NodeRef fn = info.outer_fn;
  NodeRef block = fn.child(NodeKind::Block);
  std::vector<NodeRef> stmts = block_statements(block);

  // The statement to replace: the first one equal to `rewritten_stmt`.
  size_t replaced = stmts.size();
  for (size_t i = 0; i < stmts.size(); ++i) {
    if (stmts[i].same_as(info.rewritten_stmt)) {
      replaced = i;
      break;
    }
  }

  TokenStream replacement;
  if (replaced < stmts.size()) {
    if (info.kind == WrapperKind::InnerFn) {
      MaybeItemFn inner = maybe_item_fn_from(std::move(parsed), info.inner);
      const TokenStream* self_type =
          info.self_type ? &*info.self_type : nullptr;
      replacement =
          gen_function(inner.as_ref(), std::move(args), fn_name, self_type);
    } else {
      static const Template kBoxed("Box::pin(#attrs async move { #body })");
      static const Template kBare("#attrs async move { #body }");
      NodeRef expr = info.inner;
      TokenStream body;
      expr.child(NodeKind::Block).print(body);
      NodeRef params = fn.child(NodeKind::Signature).child(NodeKind::ParamList);
      TokenStream instrumented =
          gen_block(body, params, true, std::move(args), fn_name, nullptr);
      TokenStream attrs;
      for (NodeRef attr : expr.children(NodeKind::Attr)) attr.print(attrs);
      (info.boxed ? kBoxed : kBare)
          .emit(replacement, kCallSite,
                {{"attrs", attrs}, {"body", instrumented}});
      // The replacement drops the statement's semicolon, which makes the
      // future the body's value. Statements after it still need the
      // separator, or the body would no longer parse.
      if (replaced + 1 < stmts.size() &&
          stmts[replaced].has_flag(node_flags::kSemi)) {
        const TokenStream& tokens = stmts[replaced].tokens();
        size_t semi = stmts[replaced].end_token() - 1;
        replacement.append(tokens, semi, semi + 1);
      }
    }
  }

  TokenStream out;
  for (NodeRef attr : fn.children(NodeKind::Attr)) attr.print(out);
  // The visibility, `default` when written, and the signature.
  NodeRef sig = fn.child(NodeKind::Signature);
  size_t head = fn.first_token();
  for (NodeRef attr : fn.children(NodeKind::Attr)) head = attr.end_token();
  out.append(fn.tokens(), head, sig.first_token());
  sig.print(out);

  const TokenStream& tokens = block.tokens();
  size_t brace = out.open_group(Delimiter::Brace, kCallSite);
  // The body's inner attributes stay at its head, where they are valid.
  size_t pos = block.first_token() + 1;
  for (NodeRef attr : block.children(NodeKind::Attr)) {
    attr.print(out);
    pos = attr.end_token();
  }
  if (replaced < stmts.size()) {
    NodeRef stmt = stmts[replaced];
    out.append(tokens, pos, stmt.first_token());
    out.append(replacement);
    pos = stmt.end_token();
  }
  out.append(tokens, pos, block.end_token() - 1);
  out.close_group(brace, kCallSite);
  return out;
}

}  // namespace ferrow
