// Expressions and statements: precedence and associativity, the
// struct-literal and statement-expression rules, postfix forms, closures,
// let chains and let-else, and their errors.
#include <gtest/gtest.h>

#include "parser_test_util.h"

namespace ferrow {
namespace {

using testing_util::error_text;
using testing_util::lex_source;
using testing_util::sexpr;

// Parses `text` as one expression: its sexpr, or the error and position.
std::string expr(std::string_view text) {
  auto s = lex_source(text);
  if (!s->lexed) return "lex error";
  Result<SyntaxTree> tree = parse_expr(s->tokens);
  if (!tree) return error_text(*s, tree.error());
  // Checked before the dump is compared: an empty string means the tree is sound, and any other
  // answer becomes the returned text and fails the case.
  std::string bad = testing_util::check_invariants(*tree);
  if (!bad.empty()) return "invariant: " + bad;
  NodeRef root = tree->root();
  // Token ranges are half-open, so a root over all n tokens runs from 0 to n. A root that stopped
  // short could still print a plausible expression, which the dump alone would not show.
  if (root.first_token() != 0 || root.end_token() != s->tokens.size()) {
    return "root does not cover the input";
  }
  return sexpr(root);
}

// Parses `text` as a block's contents: the sexpr of each statement.
std::string stmts(std::string_view text) {
  // The text is what would stand between the braces of a block, without the braces themselves.
  auto s = lex_source(text);
  if (!s->lexed) return "lex error";
  Result<SyntaxTree> tree = parse_block_contents(s->tokens);
  if (!tree) return error_text(*s, tree.error());
  std::string bad = testing_util::check_invariants(*tree);
  if (!bad.empty()) return "invariant: " + bad;
  std::string out;
  // Each child of the root is one statement, and the separator shows where one ended: `;;` gives
  // `EmptyStmt; EmptyStmt`.
  for (NodeRef st : tree->root().children()) {
    if (!out.empty()) out += "; ";
    out += sexpr(st);
  }
  return out;
}

struct Case {
  const char* input;
  const char* expected;
};

// `sexpr` writes a binary expression as `(op left right)` and a prefix one as `(op operand)`, so
// the brackets show the grouping. `a - b - c` gives `(- (- a b) c)`, left to right, while `a = b =
// c` gives `(= a (= b c))`, right to left.
TEST(ParserExpr, PrecedenceAndAssociativity) {
  // Unlike in C, `&`, `^` and `|` bind tighter than comparisons: `a & b == c` is `(== (& a b) c)`.
  // A cast ranks between the prefix operators and `*`, so `-x as u8` casts `(- x)`. Comparisons do
  // not associate, and the error stands at the second operator, column 7 in `a < b < c`.
  const Case cases[] = {
      {"a + b * c", "(+ a (* b c))"},
      {"a * b + c", "(+ (* a b) c)"},
      {"a - b - c", "(- (- a b) c)"},
      {"a / b % c", "(% (/ a b) c)"},
      {"a = b = c", "(= a (= b c))"},
      {"a += b + c", "(+= a (+ b c))"},
      {"a <<= b >> c", "(<<= a (>> b c))"},
      {"a || b && c", "(|| a (&& b c))"},
      {"a && b || c && d", "(|| (&& a b) (&& c d))"},
      {"a == b && c < d", "(&& (== a b) (< c d))"},
      {"a | b ^ c & d", "(| a (^ b (& c d)))"},
      {"a & b == c", "(== (& a b) c)"},
      {"a << b + c", "(<< a (+ b c))"},
      {"a >= b != c", "error: comparison operators cannot be chained @1:8"},
      {"a < b < c", "error: comparison operators cannot be chained @1:7"},
      {"-a * b", "(* (- a) b)"},
      {"!a.b()", "(! MethodCallExpr(a b ArgList))"},
      {"-x as u8", "(as (- x) u8)"},
      {"x as u8 + y", "(+ (as x u8) y)"},
      {"x as u8 as i32", "(as (as x u8) i32)"},
      {"x as usize > y", "(> (as x usize) y)"},
      {"x as Vec<u8>", "(as x Vec < u8 >)"},
      {"&mut *x", "(&mut (* x))"},
      {"&&x", "(& (& x))"},
      {"&raw const x", "(&rawconst x)"},
      {"*a.b", "(* FieldExpr(a b))"},
      {"a + b as c * d", "(+ a (* (as b c) d))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expr(c.input), c.expected) << c.input;
  }
}

// `y` is read as the first generic argument of `u8`, and the input runs out where `,` or `>`
// should follow. An error at the end of the whole input is reported at 1:1.
TEST(ParserExpr, CastFollowedByLessThanIsGenericArguments) {
  // As in rustc, `<` after a cast's type opens generic arguments.
  EXPECT_EQ(expr("x as u8 < y"),
            "error: unexpected end of input, expected `,` or `>` @1:1");
  // The closing parenthesis ends the type, so `<` is a comparison again.
  EXPECT_EQ(expr("(x as u8) < y"), "(< ParenExpr((as x u8)) y)");
}

// A range binds looser than `||` but tighter than `=`: `a..b || c` takes `b || c` as its end, and
// `a = b..c` assigns the range. Ranges do not chain, so in `a..b..c` the second `..`, at column 5,
// is left over. `..=` needs an end; `..` does not.
TEST(ParserExpr, Ranges) {
  const Case cases[] = {
      {"a..b", "(.. a b)"},
      {"a..", "(.. a)"},
      {"..b", "(.. b)"},
      {"..", "(..)"},
      {"a..=b", "(..= a b)"},
      {"..=b", "(..= b)"},
      {"a = b..c", "(= a (.. b c))"},
      {"a..b || c", "(.. a (|| b c))"},
      {"a + 1..b * 2", "(.. (+ a 1) (* b 2))"},
      {"a..b..c", "error: unexpected token @1:5"},
      {"&*..x.y()", "(& (* (.. MethodCallExpr(x y ArgList))))"},
      {"..=", "error: unexpected end of input, expected expression @1:1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expr(c.input), c.expected) << c.input;
  }
}

TEST(ParserExpr, PostfixForms) {
  const Case cases[] = {
      {"x.0.1", "FieldExpr(x 0.1)"},
      {"x.0 .1", "FieldExpr(FieldExpr(x 0) 1)"},
      {"x.a.b", "FieldExpr(FieldExpr(x a) b)"},
      {"f(a)(b)[c]",
       "IndexExpr(CallExpr(CallExpr(f ArgList(a)) ArgList(b)) c)"},
      {"x?.y.await?", "TryExpr(AwaitExpr(FieldExpr(TryExpr(x) y)))"},
      {"x.collect::<Vec<_>>()",
       "MethodCallExpr(x collect GenericArgList(TypeArg(PathType(Path("
       "PathSegment(Vec GenericArgList(TypeArg(InferType))))))) ArgList)"},
      {"Vec::<u8>::new()",
       "CallExpr(PathExpr(Path(PathSegment(Vec GenericArgList(TypeArg("
       "PathType(Path(PathSegment(u8)))))) PathSegment(new))) ArgList)"},
      {"<T as Tr>::f()",
       "CallExpr(PathExpr(Path(QSelf(PathType(Path(PathSegment(T))) "
       "Path(PathSegment(Tr))) PathSegment(f))) ArgList)"},
      {"x.f::<u8>", "error: unexpected end of input, expected `(` @1:1"},
      {"x.self.0", "FieldExpr(FieldExpr(x self) 0)"},
      {"f::(u8)",
       "PathExpr(Path(PathSegment(f ParenArgs(PathType(Path(PathSegment(u8)))))))"},
      {"m!(a, b) + 1",
       "(+ MacroExpr(MacroCall(Path(PathSegment(m)) TokenTrees)) 1)"},
      {"S { a: 1, b, ..base }",
       "StructExpr(Path(PathSegment(S)) RecordExprField(a 1) "
       "RecordExprField(b) RecordExprField(base))"},
      {"S { 0: x }", "StructExpr(Path(PathSegment(S)) RecordExprField(0 x))"},
      {"[0; N]", "ArrayExpr(0 N)"},
      {"[a, b,]", "ArrayExpr(a b)"},
      {"(a,)", "TupleExpr(a)"},
      {"(a)", "ParenExpr(a)"},
      {"()", "TupleExpr"},
      {"(a b)", "error: expected `,` @1:4"},
      {"(a, _) = t", "(= TupleExpr(a UnderscoreExpr) t)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expr(c.input), c.expected) << c.input;
  }
}

// `||` depends on where it stands: at the start of an operand it is an empty parameter list, after
// one it is logical or. A closure with a return type needs a block as its body, so `|x: u8| -> u8
// x` fails at the last `x`. `move` and `async` leave no mark in the dump.
TEST(ParserExpr, Closures) {
  const Case cases[] = {
      {"|x| x + 1", "ClosureExpr(ClosureParams(Param(IdentPat(x))) (+ x 1))"},
      {"|| 1", "ClosureExpr(ClosureParams 1)"},
      {"move |a, b| a",
       "ClosureExpr(ClosureParams(Param(IdentPat(a)) Param(IdentPat(b))) a)"},
      {"|x: u8| -> u8 { x }",
       "ClosureExpr(ClosureParams(Param(IdentPat(x) PathType(Path(PathSegment(u8))))) "
       "RetType(PathType(Path(PathSegment(u8)))) BlockExpr(Block(ExprStmt(x))))"},
      {"|x: u8| -> u8 x", "error: expected `{` @1:15"},
      {"async move |x| x", "ClosureExpr(ClosureParams(Param(IdentPat(x))) x)"},
      {"for<'a> |x: &'a u8| *x",
       "ClosureExpr(ForLifetimes(LifetimeParam(Lifetime(a))) "
       "ClosureParams(Param(IdentPat(x) RefType(Lifetime(a) "
       "PathType(Path(PathSegment(u8)))))) (* x))"},
      {"|(a, b)| a",
       "ClosureExpr(ClosureParams(Param(TuplePat(IdentPat(a) IdentPat(b)))) a)"},
      {"a || b", "(|| a b)"},
      {"f(|x| x, y)",
       "CallExpr(f ArgList(ClosureExpr(ClosureParams(Param(IdentPat(x))) x) y))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expr(c.input), c.expected) << c.input;
  }
}

// In the head of `if`, `while`, `for` and `match`, a `{` after a path opens the body; parentheses
// and call arguments lift that rule. In `match S { a: 1 } {}` the first brace therefore opens the
// arms, `a` is a pattern, and the `:` at column 12 stands where `=>` should.
TEST(ParserExpr, NoStructLiteralInConditions) {
  const Case cases[] = {
      {"if x == S {}", "IfExpr((== x S) Block)"},
      {"if x == (S {}) {}",
       "IfExpr((== x ParenExpr(StructExpr(Path(PathSegment(S))))) Block)"},
      {"while S {}", "WhileExpr(S Block)"},
      {"for x in S {}", "ForExpr(IdentPat(x) S Block)"},
      {"for i in 0.. {}", "ForExpr(IdentPat(i) (.. 0) Block)"},
      {"match S {}", "MatchExpr(S)"},
      {"match S { a: 1 } {}", "error: expected `=>` @1:12"},
      {"if f(S {}) {}",
       "IfExpr(CallExpr(f ArgList(StructExpr(Path(PathSegment(S))))) Block)"},
      {"x == S {}", "(== x StructExpr(Path(PathSegment(S))))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expr(c.input), c.expected) << c.input;
  }
}

// The value of a `let` condition stops before `&&`, so in `if let Some(x) = a && b` the `let` is
// the left operand and `b` the right one. A match arm with a block body needs no comma, but `_ =>
// a b` does, and the error points at `b`, column 18.
TEST(ParserExpr, LetChainsAndControlFlow) {
  const Case cases[] = {
      {"if let Some(x) = a && b {}",
       "IfExpr((&& LetExpr(TupleStructPat(Path(PathSegment(Some)) IdentPat(x)) a) b) Block)"},
      {"while let A | B = x {}",
       "WhileExpr(LetExpr(OrPat(IdentPat(A) IdentPat(B)) x) Block)"},
      {"if a {} else if b {} else {}",
       "IfExpr(a Block IfExpr(b Block BlockExpr(Block)))"},
      {"'a: loop { break 'a 1; }",
       "LoopExpr(Label(Lifetime(a)) Block(ExprStmt(BreakExpr(Lifetime(a) 1))))"},
      {"'b: { continue 'b }",
       "BlockExpr(Label(Lifetime(b)) Block(ExprStmt(ContinueExpr(Lifetime(b)))))"},
      {"match x { 1 | 2 if y => {} _ => z, }",
       "MatchExpr(x MatchArm(OrPat(LiteralPat(1) LiteralPat(2)) y BlockExpr(Block)) "
       "MatchArm(WildcardPat z))"},
      {"match x { _ => a b }", "error: expected `,` @1:18"},
      {"let x = 1", "error: expected expression, found `let` statement @1:1"},
      {"return", "ReturnExpr"},
      {"async move { 1 }", "BlockExpr(Block(ExprStmt(1)))"},
      {"unsafe { f() }", "BlockExpr(Block(ExprStmt(CallExpr(f ArgList))))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expr(c.input), c.expected) << c.input;
  }
}

// A macro call in braces ends its own statement, so `m! {}` needs no `;`, while `m!(a) m!(b)`
// fails at the second `m`. `union` and `const` start an item only where the next tokens fit one:
// `union.x` reads a name, and `const { 1 }` a block.
TEST(ParserStmt, StatementExpressionRules) {
  // A binary expression or path that carries an attribute is dumped by its kind and not in the
  // short form, which is why `BinaryExpr(Attr(Path(PathSegment(a))) x (+ y 1))` shows no `=`.
  const Case cases[] = {
      // A block-like expression ends the statement: `- 1` starts a new one.
      {"{ 1 } - 1", "ExprStmt(BlockExpr(Block(ExprStmt(1)))); ExprStmt((- 1))"},
      {"if a { b } else { c } (d)",
       "ExprStmt(IfExpr(a Block(ExprStmt(b)) BlockExpr(Block(ExprStmt(c))))); "
       "ExprStmt(ParenExpr(d))"},
      // ... but `.method()` and `?` continue it, and then operators too.
      {"match x {}.foo() + 1",
       "ExprStmt((+ MethodCallExpr(MatchExpr(x) foo ArgList) 1))"},
      {"unsafe { f() }?;",
       "ExprStmt(TryExpr(BlockExpr(Block(ExprStmt(CallExpr(f ArgList))))))"},
      {"x y", "error: expected `;` @1:3"},
      {"x; y", "ExprStmt(x); ExprStmt(y)"},
      {"let x = 1; x", "LetStmt(IdentPat(x) 1); ExprStmt(x)"},
      {";;", "EmptyStmt; EmptyStmt"},
      {"println!(\"{}\", x); m! {} m![];",
       "MacroStmt(MacroCall(Path(PathSegment(println)) TokenTrees)); "
       "MacroStmt(MacroCall(Path(PathSegment(m)) TokenTrees)); "
       "MacroStmt(MacroCall(Path(PathSegment(m)) TokenTrees))"},
      {"m!(a).b();",
       "ExprStmt(MethodCallExpr(MacroExpr(MacroCall(Path(PathSegment(m)) TokenTrees)) b ArgList))"},
      {"m!(a) m!(b)", "error: expected `;` @1:7"},
      {"fn inner() {} #[derive(Debug)] pub struct S; struct T {};",
       "Fn(Signature(inner ParamList) Block); "
       "Struct(Attr(Path(PathSegment(derive)) TokenTrees) Visibility S); "
       "Struct(T); EmptyStmt"},
      // Outer attributes at the head of an expression statement belong to
      // its whole expression (as in syn); elsewhere, and inside a group,
      // to the operand they precede.
      {"#[cfg(x)] f();",
       "ExprStmt(CallExpr(Attr(Path(PathSegment(cfg)) TokenTrees) f ArgList))"},
      {"#[a] #[b] x.f().g()",
       "ExprStmt(MethodCallExpr(Attr(Path(PathSegment(a))) Attr(Path(PathSegment(b))) "
       "MethodCallExpr(x f ArgList) g ArgList))"},
      {"#[a] x = y + 1;",
       "ExprStmt(BinaryExpr(Attr(Path(PathSegment(a))) x (+ y 1)))"},
      {"#[a] -x.f();",
       "ExprStmt((- Attr(Path(PathSegment(a))) MethodCallExpr(x f ArgList)))"},
      {"#[a] match x {}.f() + 1;",
       "ExprStmt(BinaryExpr(Attr(Path(PathSegment(a))) MethodCallExpr(MatchExpr(x) f ArgList) 1))"},
      {"#[a] async move {}",
       "ExprStmt(BlockExpr(Attr(Path(PathSegment(a))) Block))"},
      {"(#[a] x).f();",
       "ExprStmt(MethodCallExpr(ParenExpr(PathExpr(Attr(Path(PathSegment(a))) "
       "Path(PathSegment(x)))) f ArgList))"},
      {"let y = #[a] x.f();",
       "LetStmt(IdentPat(y) MethodCallExpr(PathExpr(Attr(Path(PathSegment(a))) "
       "Path(PathSegment(x))) f ArgList))"},
      {"match x { _ => #[a] y.f() }",
       "ExprStmt(MatchExpr(x MatchArm(WildcardPat MethodCallExpr(PathExpr("
       "Attr(Path(PathSegment(a))) Path(PathSegment(y))) f ArgList))))"},
      {"unsafe fn g() {} const C: u8 = 1; const { 1 }",
       "Fn(Signature(g ParamList) Block); Const(C PathType(Path(PathSegment(u8))) 1); "
       "ExprStmt(BlockExpr(Block(ExprStmt(1))))"},
      {"union.x; union U { a: u8 }",
       "ExprStmt(FieldExpr(union x)); Union(U Field(a PathType(Path(PathSegment(u8)))))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stmts(c.input), c.expected) << c.input;
  }
}

// An initialiser that ends in `}` cannot be followed by `else`, which could be taken for the
// `else` of an `if`. The error stands at that `else`: column 27 after the `if`, 14 after `S {}`.
// The leading `|` of a pattern leaves no node, so `| A | B` is an `OrPat` of two.
TEST(ParserStmt, LetElse) {
  const Case cases[] = {
      {"let Some(x) = y else { return };",
       "LetStmt(TupleStructPat(Path(PathSegment(Some)) IdentPat(x)) y "
       "LetElse(Block(ExprStmt(ReturnExpr))))"},
      {"let x: u8 = f() else { panic!() };",
       "LetStmt(IdentPat(x) PathType(Path(PathSegment(u8))) CallExpr(f ArgList) "
       "LetElse(Block(MacroStmt(MacroCall(Path(PathSegment(panic)) TokenTrees)))))"},
      {"let x = if a {b} else {c} else {return};",
       "error: right curly brace `}` before `else` in a `let...else` statement "
       "not allowed @1:27"},
      {"let x = S {} else { return };",
       "error: right curly brace `}` before `else` in a `let...else` statement "
       "not allowed @1:14"},
      {"let x = 1", "error: unexpected end of input, expected `;` @1:1"},
      {"let | A | B = x;", "LetStmt(OrPat(IdentPat(A) IdentPat(B)) x)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stmts(c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace ferrow
