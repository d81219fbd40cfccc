// Blocks and statements, and the block-like expressions whose shape the
// statement rules depend on: `match`, labels, conditions, `let` in
// conditions, jumps and macro invocations.
#include "syntax/parser_internal.h"

namespace ferrow::parsing {

bool Parser::at_block_start() const {
  if (at_group(Delimiter::Brace)) return true;
  if (!at_group(Delimiter::None)) return false;
  Cursor inner = cur_.group_contents();
  if (!inner.is_group(Delimiter::Brace)) return false;
  inner.advance();
  return inner.eof();
}

// Block = `{` Attr(inner)* Stmt* `}`
//       | an invisible group holding one (`$b:block`)
bool Parser::parse_block() {
  Nest nest(*this);
  if (!nest.add()) return false;
  NodeId block = start(NodeKind::Block);
  bool invisible = at_group(Delimiter::None) && at_block_start();
  if (invisible) enter_group();
  if (!expect_group(Delimiter::Brace)) return false;
  if (!parse_inner_attrs() || !parse_stmt_list() || !leave_group()) {
    return false;
  }
  if (invisible && !leave_group()) return false;
  finish(block);
  return true;
}

bool Parser::parse_block_expr(NodeId e) {
  set_kind(e, NodeKind::BlockExpr);
  if (!parse_block()) return false;
  finish(e);
  return true;
}

bool Parser::parse_stmt_list_entry() {
  NodeId block = start(NodeKind::Block);
  if (!parse_inner_attrs() || !parse_stmt_list()) return false;
  finish(block);
  return true;
}

bool Parser::parse_stmt_list() {
  while (!eof()) {
    bool needs_end = false;
    if (!parse_stmt(&needs_end)) return false;
    // An expression without `;` that is not block-like must be the last
    // statement: `x y` is an error.
    if (needs_end && !eof()) return fail_here("expected `;`");
  }
  return true;
}

bool Parser::at_block_like_start(const Cursor& c) const {
  if (c.eof()) return false;
  const Token& t = c.token();
  if (t.is_open(Delimiter::Brace)) return true;
  if (at_lifetime(c)) {
    Cursor n = c;
    n.advance();
    n.advance();
    return n.is_punct(':') && !n.is_op("::");
  }
  if (!t.is_ident() || t.raw) return false;
  const Token* n = c.peek(1);
  if (t.is_ident("if") || t.is_ident("match") || t.is_ident("loop") ||
      t.is_ident("while")) {
    return true;
  }
  if (t.is_ident("for")) return !(n && n->is_punct('<'));
  if (t.is_ident("unsafe") || t.is_ident("const") ||
      (t.is_ident("try") && at_least_2018())) {
    return n && n->is_open(Delimiter::Brace);
  }
  if (t.is_ident("async") && at_least_2018()) {
    if (n && n->is_open(Delimiter::Brace)) return true;
    const Token* m = c.peek(2);
    return n && n->is_ident("move") && m && m->is_open(Delimiter::Brace);
  }
  return false;
}

bool Parser::at_macro_stmt(const Cursor& c0) const {
  if (!at_simple_path_then_bang(c0)) return false;
  Cursor c = c0;
  while (!c.is_punct('!')) c.advance();
  c.advance();
  if (c.eof() || !c.token().is_open() ||
      c.token().delimiter == Delimiter::None) {
    return false;
  }
  bool brace = c.token().is_open(Delimiter::Brace);
  c.advance();
  // `m!(..)` followed by an operator is an expression; a braced macro is a
  // statement unless `.` or `?` continues it.
  if (c.eof() || c.is_punct(';')) return true;
  return brace && !(c.is_punct('.') && !c.is_op("..")) && !c.is_punct('?');
}

// Stmt = `;` | LetStmt | Item | MacroStmt | ExprStmt
bool Parser::parse_stmt(bool* needs_end) {
  if (at_punct(';')) {
    NodeId s = start(NodeKind::EmptyStmt);
    bump();
    finish(s);
    return true;
  }
  Cursor c = skip_outer_attrs(cur_);
  if (c.is_ident("let")) return parse_let_stmt();
  if (at_item_start(c)) return parse_item();
  if (at_macro_stmt(c)) {
    // MacroStmt = Attr* MacroCall `;`?
    NodeId s = start(NodeKind::MacroStmt);
    if (!parse_outer_attrs() || !parse_macro_call()) return false;
    if (eat_punct(';')) set_flag(s, kSemi);
    finish(s);
    return true;
  }
  // ExprStmt = Expr `;`  |  BlockLikeExpr `;`?  |  Expr (last)
  NodeId s = start(NodeKind::ExprStmt);
  NodeId e;
  bool block_like = false;
  if (!parse_stmt_expr(&e, &block_like)) return false;
  // Outer attributes at the head of the statement belong to its whole
  // expression, as syn has them: `#[a] x.f()` marks the call, not `x`.
  tree_.hoist_leading(e, NodeKind::Attr);
  if (eat_punct(';')) {
    set_flag(s, kSemi);
  } else if (block_like) {
    set_flag(s, kBlockLike);
  } else {
    *needs_end = true;
  }
  finish(s);
  return true;
}

bool Parser::parse_stmt_expr(NodeId* out, bool* block_like) {
  Cursor c = skip_outer_attrs(cur_);
  if (!at_block_like_start(c)) {
    *block_like = false;
    return parse_expr(restrict ::kNone, out);
  }
  NodeId e = start(NodeKind::VerbatimExpr);
  if (!parse_outer_attrs() || !parse_primary(restrict ::kNone, e)) return false;
  if ((at_punct('.') && !at_op("..")) || at_punct('?')) {
    *block_like = false;
    NodeId post;
    if (!parse_postfix_rest(e, &post)) return false;
    return parse_binary_rest(post, kPrecAny, restrict ::kNone, out);
  }
  *block_like = true;
  *out = e;
  return true;
}

// LetStmt = Attr* `let` Pat (`:` Type)? (`=` Expr LetElse?)? `;`
// LetElse = `else` Block
bool Parser::parse_let_stmt() {
  NodeId s = start(NodeKind::LetStmt);
  if (!parse_outer_attrs()) return false;
  bump();  // `let`
  if (!parse_pat_top(true)) return false;
  if (at_punct(':') && !at_op("::")) {
    bump();
    if (!parse_type()) return false;
  }
  if (at_punct('=') && !at_op("==")) {
    bump();
    NodeId init;
    if (!parse_expr(restrict ::kNone, &init)) return false;
    if (at_kw("else")) {
      // The initializer of a let-else cannot end with `}`: `let x = if a
      // {b} else {c} else {return};` would be ambiguous.
      size_t end = tree_.nodes()[init].end_token;
      if (end > 0 && ts_[end - 1].is_close() &&
          ts_[end - 1].delimiter == Delimiter::Brace) {
        return fail_here(
            "right curly brace `}` before `else` in a `let...else` statement "
            "not allowed");
      }
      NodeId le = start(NodeKind::LetElse);
      bump();
      if (!parse_block()) return false;
      finish(le);
    }
  }
  if (!eat_punct(';')) return fail_here("expected `;`");
  finish(s);
  return true;
}

// MatchExpr = `match` Expr `{` Attr(inner)* MatchArm* `}`
bool Parser::parse_match(NodeId e) {
  set_kind(e, NodeKind::MatchExpr);
  bump();
  if (!parse_expr(restrict ::kNoStruct)) return false;
  if (!expect_group(Delimiter::Brace)) return false;
  if (!parse_inner_attrs()) return false;
  while (!eof()) {
    if (!parse_match_arm()) return false;
  }
  if (!leave_group()) return false;
  finish(e);
  return true;
}

// MatchArm = Attr* Pat (`if` Expr)? `=>` Expr `,`?
bool Parser::parse_match_arm() {
  Nest nest(*this);
  if (!nest.add()) return false;
  NodeId arm = start(NodeKind::MatchArm);
  if (!parse_outer_attrs() || !parse_pat_top(true)) return false;
  if (eat_kw("if")) {
    if (!parse_expr(restrict ::kAllowLet)) return false;
  }
  if (!expect_op("=>")) return false;
  NodeId body;
  bool block_like = false;
  if (!parse_stmt_expr(&body, &block_like)) return false;
  if (!eat_punct(',')) {
    if (block_like) {
      set_flag(arm, kBlockLike);
    } else if (!eof()) {
      return fail_here("expected `,`");
    }
  }
  finish(arm);
  return true;
}

// Label = Lifetime `:`
bool Parser::parse_label_opt() {
  if (!at_lifetime()) return true;
  NodeId l = start(NodeKind::Label);
  if (!parse_lifetime() || !expect_op(":")) return false;
  finish(l);
  return true;
}

// Cond = Expr     no struct literal; `let` chains allowed
bool Parser::parse_cond() {
  return parse_expr(restrict ::kNoStruct | restrict ::kAllowLet);
}

// LetExpr = `let` Pat `=` Expr        the scrutinee binds tighter than `&&`
bool Parser::parse_let_expr(NodeId e) {
  set_kind(e, NodeKind::LetExpr);
  bump();
  if (!parse_pat_top(true) || !expect_op("=")) return false;
  if (!parse_expr_bp(kPrecCompare, restrict ::kNoStruct, nullptr)) {
    return false;
  }
  finish(e);
  return true;
}

// ReturnExpr = `return` Expr?        BreakExpr = `break` Lifetime? Expr?
// ContinueExpr = `continue` Lifetime?  YieldExpr = `yield` Expr?
// BecomeExpr = `become` Expr
bool Parser::parse_jump(NodeId e, unsigned r) {
  const Token& t = cur_.token();
  bool value = true;
  bool label = false;
  if (t.is_ident("return")) {
    set_kind(e, NodeKind::ReturnExpr);
  } else if (t.is_ident("break")) {
    set_kind(e, NodeKind::BreakExpr);
    label = true;
  } else if (t.is_ident("continue")) {
    set_kind(e, NodeKind::ContinueExpr);
    label = true;
    value = false;
  } else if (t.is_ident("yield")) {
    set_kind(e, NodeKind::YieldExpr);
  } else {
    set_kind(e, NodeKind::BecomeExpr);
  }
  bool become = t.is_ident("become");
  bump();
  if (label && at_lifetime() && !parse_lifetime()) return false;
  unsigned vr = r & ~restrict ::kAllowLet;
  if (become) {
    if (!parse_expr(vr)) return false;
  } else if (value && can_begin_expr(vr)) {
    if (!parse_expr(vr)) return false;
  }
  finish(e);
  return true;
}

// MacroCall = SimplePath `!` TokenTrees
bool Parser::parse_macro_call() {
  NodeId call = start(NodeKind::MacroCall);
  if (!parse_simple_path()) return false;
  if (!at_punct('!')) return fail_here("expected `!`");
  bump();
  if (!at_any_group() || cur_.token().delimiter == Delimiter::None) {
    return fail_here("expected one of: `(`, `[`, `{`");
  }
  bump_token_trees();
  finish(call);
  return true;
}

bool Parser::parse_token_trees_group() {
  if (!at_any_group()) return fail_here("expected delimited group");
  bump_token_trees();
  return true;
}

}  // namespace ferrow::parsing
