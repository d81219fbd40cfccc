// Generics: parameter lists, where clauses, bounds, lifetimes and the
// generic arguments of paths.
#include "syntax/parser_internal.h"

namespace ferrow::parsing {

// Parses generic parameter lists, `for<...>` binders, where clauses, trait bounds and generic
// arguments into tree nodes. A method opens a node with start(), consumes tokens through the
// shared cursor cur_ and closes the node with finish(); on failure it returns false and leaves the
// node open. Parameters and where predicates lead into bound lists, bounds lead into paths, and
// arguments lead into types or constants. Operators such as `::` arrive as single-character
// tokens, so many tests for `:` or `=` must also rule out the longer operator.
bool Parser::at_lifetime(const Cursor& c) const {
  if (!c.is_punct('\'')) return false;
  const Token* t = c.peek(1);
  return t && t->is_ident();
}

bool Parser::at_lifetime() const { return at_lifetime(cur_); }

// Lifetime = `'` Name
bool Parser::parse_lifetime() {
  if (!at_lifetime()) return fail_here("expected lifetime");
  NodeId lt = start(NodeKind::Lifetime);
  bump();
  // Keywords are identifier tokens too, so `'static` passes here without a reserved-word check.
  bump_name();
  finish(lt);
  return true;
}

// GenericParamList = `<` (GenericParam `,`)* GenericParam? `>`
bool Parser::parse_generic_param_list_opt() {
  // A missing list is a success that adds no node, so callers can call this unconditionally after
  // a name.
  if (!at_punct('<')) return true;
  Nest nest(*this);
  if (!nest.add()) return false;
  NodeId list = start(NodeKind::GenericParamList);
  bump();
  while (!at_punct('>')) {
    if (eof()) return fail_here("expected `>`");
    if (!parse_generic_param()) return false;
    // Leaving here skips the comma test after the last parameter, while the loop condition accepts
    // `<>` and a trailing comma.
    if (at_punct('>')) break;
    if (!at_punct(',')) return fail_here("expected `,` or `>`");
    bump();
  }
  bump();
  finish(list);
  return true;
}

// GenericParam = Attr* (LifetimeParam | TypeParam | ConstParam)
// TypeParam = Name (`:` TypeBoundList?)? (`=` Type)?
// ConstParam = `const` Name `:` Type (`=` ConstArg)?
bool Parser::parse_generic_param() {
  // Looks past the attributes on a copy of the cursor, because they must end up inside the
  // parameter's node and its kind depends on what follows them.
  Cursor c = skip_outer_attrs(cur_);
  if (at_lifetime(c)) return parse_lifetime_param();
  NodeId p = start(NodeKind::TypeParam);
  if (!parse_outer_attrs()) return false;
  if (eat_kw("const")) {
    // The node was opened as a TypeParam before `const` could be seen, since the attributes had to
    // become its children first.
    set_kind(p, NodeKind::ConstParam);
    if (!expect_name() || !expect_op(":") || !parse_type()) return false;
    if (at_punct('=') && !at_op("==")) {
      bump();
      // `= 3`, `= -3` and `= { N }` become a ConstArg. A bare name such as `= M` could be a
      // constant or a type, so it is read as a type.
      if (at_literal() || at_punct('-') || at_group(Delimiter::Brace) ||
          at_kw("true") || at_kw("false")) {
        if (!parse_const_arg()) return false;
      } else {
        NodeId arg = start(NodeKind::TypeArg);
        if (!parse_type()) return false;
        finish(arg);
      }
    }
    finish(p);
    return true;
  }
  if (!expect_name()) return false;
  if (at_punct(':') && !at_op("::")) {
    bump();
    // `T:` may have no bounds, as in `<T:, U>` or `<T: = u8>`; the list parser needs at least one,
    // so it is not called then.
    if (!at_punct(',') && !at_punct('>') && !at_punct('=') &&
        !parse_type_bound_list(true)) {
      return false;
    }
  }
  if (at_punct('=') && !at_op("==")) {
    bump();
    if (!parse_type()) return false;
  }
  finish(p);
  return true;
}

// LifetimeParam = Attr* Lifetime (`:` TypeBoundList?)?
bool Parser::parse_lifetime_param() {
  NodeId p = start(NodeKind::LifetimeParam);
  if (!parse_outer_attrs() || !parse_lifetime()) return false;
  if (at_punct(':') && !at_op("::")) {
    bump();
    // `'a:` with no lifetime after it is an empty bound list and still succeeds.
    if (at_lifetime() && !parse_type_bound_list(true)) return false;
  }
  finish(p);
  return true;
}

// WhereClause = `where` (WherePred `,`)* WherePred?
bool Parser::parse_where_clause_opt() {
  if (!at_kw("where")) return true;
  NodeId w = start(NodeKind::WhereClause);
  bump();
  // The clause may be empty, so each token that can follow it is tested first; `=` is among them
  // because a type alias can put its where clause before the `=`.
  while (!eof() && !at_group(Delimiter::Brace) && !at_punct(';') &&
         !(at_punct('=') && !at_op("=="))) {
    if (!parse_where_pred()) return false;
    // Without a comma the clause is over, and the caller judges whatever token comes next.
    if (!eat_punct(',')) break;
  }
  finish(w);
  return true;
}

// WherePred = ForLifetimes? (Lifetime | Type) `:` TypeBoundList?
bool Parser::parse_where_pred() {
  NodeId p = start(NodeKind::WherePred);
  if (at_kw("for") && peek_punct(1, '<') && !parse_for_lifetimes()) {
    return false;
  }
  if (at_lifetime()) {
    if (!parse_lifetime()) return false;
  } else if (!parse_type()) {
    return false;
  }
  // A path such as `T::Item` has already been consumed by parse_type(), so a `::` here cannot be
  // the separator.
  if (!at_punct(':') || at_op("::")) return fail_here("expected `:`");
  bump();
  if (!eof() && !at_punct(',') && !at_group(Delimiter::Brace) &&
      !at_punct(';') && !parse_type_bound_list(true)) {
    return false;
  }
  finish(p);
  return true;
}

// ForLifetimes = `for` `<` (GenericParam `,`)* GenericParam? `>`
bool Parser::parse_for_lifetimes() {
  NodeId f = start(NodeKind::ForLifetimes);
  bump();  // `for`
  // parse_type_bound() comes here on `for` alone, so the `<` still has to be checked.
  if (!expect_op("<")) return false;
  while (!at_punct('>')) {
    if (eof()) return fail_here("expected `>`");
    if (!parse_generic_param()) return false;
    if (at_punct('>')) break;
    if (!at_punct(',')) return fail_here("expected `,` or `>`");
    bump();
  }
  bump();
  finish(f);
  return true;
}

namespace {

// Tells whether another bound may follow a `+`. Other keywords pass and are left for
// parse_type_bound() to accept or refuse.
bool can_begin_bound(const Cursor& c) {
  if (c.eof()) return false;
  const Token& t = c.token();
  if (t.is_punct('\'') || t.is_punct('?') || t.is_punct('~') ||
      t.is_punct('<') || t.is_open(Delimiter::Paren) ||
      t.is_open(Delimiter::Bracket) || t.is_open(Delimiter::None)) {
    return true;
  }
  if (c.is_op("::")) return true;
  // `where` would otherwise be taken for a trait name in `trait A: B + where ...`; the raw form
  // `r#where` is an ordinary name.
  return t.is_ident() && (t.raw || !t.is_ident("where"));
}

}  // namespace

bool Parser::at_bound_start() const { return can_begin_bound(cur_); }

// TypeBoundList = TypeBound (`+` TypeBound)* `+`?
bool Parser::parse_type_bound_list(bool allow_plus) {
  // At least one bound is required, so callers test for an empty list themselves. With allow_plus
  // false a following `+` is left unconsumed.
  NodeId list = start(NodeKind::TypeBoundList);
  if (!parse_type_bound()) return false;
  while (allow_plus && at_punct('+') && !at_op("+=")) {
    bump();
    // The `+` just consumed was a trailing one, so the list ends here without an error.
    if (!can_begin_bound(cur_)) break;
    if (!parse_type_bound()) return false;
  }
  finish(list);
  return true;
}

// TypeBound = Lifetime
//           | `use` `<` (Lifetime | Name),* `>`
//           | `(` TypeBound `)`
//           | (`~` `const` | `const` | `async`)? `?`? ForLifetimes? Path
bool Parser::parse_type_bound() {
  // Parenthesised bounds recurse directly, and paths can come back here through their generic
  // arguments, so each level is counted.
  Nest nest(*this);
  if (!nest.add()) return false;
  NodeId b = start(NodeKind::TypeBound);
  if (at_lifetime()) {
    if (!parse_lifetime()) return false;
    finish(b);
    return true;
  }
  if (at_kw("use") && peek_punct(1, '<')) {
    bump();
    bump();
    while (!at_punct('>')) {
      if (at_lifetime()) {
        if (!parse_lifetime()) return false;
      } else if (!expect_name_any()) {
        return false;
      }
      if (at_punct('>')) break;
      if (!at_punct(',')) return fail_here("expected `,` or `>`");
      bump();
    }
    bump();
    finish(b);
    return true;
  }
  if (at_group(Delimiter::Paren)) {
    enter_group();
    if (!parse_type_bound() || !leave_group()) return false;
    finish(b);
    return true;
  }
  // The bracket group counts as one token, so a single bump passes over all of `[const]`.
  if (at_group(Delimiter::Bracket)) {
    // `[const] Trait`
    bump();
  } else if (at_punct('~')) {
    bump();
    if (!expect_kw("const")) return false;
  } else {
    eat_kw("const");
  }
  // Before the 2018 edition `async` is an ordinary name, so it must stay in place as the start of
  // the path.
  if (at_least_2018()) eat_kw("async");
  eat_punct('?');
  if (at_kw("for") && !parse_for_lifetimes()) return false;
  if (!at_path_start()) return fail_here("expected trait bound");
  if (!parse_path(PathStyle::Type)) return false;
  finish(b);
  return true;
}

// GenericArgList = `::`? `<` (GenericArg `,`)* GenericArg? `>`
bool Parser::parse_generic_arg_list() {
  Nest nest(*this);
  if (!nest.add()) return false;
  NodeId list = start(NodeKind::GenericArgList);
  // Accepts both `Vec<u8>` and the expression form `Vec::<u8>`.
  eat_op("::");
  if (!expect_op("<")) return false;
  while (!at_punct('>')) {
    if (eof()) return fail_here("expected `>`");
    if (!parse_generic_arg()) return false;
    if (at_punct('>')) break;
    if (!at_punct(',')) return fail_here("expected `,` or `>`");
    bump();
  }
  // Takes one `>` only, so in `A<B<C>>` the inner list leaves the second `>` for the outer one.
  bump();
  finish(list);
  return true;
}

// GenericArg = LifetimeArg | ConstArg | AssocTypeArg | TypeArg
// AssocTypeArg = Name GenericArgList? (`=` Type | `=` ConstArg | `:`
// TypeBoundList)
bool Parser::parse_generic_arg() {
  if (at_lifetime()) {
    NodeId a = start(NodeKind::LifetimeArg);
    if (!parse_lifetime()) return false;
    finish(a);
    return true;
  }
  // A lone name such as `N` is not caught here; syntax cannot tell a const parameter from a type,
  // so it becomes a TypeArg.
  if (at_literal() || at_punct('-') || at_group(Delimiter::Brace) ||
      at_kw("true") || at_kw("false")) {
    return parse_const_arg();
  }
  if (at_plain_ident() || (at_ident_any() && cur_.token().raw)) {
    Cursor c = cur_;
    c.advance();
    // `Item = u8` and `Item: Copy` are settled by the single token after the name, while `a::B`
    // remains a path.
    bool assoc = (c.is_punct('=') && !c.is_op("==") && !c.is_op("=>")) ||
                 (c.is_punct(':') && !c.is_op("::"));
    bool maybe = false;
    if (c.is_punct('<')) {
      // `Name<...>` is a binding only when `=` or `:` follows the matching
      // `>`; look for it without building anything, so that nested
      // arguments are not parsed twice.
      int level = 0;
      // In `Item<Vec<T>> = u8` the level goes 1, 2, 1, 0; the scan stops on the last `>` and the
      // `=` after it makes this a binding.
      while (!c.eof()) {
        // The `>` of an arrow closes nothing, so `F<fn(A) -> B>` must not lower the level here.
        if (c.is_op("->")) {
          c.advance_op("->");
          continue;
        }
        if (c.is_punct('<')) ++level;
        if (c.is_punct('>') && --level == 0) break;
        // Stopping here leaves the level above zero, so the argument is read as a type.
        if (c.is_punct(';') || c.is_group(Delimiter::Brace)) break;
        c.advance();
      }
      if (level == 0 && c.is_punct('>')) {
        c.advance();
        maybe = (c.is_punct('=') && !c.is_op("==")) ||
                (c.is_punct(':') && !c.is_op("::"));
      }
    }
    if (assoc || maybe) {
      // The snapshot lets the name and its arguments be undone and read again as a type. Once `=`
      // or `:` is consumed there is no way back, and a failure is returned directly.
      Snapshot s = snapshot();
      NodeId a = start(NodeKind::AssocTypeArg);
      bump_name();
      bool ok = true;
      if (maybe) ok = parse_generic_arg_list();
      if (ok && at_punct('=') && !at_op("==")) {
        bump();
        // `N = 3` holds a ConstArg, whereas `N = M` is read as a type.
        if (at_literal() || at_punct('-') || at_group(Delimiter::Brace)) {
          if (!parse_const_arg()) return false;
        } else if (!parse_type()) {
          return false;
        }
        finish(a);
        return true;
      }
      if (ok && at_punct(':') && !at_op("::")) {
        bump();
        if (!parse_type_bound_list(true)) return false;
        finish(a);
        return true;
      }
      restore(s);
    }
  }
  NodeId a = start(NodeKind::TypeArg);
  if (!parse_type()) return false;
  finish(a);
  return true;
}

// ConstArg = Literal | `-` Literal | BlockExpr
bool Parser::parse_const_arg() {
  NodeId a = start(NodeKind::ConstArg);
  if (at_group(Delimiter::Brace)) {
    NodeId e = start(NodeKind::BlockExpr);
    if (!parse_block()) return false;
    finish(e);
  } else if (at_punct('-')) {
    // The sign is a separate token, so `-3` becomes a UnaryExpr holding a LiteralExpr.
    NodeId e = start(NodeKind::UnaryExpr);
    bump();
    if (!at_literal()) return fail_here("expected literal");
    NodeId lit = start(NodeKind::LiteralExpr);
    bump();
    finish(lit);
    finish(e);
  } else {
    // The token is not tested here, so the caller must already have seen a literal, `true` or
    // `false`.
    NodeId lit = start(NodeKind::LiteralExpr);
    bump();
    finish(lit);
  }
  finish(a);
  return true;
}

}  // namespace ferrow::parsing
