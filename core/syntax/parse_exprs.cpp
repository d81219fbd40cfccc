// Expressions: precedence climbing over Rust's binary operators, prefix and
// postfix operators, and every primary expression form.
//
// Precedence, loosest first: assignment and compound assignment (right-
// associative), ranges (non-associative), `||`, `&&`, comparisons (non-
// associative: chaining is an error), `|`, `^`, `&`, shifts, `+ -`,
// `* / %`, `as`, unary operators, then the postfix forms `?`, `.await`,
// method calls, field access, calls and indexing.
#include "syntax/parser_internal.h"

namespace ferrow::parsing {

namespace {

// The keywords that can start an expression. A table, not a chain of
// comparisons: each comparison would be a call of its own.
constexpr std::string_view kExprKeywords[] = {
    "self",   "Self",  "super",    "crate", "true",   "false",  "if",
    "match",  "loop",  "while",    "for",   "unsafe", "async",  "move",
    "return", "break", "continue", "let",   "const",  "static", "yield",
    "become", "box",   "try",      "do"};

bool is_expr_keyword(std::string_view w) {
  for (std::string_view keyword : kExprKeywords) {
    if (w == keyword) return true;
  }
  return false;
}

}  // namespace

// Decides from the tokens at the cursor, without consuming them, whether an optional operand
// follows. The range code relies on it to tell `a..b` from an open `a..`.
bool Parser::can_begin_expr(unsigned r) const {
  if (eof()) return false;
  const Token& t = cur_.token();
  switch (t.kind) {
    case TokenKind::Literal: return true;
    case TokenKind::Open:
      // Under kNoStruct a brace belongs to the enclosing construct: in `for i in 0.. { }` the
      // range must end before the loop body instead of taking it as its upper bound.
      return t.delimiter != Delimiter::Brace || !(r& restrict ::kNoStruct);
    case TokenKind::Close: return false;
    case TokenKind::Punct:
      switch (t.ch) {
        case '-': return !at_op("->") && !at_op("-=");
        case '!': return !at_op("!=");
        case '*': return !at_op("*=");
        // `&&` is let through because it can open a double reference, just as `||` below can open
        // a closure without parameters. Only the compound assignments are ruled out.
        case '&': return !at_op("&=") && !at_op("&&=");
        case '|': return !at_op("|=");
        case '<': return !at_op("<=") && !at_op("<<=");
        case '.': return at_op("..");
        case '#':
        case '\'': return true;
        case ':': return at_op("::");
        default: return false;
      }
    case TokenKind::Ident:
      if (t.raw) return true;
      if (t.text == "_") return true;
      return !reserved(t) || is_expr_keyword(t.text);
  }
  return false;
}

// Looks one token past `box` on a copy of the cursor, so the parser's own position stays put. It
// accepts fewer starts than can_begin_expr: punctuation after `box` does not count.
bool Parser::can_begin_expr_after_box() const {
  Cursor c = cur_;
  c.advance();
  if (c.eof()) return false;
  const Token& t = c.token();
  return t.is_literal() || t.is_ident() || t.is_open();
}

namespace {

// The operators that continue a binary expression, each with its binding
// power, and the spellings that share a first character with one but end
// the expression (kNotBinary: `=>`, `<-`, `->`, `...`). Within a first
// character the longest comes first: the first that matches is the one.
constexpr int kNotBinary = -1;
struct BinOpSpelling {
  std::string_view text;
  int prec;
};
constexpr BinOpSpelling kBinOps[] = {
    // clang-format off
    {"==", kPrecCompare}, {"=>", kNotBinary}, {"=", kPrecAssign},
    {"<<=", kPrecAssign}, {"<<", kPrecShift}, {"<=", kPrecCompare},
        {"<-", kNotBinary}, {"<", kPrecCompare},
    {">>=", kPrecAssign}, {">>", kPrecShift}, {">=", kPrecCompare},
        {">", kPrecCompare},
    {"!=", kPrecCompare},
    {"&&", kPrecAnd}, {"&=", kPrecAssign}, {"&", kPrecBitAnd},
    {"||", kPrecOr}, {"|=", kPrecAssign}, {"|", kPrecBitOr},
    {"^=", kPrecAssign}, {"^", kPrecBitXor},
    {"+=", kPrecAssign}, {"+", kPrecSum},
    {"-=", kPrecAssign}, {"->", kNotBinary}, {"-", kPrecSum},
    {"*=", kPrecAssign}, {"*", kPrecProduct},
    {"/=", kPrecAssign}, {"/", kPrecProduct},
    {"%=", kPrecAssign}, {"%", kPrecProduct},
    {"...", kNotBinary}, {"..=", kPrecRange}, {"..", kPrecRange},
    // clang-format on
};

}  // namespace

BinOp Parser::peek_binop() const {
  BinOp op;
  if (eof()) return op;
  const Token& t = cur_.token();
  if (t.is_ident("as")) {
    op.prec = kPrecCast;
    op.len = 1;
    op.is_cast = true;
    return op;
  }
  if (!t.is_punct()) return op;
  for (const BinOpSpelling& spelling : kBinOps) {
    if (spelling.text[0] != t.ch || !at_op(spelling.text)) continue;
    if (spelling.prec == kNotBinary) return op;
    op.prec = spelling.prec;
    op.len = static_cast<int>(spelling.text.size());
    return op;
  }
  return op;
}

// Expr = the loosest expression: assignments and ranges included.
bool Parser::parse_expr(unsigned r, NodeId* out) {
  return parse_expr_bp(kPrecAny, r, out);
}

// Reads one operand, then every following operator that binds at least as tightly as `min_prec`. A
// looser operator is left at the cursor for a caller further out. Nest is charged here because
// right operands and nested expressions come back through this method.
bool Parser::parse_expr_bp(int min_prec, unsigned r, NodeId* out) {
  Nest nest(*this);
  if (!nest.add()) return false;
  NodeId lhs;
  if (!parse_unary(r, &lhs)) return false;
  return parse_binary_rest(lhs, min_prec, r, out);
}

// BinaryExpr = Expr op Expr     CastExpr = Expr `as` Type
// RangeExpr = Expr (`..` | `..=`) Expr?
bool Parser::parse_binary_rest(NodeId lhs, int min_prec, unsigned r,
                               NodeId* out) {
  // A loop over the links; each right operand is one nested call that
  // returns before the next link.
  Chain chain(*this);
  // Each round wraps the tree built so far as the left child of a new node, which makes operators
  // of equal precedence left-associative: `a - b - c` becomes `(a - b) - c`.
  while (true) {
    BinOp op = peek_binop();
    if (op.len == 0 || op.prec < min_prec) break;
    if (!chain.add()) return false;
    if (op.is_cast) {
      // The right side of `as` is a type, so it goes to parse_type instead of the operand parser.
      // The loop then goes on, which lets `x as u8 as u32` nest from the left.
      NodeId e = precede(lhs, NodeKind::CastExpr);
      bump();
      if (!parse_type(false)) return false;
      finish(e);
      lhs = e;
      continue;
    }
    if (op.prec == kPrecRange) {
      NodeId e = precede(lhs, NodeKind::RangeExpr);
      bool inclusive = op.len == 3;
      cur_.advance_op(inclusive ? "..=" : "..");
      // `..=` needs an upper bound, so its operand is parsed unconditionally and a missing one is
      // an error. After `..` the bound is read only if an expression can begin here.
      if (inclusive || can_begin_expr(r)) {
        // Starting at kPrecOr, one step above ranges, makes the bound stop before another range or
        // an assignment, while `a..b || c` still takes `b || c` whole.
        if (!parse_expr_bp(kPrecOr, r, nullptr)) return false;
      }
      finish(e);
      lhs = e;
      // Ranges do not associate: in `a..b..c` the bound `b` ends before the second `..`, which is
      // then found here and refused.
      if (peek_binop().prec == kPrecRange) return fail_here("unexpected token");
      continue;
    }
    NodeId e = precede(lhs, NodeKind::BinaryExpr);
    for (int i = 0; i < op.len; ++i) bump();
    // Assignment is right-associative; everything else binds its right
    // operand one level tighter.
    int rhs_prec = op.prec == kPrecAssign ? kPrecAssign : op.prec + 1;
    // For `a - b - c` the right operand is read one level above `-`, so it is just `b` and the
    // loop takes the second `-`. For `a = b = c` it is read at the same level and takes `b = c`
    // whole. `r` is passed on unchanged, so a `let` stays allowed on the right of `&&` where it
    // was allowed on the left.
    if (!parse_expr_bp(rhs_prec, r, nullptr)) return false;
    finish(e);
    lhs = e;
    // The right operand of a comparison cannot contain another bare comparison, so in `a < b < c`
    // the second `<` is still at the cursor and is caught here. `(a < b) == c` passes because the
    // parentheses form one operand.
    if (op.prec == kPrecCompare && peek_binop().prec == kPrecCompare) {
      return fail_here("comparison operators cannot be chained");
    }
  }
  if (out) *out = lhs;
  return true;
}

// Unary = Attr* ((`..` | `..=`) Expr?
//              | (`-` | `!` | `*`) Unary
//              | `&` (`mut` | `raw` (`const` | `mut`))? Unary
//              | Primary Postfix*)
bool Parser::parse_unary(unsigned r, NodeId* out) {
  // Each prefix operator recurses once: count it as one level of nesting.
  Nest nest(*this);
  // The node is opened before the attributes so that they fall inside it. Its form is not known
  // yet, so VerbatimExpr only holds the place until one of the branches below, or parse_primary,
  // sets the kind.
  NodeId e = start(NodeKind::VerbatimExpr);
  if (!parse_outer_attrs()) return false;
  // A `let` is allowed only where the condition's own operands stand, so it is withdrawn below a
  // prefix operator. The other restrictions, such as kNoStruct, carry on into the operand.
  unsigned operand_r = r & ~restrict ::kAllowLet;
  // RangeExpr = (`..` | `..=`) Expr?      in prefix position
  if (at_op("..=") || (at_op("..") && !at_op("..."))) {
    set_kind(e, NodeKind::RangeExpr);
    bool inclusive = at_op("..=");
    cur_.advance_op(inclusive ? "..=" : "..");
    if (inclusive || can_begin_expr(r)) {
      if (!parse_expr_bp(kPrecOr, operand_r, nullptr)) return false;
    }
    finish(e);
    if (peek_binop().prec == kPrecRange) return fail_here("unexpected token");
    if (out) *out = e;
    return true;
  }
  if ((at_punct('-') && !at_op("->")) || (at_punct('!') && !at_op("!=")) ||
      at_punct('*')) {
    set_kind(e, NodeKind::UnaryExpr);
    bump();
    // The operand is a whole unary expression with its postfix forms, so `-x.f()` negates the
    // result of the call. Binary operators are left to the caller: `-a + b` is `(-a) + b`.
    if (!nest.add() || !parse_unary(operand_r, nullptr)) return false;
    finish(e);
    if (out) *out = e;
    return true;
  }
  // One `&` is taken at a time, so `&&x` becomes two nested RefExpr nodes through the recursion
  // below.
  if (at_punct('&')) {
    set_kind(e, NodeKind::RefExpr);
    bump();
    // `raw` is also an ordinary name. It is read as part of the operator only when `const` or
    // `mut` follows, so `&raw` still borrows a variable called `raw`.
    if (at_kw("raw") && (peek_kw(1, "const") || peek_kw(1, "mut"))) {
      bump();
      if (at_kw("mut")) set_flag(e, kMut);
      bump();
      set_flag(e, kRaw);
    } else if (eat_kw("mut")) {
      set_flag(e, kMut);
    }
    if (!nest.add() || !parse_unary(operand_r, nullptr)) return false;
    finish(e);
    if (out) *out = e;
    return true;
  }
  if (at_kw("box") && can_begin_expr_after_box()) {
    // rustc no longer parses `box EXPR`; say so as it does.
    return fail_here("`box_syntax` has been removed");
  }
  // parse_primary fills in and finishes the node opened above, so attributes and a loop label sit
  // inside the primary, and the postfix forms wrap around it.
  if (!parse_primary(r, e)) return false;
  return parse_postfix_rest(e, out);
}

// Postfix = `?` | `.` `await` | `.` Name GenericArgList? ArgList
//         | `.` (Name | Literal) | ArgList | `[` Expr `]`
bool Parser::parse_postfix_rest(NodeId lhs, NodeId* out) {
  // Postfix forms are read in a loop rather than by recursion, so `a.b().c?` grows by wrapping
  // `lhs` once per link. Chain counts these links; each branch must add one before it wraps.
  Chain chain(*this);
  while (!eof()) {
    if (at_punct('?')) {
      if (!chain.add()) return false;
      NodeId e = precede(lhs, NodeKind::TryExpr);
      bump();
      finish(e);
      lhs = e;
      continue;
    }
    // Two dots belong to a range, so `x..y` must leave this loop and reach parse_binary_rest.
    if (at_punct('.') && !at_op("..")) {
      if (!chain.add()) return false;
      const Token* n = peek(1);
      // In edition 2015 `await` is no keyword, so there `x.await` falls through and is read as a
      // plain field.
      if (n && n->is_ident("await") && at_least_2018()) {
        NodeId e = precede(lhs, NodeKind::AwaitExpr);
        bump();
        bump();
        finish(e);
        lhs = e;
        continue;
      }
      // Opened as a field access because the two forms differ only after the name. It becomes a
      // MethodCallExpr below once a parenthesised list follows.
      NodeId e = precede(lhs, NodeKind::FieldExpr);
      bump();  // `.`
      if (at_literal()) {
        // A tuple index: `0`, or `0.1` as rustc lexes `x.0.1`. As in
        // rustc, digits, `_`, `.` and exponents pass; suffixes and a
        // trailing `.` do not.
        std::string_view text = cur_.token().text;
        bool index = !text.empty() && text[0] >= '0' && text[0] <= '9' &&
                     text.back() != '.';
        for (char ch : text) {
          if (!((ch >= '0' && ch <= '9') || ch == '_' || ch == '.' ||
                ch == 'e' || ch == 'E' || ch == '+' || ch == '-')) {
            index = false;
          }
        }
        size_t digits = index ? 1 : 0;
        if (digits == 0) return fail_here("expected identifier or integer");
        // A literal such as `0.1` stays a single token here, so `x.0.1` gives one FieldExpr with
        // the literal `0.1`, not two nested accesses.
        NodeId lit = start(NodeKind::Literal);
        bump();
        finish(lit);
      } else {
        // Field and method names: identifiers, and (as rustc reads them)
        // the path keywords.
        if (at_kw("self") || at_kw("Self") || at_kw("super") ||
            at_kw("crate")) {
          bump_name();
        } else if (!expect_name()) {
          return false;
        }
        // The `<` after `::` is checked before anything is consumed. Once generic arguments have
        // been read an argument list is required, because `x.f::<T>` without a call is no field
        // access.
        bool turbofish = at_op("::") && peek_punct(2, '<');
        if (turbofish && !parse_generic_arg_list()) return false;
        if (at_group(Delimiter::Paren)) {
          set_kind(e, NodeKind::MethodCallExpr);
          if (!parse_arg_list()) return false;
        } else if (turbofish) {
          return fail_here("expected `(`");
        }
      }
      finish(e);
      lhs = e;
      continue;
    }
    if (at_group(Delimiter::Paren)) {
      if (!chain.add()) return false;
      NodeId e = precede(lhs, NodeKind::CallExpr);
      if (!parse_arg_list()) return false;
      finish(e);
      lhs = e;
      continue;
    }
    if (at_group(Delimiter::Bracket)) {
      if (!chain.add()) return false;
      NodeId e = precede(lhs, NodeKind::IndexExpr);
      // The index is parsed without the caller's restrictions: inside the brackets a `{` can no
      // longer be mistaken for the body of an outer `if` or `for`.
      enter_group();
      if (!parse_expr() || !leave_group()) return false;
      finish(e);
      lhs = e;
      continue;
    }
    break;
  }
  if (out) *out = lhs;
  return true;
}

// ArgList = `(` (Expr `,`)* Expr? `)`
bool Parser::parse_arg_list() {
  NodeId list = start(NodeKind::ArgList);
  enter_group();
  while (!eof()) {
    if (!parse_expr()) return false;
    // The end of the group is tested before the comma, so the last argument may go without one. A
    // trailing comma is covered by the loop condition, and `()` never enters the loop.
    if (eof()) break;
    if (!expect_op(",")) return false;
  }
  if (!leave_group()) return false;
  finish(list);
  return true;
}

// Chooses the form from the first token, with a look at the next ones where a keyword opens
// several forms. `e` is already open and may hold attributes or a label; each successful path sets
// its kind and finishes it, directly or through the method it returns.
bool Parser::parse_primary(unsigned r, NodeId e) {
  if (eof()) return fail_here("expected expression");
  const Token& t = cur_.token();
  if (t.is_literal()) {
    set_kind(e, NodeKind::LiteralExpr);
    bump();
    finish(e);
    return true;
  }
  if (t.is_open()) {
    switch (t.delimiter) {
      case Delimiter::Paren: return parse_paren_expr(e);
      case Delimiter::Bracket: return parse_array_expr(e);
      case Delimiter::Brace: return parse_block_expr(e);
      case Delimiter::None: {
        // GroupExpr = an invisible group holding an expression; atomic.
        set_kind(e, NodeKind::GroupExpr);
        // The group's content is parsed to its end as one operand. An invisible group holding `a +
        // b` in front of `* c` therefore multiplies the whole sum.
        enter_group();
        if (!parse_expr() || !leave_group()) return false;
        finish(e);
        return true;
      }
    }
  }
  if (t.is_punct('|')) return parse_closure(e, r);
  if (t.is_punct('<') || at_op("::")) return parse_path_expr(r, e);
  if (t.is_punct('\'')) {
    // Label `:` (LoopExpr | WhileExpr | ForExpr | BlockExpr)
    if (!at_lifetime()) return fail_here("expected expression");
    if (!parse_label_opt()) return false;
    if (at_kw("loop") || at_kw("while") || at_kw("for") ||
        at_group(Delimiter::Brace)) {
      // The label has been read into `e`, and the same node goes on as the loop or block. The test
      // above admits just those forms, so this recursion goes one level deep and a second label is
      // refused.
      return parse_primary(r, e);
    }
    return fail_here("expected one of: `loop`, `while`, `for`, `{`");
  }
  if (!t.is_ident()) return fail_here("expected expression");
  if (t.raw) return parse_path_expr(r, e);
  std::string_view w = t.text;
  const Token* n = peek(1);
  bool brace_next = n && n->is_open(Delimiter::Brace);
  if (w == "true" || w == "false") {
    set_kind(e, NodeKind::LiteralExpr);
    bump();
    finish(e);
    return true;
  }
  if (w == "if") return parse_if(e);
  if (w == "match") return parse_match(e);
  // LoopExpr = Label? `loop` Block
  if (w == "loop") {
    set_kind(e, NodeKind::LoopExpr);
    bump();
    if (!parse_block()) return false;
    finish(e);
    return true;
  }
  // WhileExpr = Label? `while` Cond Block
  if (w == "while") {
    set_kind(e, NodeKind::WhileExpr);
    bump();
    if (!parse_cond() || !parse_block()) return false;
    finish(e);
    return true;
  }
  if (w == "for") {
    // `for<'a> |x| ...` is a closure with its own lifetimes; any other `for` is a loop.
    if (n && n->is_punct('<')) return parse_closure(e, r);
    // ForExpr = Label? `for` Pat `in` Expr Block
    set_kind(e, NodeKind::ForExpr);
    bump();
    if (!parse_pat_top(true) || !expect_kw("in")) return false;
    // Without kNoStruct, `for x in y { }` would read `y { }` as a struct literal and leave the
    // loop without a body.
    if (!parse_expr(restrict ::kNoStruct) || !parse_block()) return false;
    finish(e);
    return true;
  }
  // BlockExpr = (`unsafe` | `const` | `async` `move`? | `try`)? Block
  if ((w == "unsafe" || w == "const" || (w == "try" && at_least_2018())) &&
      brace_next) {
    set_flag(e, w == "unsafe" ? kUnsafe : w == "const" ? kConst : kTry);
    bump();
    return parse_block_expr(e);
  }
  if (w == "async" && at_least_2018()) {
    if (brace_next) {
      set_flag(e, kAsync);
      bump();
      return parse_block_expr(e);
    }
    // `async move` opens either a block or a closure, so the token after `move` must be seen
    // before anything is consumed. Without a brace there, parse_closure reads both words itself.
    if (n && n->is_ident("move") && peek(2) &&
        peek(2)->is_open(Delimiter::Brace)) {
      set_flag(e, kAsync | kMove);
      bump();
      bump();
      return parse_block_expr(e);
    }
    return parse_closure(e, r);
  }
  if (w == "move" || w == "static") return parse_closure(e, r);
  if (w == "return" || w == "break" || w == "continue" || w == "yield" ||
      w == "become") {
    return parse_jump(e, r);
  }
  if (w == "let") {
    // A `let` is an expression only where the caller grants it through kAllowLet. Callers that
    // drop the flag, as the prefix operators and closure bodies do, make it an error here.
    if (!(r& restrict ::kAllowLet)) {
      return fail_here("expected expression, found `let` statement");
    }
    return parse_let_expr(e);
  }
  // UnderscoreExpr = `_`
  if (w == "_") {
    set_kind(e, NodeKind::UnderscoreExpr);
    bump();
    finish(e);
    return true;
  }
  // `try!(...)` and `try::f()`: edition 2015's `try` (at_path_start()
  // takes it); a try block was read above.
  if (at_path_start()) return parse_path_expr(r, e);
  std::string m = "expected expression, found keyword `";
  m += w;
  m += '`';
  return fail_here(m);
}

// PathExpr = Path     MacroExpr = MacroCall
// StructExpr = Path `{` RecordExprField,* `}`
bool Parser::parse_path_expr(unsigned r, NodeId e) {
  set_kind(e, NodeKind::PathExpr);
  // The table's size before parsing is the id of the next node to be added, which is the path's
  // own. This relies on parse_path opening that node before any other.
  NodeId path_mark = static_cast<NodeId>(tree_.nodes().size());
  if (!parse_path(PathStyle::Expr)) return false;
  NodeId path = path_mark;
  // The `!` makes a macro call only with a visible delimiter behind it. Excluding `!=` keeps `a !=
  // (b)` a comparison.
  if (at_punct('!') && !at_op("!=") && peek(1) && peek(1)->is_open() &&
      peek(1)->delimiter != Delimiter::None) {
    set_kind(e, NodeKind::MacroExpr);
    // The call wraps the finished path inside `e`, giving MacroExpr, then MacroCall, then the
    // path.
    NodeId call = precede(path, NodeKind::MacroCall);
    bump();
    bump_token_trees();
    finish(call);
  } else if (at_group(Delimiter::Brace) && !(r& restrict ::kNoStruct)) {
    set_kind(e, NodeKind::StructExpr);
    if (!parse_struct_fields()) return false;
  }
  finish(e);
  return true;
}

// RecordExprField = Attr* ((Name | Literal) `:` Expr | Name)  |  `..` Expr?
bool Parser::parse_struct_fields() {
  enter_group();
  while (!eof()) {
    NodeId f = start(NodeKind::RecordExprField);
    if (!parse_outer_attrs()) return false;
    if (at_op("..") && !at_op("..=")) {
      cur_.advance_op("..");
      // The base may be left out, as in `S { .. }`. Either way the loop ends here, since no field
      // may follow the base.
      if (!eof() && !parse_expr()) return false;
      finish(f);
      break;
    }
    Cursor c = cur_;
    c.advance();
    // Tuple structs name their fields by number, as in `S { 0: x }`. The colon is checked on a
    // copy of the cursor before the literal is taken.
    if (at_literal() && c.is_punct(':')) {
      NodeId lit = start(NodeKind::Literal);
      bump();
      finish(lit);
    } else if (!expect_name()) {
      return false;
    }
    // A name with no colon is the shorthand `S { x }`, whose field node simply has no expression.
    // Testing for `::` keeps a path separator from being read as the colon.
    if (at_punct(':') && !at_op("::")) {
      bump();
      if (!parse_expr()) return false;
    }
    finish(f);
    if (eof()) break;
    if (!expect_op(",")) return false;
  }
  return leave_group();
}

// ParenExpr = `(` Expr `)`     TupleExpr = `(` (Expr `,`)* Expr? `)`
bool Parser::parse_paren_expr(NodeId e) {
  // TupleExpr is the starting assumption because it holds for all but one shape. `()` has a count
  // of 0 and `(a,)` a trailing comma, so both stay tuples; only `(a)` becomes a ParenExpr below.
  set_kind(e, NodeKind::TupleExpr);
  enter_group();
  int count = 0;
  bool trailing = false;
  while (!eof()) {
    if (!parse_expr()) return false;
    ++count;
    trailing = false;
    if (eof()) break;
    if (!expect_op(",")) return false;
    trailing = true;
  }
  if (!leave_group()) return false;
  if (count == 1 && !trailing) set_kind(e, NodeKind::ParenExpr);
  finish(e);
  return true;
}

// ArrayExpr = `[` (Expr `,`)* Expr? `]`  |  `[` Expr `;` Expr `]`
bool Parser::parse_array_expr(NodeId e) {
  set_kind(e, NodeKind::ArrayExpr);
  enter_group();
  if (!eof()) {
    if (!parse_expr()) return false;
    // Only the first element can be followed by `;`, which makes the repeat form `[x; n]`.
    // Otherwise the list goes on with commas, and the test after each comma allows a trailing one,
    // as in `[a, b,]`.
    if (eat_punct(';')) {
      if (!parse_expr()) return false;
    } else {
      while (!eof()) {
        if (!expect_op(",")) return false;
        if (eof()) break;
        if (!parse_expr()) return false;
      }
    }
  }
  if (!leave_group()) return false;
  finish(e);
  return true;
}

// ClosureExpr = ForLifetimes? `static`? `async`? `move`? ClosureParams
//               (RetType BlockExpr | Expr)
// ClosureParams = `||` | `|` (Attr* PatNoTopAlt (`:` Type)?),* `|`
bool Parser::parse_closure(NodeId e, unsigned r) {
  // The optional words are tried in one fixed order, so `static async move |x|` is accepted and
  // `move async |x|` fails at the missing `|`.
  set_kind(e, NodeKind::ClosureExpr);
  if (at_kw("for") && !parse_for_lifetimes()) return false;
  if (eat_kw("static")) set_flag(e, kStatic);
  if (eat_kw("async")) set_flag(e, kAsync);
  if (eat_kw("move")) set_flag(e, kMove);
  NodeId params = start(NodeKind::ClosureParams);
  // An empty parameter list arrives as two joined bars and must be taken as one operator. The
  // branch below handles separate bars and ends each parameter at a `|` or a comma.
  if (at_op("||")) {
    cur_.advance_op("||");
  } else {
    if (!at_punct('|')) return fail_here("expected `|`");
    bump();
    while (!at_punct('|')) {
      if (eof()) return fail_here("expected `|`");
      NodeId p = start(NodeKind::Param);
      // A pattern with a top-level `|` cannot be allowed here, because that bar closes the
      // parameter list.
      if (!parse_outer_attrs() || !parse_pat_no_top_alt()) return false;
      if (at_punct(':') && !at_op("::")) {
        bump();
        if (!parse_type(false)) return false;
      }
      finish(p);
      if (at_punct('|')) break;
      if (!expect_op(",")) return false;
    }
    bump();
  }
  finish(params);
  if (at_op("->")) {
    if (!parse_ret_type_opt(false)) return false;
    // After a return type the body must be a block. Without one, any expression serves as the
    // body.
    if (!at_group(Delimiter::Brace)) return fail_here("expected `{`");
    NodeId body = start(NodeKind::BlockExpr);
    if (!parse_block_expr(body)) return false;
  } else if (!parse_expr(r & ~restrict ::kAllowLet)) {
    return false;
  }
  finish(e);
  return true;
}

// IfExpr = `if` Cond Block (`else` (IfExpr | BlockExpr))?
// An `else if` chain is read in one loop, one nesting level for the whole
// chain; its IfExpr nodes still nest as the grammar has them, each closed
// at the end of the chain.
bool Parser::parse_if(NodeId e) {
  Nest nest(*this);
  if (!nest.add()) return false;
  Chain chain(*this);
  std::vector<NodeId> links{e};
  set_kind(e, NodeKind::IfExpr);
  while (true) {
    bump();  // `if`
    if (!parse_cond() || !parse_block()) return false;
    if (!eat_kw("else")) break;
    if (at_kw("if")) {
      if (!chain.add()) return false;
      // The new IfExpr is opened while the earlier ones are still open, so it becomes the child of
      // the one before. `continue` returns to the step that takes its `if`.
      links.push_back(start(NodeKind::IfExpr));
      continue;
    }
    if (!at_group(Delimiter::Brace)) return fail_here("expected `{` or `if`");
    if (!parse_block_expr(start(NodeKind::BlockExpr))) return false;
    break;
  }
  // Nodes must close innermost first. For `if a {} else if b {} else {}` the link for `b` is
  // finished before `e`, so both end after the last block.
  for (size_t i = links.size(); i-- > 0;) finish(links[i]);
  return true;
}

}  // namespace ferrow::parsing
