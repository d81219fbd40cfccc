// Types: paths, references, pointers, slices and arrays, tuples, function
// pointers, `impl` and `dyn` traits, `!`, `_`, macro types and invisible
// groups.
#include "syntax/parser_internal.h"

namespace ferrow::parsing {

bool Parser::can_begin_type() const {
  if (eof()) return false;
  const Token& t = cur_.token();
  if (t.is_open()) return true;
  if (t.is_punct('&') || t.is_punct('*') || t.is_punct('!') ||
      t.is_punct('<') || t.is_punct('\'') || t.is_punct('?')) {
    return true;
  }
  if (at_op("::")) return true;
  return t.is_ident() && !t.is_ident("where") && !t.is_ident("as") &&
         !t.is_ident("in") && !t.is_ident("else");
}

// Whether the `dyn` at the cursor starts a trait object. It is a keyword
// from 2018. In 2015 it is one only where rustc takes it as one: before
// what can start a bound (a path, a lifetime, `?`, `for`, `(`) other than
// `::` or `<`, after which `dyn` is the name of a type (`dyn::T`).
bool Parser::at_dyn_type() const {
  if (at_least_2018()) return true;
  Cursor n = cur_;
  n.advance();
  if (n.eof() || n.is_op("::") || n.is_punct('<')) return false;
  return at_path_start(n) || at_lifetime(n) || n.is_punct('?') ||
         n.is_ident("for") || n.is_group(Delimiter::Paren);
}

// Type = the kinds below; `allow_plus` says whether a bare `+` continues a
// trait-object type here (it does not after `&`, `as` or `->` in a
// function pointer).
bool Parser::parse_type(bool allow_plus) {
  Nest nest(*this);
  if (!nest.add()) return false;
  return parse_type_inner(allow_plus);
}

bool Parser::parse_type_inner(bool allow_plus) {
  if (eof()) return fail_here("expected type");
  const Token& t = cur_.token();
  // RefType = `&` Lifetime? `mut`? Type
  if (t.is_punct('&')) {
    NodeId ty = start(NodeKind::RefType);
    bump();
    if (at_lifetime() && !parse_lifetime()) return false;
    if (eat_kw("mut")) set_flag(ty, kMut);
    if (!parse_type(false)) return false;
    finish(ty);
    return true;
  }
  // PtrType = `*` (`const` | `mut`) Type
  if (t.is_punct('*')) {
    NodeId ty = start(NodeKind::PtrType);
    bump();
    if (eat_kw("mut")) {
      set_flag(ty, kMut);
    } else if (!eat_kw("const")) {
      return fail_here("expected `mut` or `const`");
    }
    if (!parse_type(false)) return false;
    finish(ty);
    return true;
  }
  // NeverType = `!`
  if (t.is_punct('!')) {
    NodeId ty = start(NodeKind::NeverType);
    bump();
    finish(ty);
    return true;
  }
  if (t.is_open(Delimiter::Paren)) return parse_paren_or_tuple_type(allow_plus);
  // SliceType = `[` Type `]`    ArrayType = `[` Type `;` Expr `]`
  if (t.is_open(Delimiter::Bracket)) {
    NodeId ty = start(NodeKind::SliceType);
    enter_group();
    if (!parse_type()) return false;
    if (eat_punct(';')) {
      set_kind(ty, NodeKind::ArrayType);
      if (!parse_expr()) return false;
    }
    if (!leave_group()) return false;
    finish(ty);
    return true;
  }
  // GroupType = an invisible group holding a type
  if (t.is_open(Delimiter::None)) {
    NodeId ty = start(NodeKind::GroupType);
    enter_group();
    if (!parse_type() || !leave_group()) return false;
    finish(ty);
    // `$t::Assoc` is not a type; but `$bound + Send` can be.
    return true;
  }
  if (t.is_ident()) {
    if (t.is_ident("_")) {
      NodeId ty = start(NodeKind::InferType);
      bump();
      finish(ty);
      return true;
    }
    // ImplTraitType = `impl` TypeBoundList
    if (t.is_ident("impl")) {
      NodeId ty = start(NodeKind::ImplTraitType);
      bump();
      if (!parse_type_bound_list(allow_plus)) return false;
      finish(ty);
      return true;
    }
    // DynTraitType = `dyn` TypeBoundList
    if (t.is_ident("dyn") && at_dyn_type()) {
      NodeId ty = start(NodeKind::DynTraitType);
      bump();
      if (!parse_type_bound_list(allow_plus)) return false;
      finish(ty);
      return true;
    }
    if (t.is_ident("fn") || t.is_ident("unsafe") || t.is_ident("extern")) {
      return parse_fn_ptr_type(start(NodeKind::FnPtrType));
    }
    if (t.is_ident("for")) {
      // `for<'a> fn(...)` or a bare trait object `for<'a> Trait<'a>`.
      Cursor c = cur_;
      c.advance();
      if (c.is_punct('<')) {
        // Skip the binder to see what follows.
        int level = 0;
        while (!c.eof()) {
          if (c.is_punct('<')) ++level;
          if (c.is_punct('>') && --level == 0) break;
          c.advance();
        }
        if (!c.eof()) c.advance();
      }
      if (c.is_ident("fn") || c.is_ident("unsafe") || c.is_ident("extern")) {
        NodeId ty = start(NodeKind::FnPtrType);
        if (!parse_for_lifetimes()) return false;
        return parse_fn_ptr_type(ty);
      }
      NodeId ty = start(NodeKind::DynTraitType);
      if (!parse_type_bound_list(allow_plus)) return false;
      finish(ty);
      return true;
    }
  }
  if (t.is_punct('?') || (t.is_punct('\'') && allow_plus)) {
    // A bare trait object starting with `?Trait` or a lifetime.
    NodeId ty = start(NodeKind::DynTraitType);
    if (!parse_type_bound_list(allow_plus)) return false;
    finish(ty);
    return true;
  }
  // PathType = Path     MacroType = MacroCall
  if (t.is_punct('<') || at_path_start()) {
    NodeId ty = start(NodeKind::PathType);
    if (!parse_path(PathStyle::Type)) return false;
    if (at_punct('!') && !at_op("!=") && peek(1) && peek(1)->is_open() &&
        peek(1)->delimiter != Delimiter::None) {
      set_kind(ty, NodeKind::MacroType);
      NodeId call = precede(tree_.nodes()[ty].first_child, NodeKind::MacroCall);
      bump();
      bump_token_trees();
      finish(call);
      finish(ty);
      return true;
    }
    if (allow_plus && at_punct('+') && !at_op("+=")) {
      // A bare trait object: `Trait + Send`.
      NodeId path_ty = ty;
      finish(path_ty);
      NodeId obj = precede(path_ty, NodeKind::DynTraitType);
      NodeId list = precede(path_ty, NodeKind::TypeBoundList);
      (void)list;
      // Re-shape the path type into a bound.
      set_kind(path_ty, NodeKind::TypeBound);
      while (at_punct('+') && !at_op("+=")) {
        bump();
        if (!at_bound_start()) {
          break;
        }
        if (!parse_type_bound()) return false;
      }
      finish(list);
      finish(obj);
      return true;
    }
    finish(ty);
    return true;
  }
  if (t.is_ident() && reserved(t)) {
    std::string m = "expected type, found keyword `";
    m += t.text;
    m += '`';
    return fail_here(m);
  }
  return fail_here("expected type");
}

// TupleType = `(` (Type `,`)* Type? `)`     ParenType = `(` Type `)`
bool Parser::parse_paren_or_tuple_type(bool allow_plus) {
  NodeId ty = start(NodeKind::TupleType);
  enter_group();
  int count = 0;
  bool trailing_comma = false;
  while (!eof()) {
    if (!parse_type()) return false;
    ++count;
    trailing_comma = false;
    if (eof()) break;
    if (!expect_op(",")) return false;
    trailing_comma = true;
  }
  if (!leave_group()) return false;
  if (count == 1 && !trailing_comma) {
    set_kind(ty, NodeKind::ParenType);
    if (allow_plus && at_punct('+') && !at_op("+=")) {
      // `(Trait) + Send`: a trait object whose first bound is parenthesized.
      finish(ty);
      NodeId obj = precede(ty, NodeKind::DynTraitType);
      NodeId list = precede(ty, NodeKind::TypeBoundList);
      set_kind(ty, NodeKind::TypeBound);
      while (at_punct('+') && !at_op("+=")) {
        bump();
        if (!at_bound_start()) {
          break;
        }
        if (!parse_type_bound()) return false;
      }
      finish(list);
      finish(obj);
      return true;
    }
  }
  finish(ty);
  return true;
}

// FnPtrType = ForLifetimes? `unsafe`? Abi? `fn` `(` FnPtrParam,* `)` RetType?
bool Parser::parse_fn_ptr_type(NodeId ty) {
  eat_kw("unsafe");
  if (at_kw("extern") && !parse_abi()) return false;
  if (!expect_kw("fn")) return false;
  if (!parse_fn_ptr_params()) return false;
  if (!parse_ret_type_opt(false)) return false;
  finish(ty);
  return true;
}

// FnPtrParam = Attr* ((Name | `_`) `:`)? Type  |  Attr* `...`
bool Parser::parse_fn_ptr_params() {
  NodeId list = start(NodeKind::ParamList);
  if (!expect_group(Delimiter::Paren)) return false;
  while (!eof()) {
    NodeId p = start(NodeKind::Param);
    if (!parse_outer_attrs()) return false;
    if (at_op("...")) {
      set_kind(p, NodeKind::Variadic);
      cur_.advance_op("...");
    } else {
      const Token* n = peek(1);
      if (at_ident_any() && n && n->is_punct(':') && !at_op("::")) {
        Cursor c = cur_;
        c.advance();
        if (!c.is_op("::")) {
          if (at_kw("_")) {
            NodeId w = start(NodeKind::WildcardPat);
            bump();
            finish(w);
          } else {
            NodeId pat = start(NodeKind::IdentPat);
            if (!expect_name()) return false;
            finish(pat);
          }
          bump();  // `:`
        }
      }
      if (at_op("...")) {
        set_kind(p, NodeKind::Variadic);
        cur_.advance_op("...");
      } else if (!parse_type()) {
        return false;
      }
    }
    finish(p);
    if (eof()) break;
    if (!expect_op(",")) return false;
  }
  if (!leave_group()) return false;
  finish(list);
  return true;
}

}  // namespace ferrow::parsing
