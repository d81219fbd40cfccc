// Items, signatures, types and patterns: what must parse (with the shape
// the tree takes where it matters), what must fail and where, invisible
// groups built by hand, and the nesting limit.
#include <gtest/gtest.h>

#include "parser_test_util.h"
#include "syntax/walk.h"

namespace ferrow {
namespace {

using testing_util::check_invariants;
using testing_util::error_text;
using testing_util::lex_source;
using testing_util::Source;

// `entry` is any callable from a token stream to a `Result<SyntaxTree>`, so one body serves
// several entry points. With `dump` false a good tree gives `ok`, and the invariants are checked
// either way. `dump_tree` prints identifiers as `Name`, so the tables test shape and not spelling.
template <class Entry>
std::string run(std::string_view text, Entry entry, bool dump = true) {
  auto s = lex_source(text);
  if (!s->lexed) return "lex error";
  Result<SyntaxTree> tree = entry(s->tokens);
  if (!tree) return error_text(*s, tree.error());
  std::string bad = check_invariants(*tree);
  if (!bad.empty()) return "invariant: " + bad;
  return dump ? dump_tree(tree->root()) : "ok";
}

std::string type(std::string_view text) {
  return run(text, [](const TokenStream& ts) { return parse_type(ts); });
}
// No edition is passed, so `parse_file` reads the text by its default, 2021, in which `try` is a
// keyword.
std::string file(std::string_view text, bool dump = true) {
  return run(
      text, [](const TokenStream& ts) { return parse_file(ts); }, dump);
}
std::string fn(std::string_view text, bool dump = true) {
  return run(
      text, [](const TokenStream& ts) { return parse_fn_item(ts); }, dump);
}
// The pattern of the single arm of `match x { PAT => {} }`.
std::string pat(std::string_view text) {
  // The prefix is ten characters long, so error columns are shifted by ten: in `(a b)` the `b` is
  // the fourth character and is reported at column 14.
  std::string src = "match x { " + std::string(text) + " => {} }";
  auto s = lex_source(src);
  Result<SyntaxTree> tree = parse_expr(s->tokens);
  if (!tree) return error_text(*s, tree.error());
  NodeRef arm = tree->root().child(NodeKind::MatchArm);
  return dump_tree(arm.child_pat());
}

struct Case {
  const char* input;
  const char* expected;
};

// `mut`, `const`, `unsafe` and the `?` of `?Sized` are not in the dump, so these rows prove that
// they are accepted, not that they are recorded. Generic arguments written as a literal, a negated
// literal or a braced block become a `ConstArg`.
TEST(ParserType, EveryKind) {
  // `&dyn A + B` fails at the `+`, column 8: behind `&` a trait object without parentheses takes
  // one bound, and the rest is left over. `Item: Display` and `Out<'a> = u8` share the kind
  // `AssocTypeArg` and differ in what follows the name. `(T)` is only parenthesised, while the
  // comma makes `(u8,)` a tuple.
  const Case cases[] = {
      {"Vec<u8>",
       "PathType(Path(PathSegment(Name GenericArgList(TypeArg(PathType(Path(PathSegment(Name))))))))"},
      {"&'a mut T",
       "RefType(Lifetime(Name) PathType(Path(PathSegment(Name))))"},
      {"*const u8", "PtrType(PathType(Path(PathSegment(Name))))"},
      {"[u8; 4]", "ArrayType(PathType(Path(PathSegment(Name))) LiteralExpr)"},
      {"[T; N * 2]",
       "ArrayType(PathType(Path(PathSegment(Name))) BinaryExpr(PathExpr(Path(PathSegment(Name))) LiteralExpr))"},
      {"[T]", "SliceType(PathType(Path(PathSegment(Name))))"},
      {"(u8,)", "TupleType(PathType(Path(PathSegment(Name))))"},
      {"()", "TupleType"},
      {"(T)", "ParenType(PathType(Path(PathSegment(Name))))"},
      {"!", "NeverType"},
      {"_", "InferType"},
      {"fn(u8) -> u8",
       "FnPtrType(ParamList(Param(PathType(Path(PathSegment(Name))))) RetType(PathType(Path(PathSegment(Name)))))"},
      {"for<'a> fn(x: &'a u8)",
       "FnPtrType(ForLifetimes(LifetimeParam(Lifetime(Name))) ParamList(Param(IdentPat(Name) RefType(Lifetime(Name) PathType(Path(PathSegment(Name)))))))"},
      {"unsafe extern \"C\" fn(*const u8, ...)",
       "FnPtrType(Abi(Literal) ParamList(Param(PtrType(PathType(Path(PathSegment(Name))))) Variadic))"},
      {"impl Iterator<Item = u8> + Send",
       "ImplTraitType(TypeBoundList(TypeBound(Path(PathSegment(Name GenericArgList(AssocTypeArg(Name PathType(Path(PathSegment(Name)))))))) TypeBound(Path(PathSegment(Name)))))"},
      {"impl Sized + use<'a, T>",
       "ImplTraitType(TypeBoundList(TypeBound(Path(PathSegment(Name))) TypeBound(Lifetime(Name) Name)))"},
      {"dyn Fn(u8) -> u8 + Send + 'static",
       "DynTraitType(TypeBoundList(TypeBound(Path(PathSegment(Name ParenArgs(PathType(Path(PathSegment(Name))) RetType(PathType(Path(PathSegment(Name)))))))) TypeBound(Path(PathSegment(Name))) TypeBound(Lifetime(Name))))"},
      {"dyn for<'a> Fn(&'a u8)",
       "DynTraitType(TypeBoundList(TypeBound(ForLifetimes(LifetimeParam(Lifetime(Name))) Path(PathSegment(Name ParenArgs(RefType(Lifetime(Name) PathType(Path(PathSegment(Name))))))))))"},
      {"Box<dyn Error + ?Sized>",
       "PathType(Path(PathSegment(Name GenericArgList(TypeArg(DynTraitType(TypeBoundList(TypeBound(Path(PathSegment(Name))) TypeBound(Path(PathSegment(Name))))))))))"},
      {"<T as Trait>::X",
       "PathType(Path(QSelf(PathType(Path(PathSegment(Name))) Path(PathSegment(Name))) PathSegment(Name)))"},
      {"<T>::X",
       "PathType(Path(QSelf(PathType(Path(PathSegment(Name)))) PathSegment(Name)))"},
      {"I::Item<'a>",
       "PathType(Path(PathSegment(Name) PathSegment(Name GenericArgList(LifetimeArg(Lifetime(Name))))))"},
      {"Iter<Item: Display, Out<'a> = u8>",
       "PathType(Path(PathSegment(Name GenericArgList(AssocTypeArg(Name TypeBoundList(TypeBound(Path(PathSegment(Name))))) AssocTypeArg(Name GenericArgList(LifetimeArg(Lifetime(Name))) PathType(Path(PathSegment(Name))))))))"},
      {"A<1, {N}, -1, true>",
       "PathType(Path(PathSegment(Name GenericArgList(ConstArg(LiteralExpr) ConstArg(BlockExpr(Block(ExprStmt(PathExpr(Path(PathSegment(Name))))))) ConstArg(UnaryExpr(LiteralExpr)) ConstArg(LiteralExpr)))))"},
      {"m!(u8)", "MacroType(MacroCall(Path(PathSegment(Name)) TokenTrees))"},
      {"&dyn A + B", "error: unexpected token @1:8"},
      {"Vec<u8", "error: unexpected end of input, expected `,` or `>` @1:1"},
      {"*u8", "error: expected `mut` or `const` @1:2"},
      {"fn", "error: unexpected end of input, expected parentheses @1:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(type(c.input), c.expected) << c.input;
}

// The minus sign is part of the literal here: `-1` is one `LiteralPat`, whereas as a generic
// argument it is a `UnaryExpr`. A bare name is a binding, except at the end of a range, where
// `MIN` is a path. `5..` and `..=b'z'` both print one child, so the dump does not say which end is
// absent.
TEST(ParserPat, EveryKind) {
  // The `..` of a record pattern is a `RecordPatField` without children and has to come last: `S {
  // .., a }` fails at the comma. In tuples and slices `..` is a `RestPat` and may stand in the
  // middle. `(..)` is a tuple even without a comma.
  const Case cases[] = {
      {"_", "WildcardPat"},
      {"ref mut x @ 1..=5",
       "IdentPat(Name RangePat(LiteralPat(Literal) LiteralPat(Literal)))"},
      {"-1..=-1", "RangePat(LiteralPat(Literal) LiteralPat(Literal))"},
      {"5..", "RangePat(LiteralPat(Literal))"},
      {"..=b'z'", "RangePat(LiteralPat(Literal))"},
      {"'a'...'z'", "RangePat(LiteralPat(Literal) LiteralPat(Literal))"},
      {"MIN..=MAX",
       "RangePat(PathPat(Path(PathSegment(Name))) PathPat(Path(PathSegment(Name))))"},
      {"(a, b)", "TuplePat(IdentPat(Name) IdentPat(Name))"},
      {"(a)", "ParenPat(IdentPat(Name))"},
      {"(..)", "TuplePat(RestPat)"},
      {"(a,)", "TuplePat(IdentPat(Name))"},
      {"[first, .., last]", "SlicePat(IdentPat(Name) RestPat IdentPat(Name))"},
      {"[a, rest @ ..]", "SlicePat(IdentPat(Name) IdentPat(Name RestPat))"},
      {"&mut (a, _)", "RefPat(TuplePat(IdentPat(Name) WildcardPat))"},
      {"&&x", "RefPat(RefPat(IdentPat(Name)))"},
      {"Point { x, y: 0, ref z, .. }",
       "RecordPat(Path(PathSegment(Name)) RecordPatField(IdentPat(Name)) RecordPatField(Name LiteralPat(Literal)) RecordPatField(IdentPat(Name)) RecordPatField)"},
      {"S { 0: a }",
       "RecordPat(Path(PathSegment(Name)) RecordPatField(Literal IdentPat(Name)))"},
      {"E::V(..)",
       "TupleStructPat(Path(PathSegment(Name) PathSegment(Name)) RestPat)"},
      {"Some(1 | 2)",
       "TupleStructPat(Path(PathSegment(Name)) OrPat(LiteralPat(Literal) LiteralPat(Literal)))"},
      {"| A | B", "OrPat(IdentPat(Name) IdentPat(Name))"},
      {"<T as Tr>::C",
       "PathPat(Path(QSelf(PathType(Path(PathSegment(Name))) Path(PathSegment(Name))) PathSegment(Name)))"},
      {"m!(x)", "MacroPat(MacroCall(Path(PathSegment(Name)) TokenTrees))"},
      {"const { 1 }", "ConstBlockPat(Block(ExprStmt(LiteralExpr)))"},
      {"box x", "BoxPat(IdentPat(Name))"},
      {"true", "LiteralPat(Literal)"},
      {"S { .., a }", "error: unexpected token @1:17"},
      {"(a b)", "error: expected `,` @1:14"},
  };
  for (const Case& c : cases) EXPECT_EQ(pat(c.input), c.expected) << c.input;
}

// Only the grammar is asked for. `const async` on one function and a free function that ends in
// `;` both pass, though a compiler goes on to reject them, so a stricter parser would fail here.
TEST(ParserItem, FunctionSignaturesParse) {
  // Each must be a whole function item; the tree shape is checked by the
  // invariants, receivers and qualifiers below.
  const char* sources[] = {
      "pub(crate) const async unsafe extern \"C\" fn f() {}",
      "extern fn f() {}",
      "pub(in crate::a) fn f<'a: 'b, 'b, T: ?Sized + Clone = u8, const N: usize = 3>() where for<'c> &'c T: Send, T: {}",
      "fn f(self: Box<Self>) {}",
      "fn f(mut self: Pin<&mut Self>, #[attr] (a, b): (u8, u8), Point { x, .. }: Point, _: u8, &x: &u8, mut n: u8) {}",
      "unsafe extern \"C\" fn f(a: i32, args: ...) {}",
      "fn f() -> impl Iterator<Item = impl Fn(u8) -> u8> + '_ { x }",
      "fn f(x: impl AsRef<str>) -> Result<(), Box<dyn std::error::Error + Send + Sync>> {}",
      "#[inline] #[doc = \"text\"] fn f() { #![allow(unused)] }",
      "fn f() where Self: Sized;",
      "default unsafe fn f() {}",
      "fn r#match(r#type: u8) {}",
  };
  for (const char* src : sources) EXPECT_EQ(fn(src, false), "ok") << src;
}

// The dump has no trace of `&` or `mut`, so `self`, `mut self` and `&self` all print
// `SelfParam(Name)`. The table checks the shape, and the flags are read from one node after it.
TEST(ParserItem, Receivers) {
  const Case cases[] = {
      {"fn f(self) {}", "SelfParam(Name)"},
      {"fn f(mut self) {}", "SelfParam(Name)"},
      {"fn f(&self) {}", "SelfParam(Name)"},
      {"fn f(&'a self) {}", "SelfParam(Lifetime(Name) Name)"},
      {"fn f(&'a mut self) {}", "SelfParam(Lifetime(Name) Name)"},
      {"fn f(self: Box<Self>) {}",
       "SelfParam(Name PathType(Path(PathSegment(Name GenericArgList(TypeArg(PathType(Path(PathSegment(Name)))))))))"},
  };
  for (const Case& c : cases) {
    auto s = lex_source(c.input);
    Result<SyntaxTree> tree = parse_fn_item(s->tokens);
    ASSERT_TRUE(tree) << c.input;
    NodeRef p = tree->root()
                    .child(NodeKind::Signature)
                    .child(NodeKind::ParamList)
                    .first_child();
    EXPECT_EQ(dump_tree(p), c.expected) << c.input;
  }
  auto s = lex_source("fn f(&'a mut self) {}");
  Result<SyntaxTree> tree = parse_fn_item(s->tokens);
  ASSERT_TRUE(tree);
  NodeRef p = tree->root()
                  .child(NodeKind::Signature)
                  .child(NodeKind::ParamList)
                  .first_child();
  EXPECT_TRUE(p.has_flag(node_flags::kRef));
  EXPECT_TRUE(p.has_flag(node_flags::kMut));
  NodeRef sig = tree->root().child(NodeKind::Signature);
  // The counterpart of the check in `FnHeadStopsAtTheBody`, where `async fn` sets this flag;
  // without it, a parser that set the flag on every signature would pass.
  EXPECT_FALSE(sig.has_flag(node_flags::kAsync));
}

// A head covers the outer attributes, the signature, the opening brace and the inner attributes.
// The signature ends earlier, at the `{` itself. The head's end is an index into the same token
// stream, from which a caller can go on to read the body.
TEST(ParserItem, FnHeadStopsAtTheBody) {
  auto s = lex_source("#[a] pub async fn f(x: u8) -> u8 { #![inner] x + 1 }");
  Result<SyntaxTree> tree = parse_fn_head(s->tokens);
  ASSERT_TRUE(tree) << tree.error().message();
  NodeRef head = tree->root();
  EXPECT_EQ(dump_tree(head).substr(0, 6), "FnHead");
  // The outer `#[a]` and the inner `#![inner]` are both children of the head, though the signature
  // and the opening brace stand between them in the source.
  EXPECT_EQ(head.children(NodeKind::Attr).size(), 2u);
  EXPECT_TRUE(head.child(NodeKind::Signature).has_flag(node_flags::kAsync));
  // The body's statements start right after the inner attribute.
  EXPECT_TRUE(s->tokens[head.end_token()].is_ident("x"));
  EXPECT_TRUE(s->tokens[head.child(NodeKind::Signature).end_token()].is_open(
      Delimiter::Brace));
  EXPECT_EQ(
      run("struct S;", [](const TokenStream& ts) { return parse_fn_head(ts); }),
      "error: expected `fn` @1:1");
}

// Each string is a whole file, so one bad item fails its row and the error position tells which.
// The first has inner attributes and no item at all; the last includes `trait A = ;`, with no
// bounds.
TEST(ParserItem, EveryItemKindParses) {
  const char* sources[] = {
      "#![no_std] #![doc = \"x\"]",
      "struct Unit; struct Tuple(pub u8, pub(crate) (u8, u8)) where u8: Copy; struct Named<T> where T: Clone { pub a: T, b: u8, }",
      "enum E { A, B(u8), C { x: u8 } = 3, D = 1 << 2, }",
      "union U { a: u8, b: f32 }",
      "pub unsafe trait T: Send + 'static where Self: Sized { type A: Clone = u8; const C: u8; fn f(&self); async fn g(); fn h() {} }",
      "auto trait Marker {} trait Alias = Send + Sync;",
      "impl<T> !Send for S<T> {} unsafe impl Send for S {} impl<T: X> Tr for S<T> where T: Y { default fn f() {} type A = u8; }",
      "impl const Tr for S {} impl dyn Trait {} impl <T as Tr>::A {}",
      "mod a; mod b { use super::*; } pub(self) mod c {}",
      "use a::b::{c, d as e, f::*, self}; use ::std; use {x, y}; use a as _;",
      "const _: () = (); const C: u8 = 1; static mut S: u8 = 0; static T: &str = \"\";",
      "type A<T> where T: Copy = Vec<T>; type B: Iterator<Item = u8>; type G<'a> = &'a u8 where Self: 'a;",
      "extern crate std; extern crate self as me; extern crate alloc as _;",
      "extern \"C\" { fn f(x: i32, ...) -> i32; static X: u8; } unsafe extern \"C\" { safe fn g(); unsafe static Y: u8; } extern {}",
      "macro_rules! m { () => {} } m! {} m!(); m![]; a::b!{x}",
      "macro m($x:expr) { $x } pub macro n { () => {} }",
      "fn f() { struct Inner; impl Inner { fn g() {} } let _ = 1; }",
      "const impl Tr for S {} const unsafe impl<T> Tr for S {} pub const impl Tr for S {} trait A = ; trait B = where Self: C;",
  };
  for (const char* src : sources) EXPECT_EQ(file(src, false), "ok") << src;
}

// Input can end in two ways. Inside a group the error points at the closing delimiter: in `fn f(x)
// {}` the missing `:` is reported at the `)`, column 7. At the end of the whole stream, as for `fn
// f()`, the position is 1:1.
TEST(ParserItem, ErrorsAndPositions) {
  // `x.0. }` and `x.0u8 }` fail at column 12, where the number starts, because `0.` and `0u8` are
  // single literals that name no field. In `if x == S { a: 1 } {}` the first brace opens the body,
  // and the `:` at column 23 stands where `;` should. The last row must pass: `T:` may have no
  // bounds, and the brace after it opens the body.
  const Case cases[] = {
      {"fn self() {}", "error: expected identifier, found keyword `self` @1:4"},
      {"fn f(x) {}", "error: unexpected end of input, expected `:` @1:7"},
      {"fn f() -> {}", "error: expected type @1:11"},
      {"fn f() { x y }", "error: expected `;` @1:12"},
      {"fn f() { let x = 1 }",
       "error: unexpected end of input, expected `;` @1:20"},
      {"fn f() { a < b > c }",
       "error: comparison operators cannot be chained @1:16"},
      {"fn f() { if x == S { a: 1 } {} }", "error: expected `;` @1:23"},
      {"fn f() { x.0. }", "error: expected identifier or integer @1:12"},
      {"fn f() { x.0u8 }", "error: expected identifier or integer @1:12"},
      {"fn f() {} fn g() {}", "error: unexpected token @1:11"},
      {"fn f()", "error: unexpected end of input, expected `{` or `;` @1:1"},
      {"struct S;", "error: expected `fn` @1:1"},
      {"pub crate fn f() {}", "error: expected `fn` @1:5"},
      {"fn f<T,>(x: T) -> T where T: { (x) }", "ok"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fn(c.input, false), c.expected) << c.input;
  // These go through `parse_file`, which expects one item after another. A stray `;` is an error
  // here, whereas in a block it is an `EmptyStmt`. The errors for inherent impls point at the
  // type, not at the `unsafe` or `!` that causes them.
  const Case file_cases[] = {
      {"struct S {} ;", "error: expected item @1:13"},
      {"struct S { a: u8 b: u8 }", "error: expected `,` @1:18"},
      {"enum E { A B }", "error: expected `,` @1:12"},
      {"impl S { let x = 1; }", "error: expected item @1:10"},
      {"crate fn f() {}", "error: expected item @1:1"},
      {"use a::;", "error: expected one of: identifier, `*`, `{` @1:8"},
      {"use a::fn;", "error: expected identifier, found keyword `fn` @1:8"},
      {"#[cfg cfg(x)] fn f() {}",
       "error: expected one of: `(`, `[`, `{`, `=` @1:7"},
      {"m! name {}", "error: expected one of: `(`, `[`, `{` @1:4"},
      {"impl impl T for S {}", "error: unexpected `impl` keyword @1:6"},
      {"#[let] fn f() {}",
       "error: expected identifier, found keyword `let` @1:3"},
      {"#[unsafe(no_mangle)] fn f() { try; }",
       "error: expected expression, found keyword `try` @1:31"},
      {"impl !S {}", "error: inherent impls cannot be negative @1:7"},
      {"unsafe impl S {}", "error: inherent impls cannot be unsafe @1:13"},
      {"fn f() { box 1; }", "error: `box_syntax` has been removed @1:10"},
  };
  for (const Case& c : file_cases)
    EXPECT_EQ(file(c.input, false), c.expected) << c.input;
}

// parse_path_at stops where the path ends, but a `::` must be followed by a
// segment: a dangling one is an error where it stands.
TEST(ParserPath, PathAtRejectsADanglingSeparator) {
  // The number after `ok` is the index of the first token behind the path. Each `:` is a token of
  // its own, so `Level::INFO` is four tokens and `a::<u8>::b` nine.
  const Case cases[] = {
      {"Level::INFO, x", "ok 4"},
      {"a::<u8>::b = 1", "ok 9"},
      {"Vec<u8> + x", "ok 4"},
      {"Level::", "error: unexpected end of input, expected identifier @1:1"},
      {"Level::, x", "error: expected identifier @1:8"},
      {"Level:: = 1", "error: expected identifier @1:9"},
      {"a::fn", "error: expected identifier, found keyword `fn` @1:4"},
      {"a::b::", "error: unexpected end of input, expected identifier @1:1"},
  };
  for (const Case& c : cases) {
    auto s = lex_source(c.input);
    ASSERT_TRUE(s->lexed);
    // Tokens left behind the path are no error here, whereas `parse_expr` refuses leftovers. The
    // end index therefore has to be compared, as the sign of how much was read.
    Result<SyntaxTree> tree = parse_path_at(Cursor(s->tokens));
    std::string got = tree ? "ok " + std::to_string(tree->root().end_token())
                           : error_text(*s, tree.error());
    EXPECT_EQ(got, c.expected) << c.input;
  }
}

// Edition 2015 code uses `try` as an identifier where no try block can
// start: before `!` (its own macro), before `::`, and as the name of a
// module, a `use` or a `macro_rules!`. Everywhere else it stays the 2021
// keyword.
TEST(ParserItem, TryIsAnIdentifierWhereNoTryBlockCanStart) {
  // `try != 1` needs care: the `!` there belongs to `!=`, so that one character is not enough to
  // see a macro call, and the error has to stand at `try`. `try!(x)` and `r#try!(x)` give the same
  // tree, and `try` before a brace stays a block.
  const Case fn_cases[] = {
      {"fn f() { try!(x); }",
       "Fn(Signature(Name ParamList) Block(MacroStmt(MacroCall(Path(PathSegment(Name)) TokenTrees))))"},
      {"fn f() -> R { try!(s.t(0)).end() }",
       "Fn(Signature(Name ParamList RetType(PathType(Path(PathSegment(Name))))) Block(ExprStmt(MethodCallExpr(MacroExpr(MacroCall(Path(PathSegment(Name)) TokenTrees)) Name ArgList))))"},
      {"fn f() { let r = try!(it.count()); }",
       "Fn(Signature(Name ParamList) Block(LetStmt(IdentPat(Name) MacroExpr(MacroCall(Path(PathSegment(Name)) TokenTrees)))))"},
      {"fn f() { let t = try::replacement(); }",
       "Fn(Signature(Name ParamList) Block(LetStmt(IdentPat(Name) CallExpr(PathExpr(Path(PathSegment(Name) PathSegment(Name))) ArgList))))"},
      {"fn f() { a::try!(x) }",
       "Fn(Signature(Name ParamList) Block(MacroStmt(MacroCall(Path(PathSegment(Name) PathSegment(Name)) TokenTrees))))"},
      {"fn f() { try { x }; }",
       "Fn(Signature(Name ParamList) Block(ExprStmt(BlockExpr(Block(ExprStmt(PathExpr(Path(PathSegment(Name)))))))))"},
      {"fn f() { r#try!(x); }",
       "Fn(Signature(Name ParamList) Block(MacroStmt(MacroCall(Path(PathSegment(Name)) TokenTrees))))"},
      {"fn f() { try; }",
       "error: expected expression, found keyword `try` @1:10"},
      {"fn f() { try != 1; }",
       "error: expected expression, found keyword `try` @1:10"},
      {"fn f() { let try = 1; }",
       "error: expected pattern, found keyword `try` @1:14"},
      {"fn try() {}", "error: expected identifier, found keyword `try` @1:4"},
  };
  for (const Case& c : fn_cases) EXPECT_EQ(fn(c.input), c.expected) << c.input;
  // Modules, imports and `macro_rules!` accept the word as a name, the last inside a function body
  // too. The macro's own name is the extra `Name` in the `MacroCall`, between its path and its
  // token trees.
  const Case file_cases[] = {
      {"macro_rules! try { ($e:expr) => {} }",
       "SourceFile(MacroItem(MacroCall(Path(PathSegment(Name)) Name TokenTrees)))"},
      {"mod try; use try; use try::{a, b};",
       "SourceFile(Module(Name) Use(UseTree(Path(PathSegment(Name)))) Use(UseTree(Path(PathSegment(Name)) UseTree(Path(PathSegment(Name))) UseTree(Path(PathSegment(Name))))))"},
      {"fn f() { macro_rules! try { () => {} } }",
       "SourceFile(Fn(Signature(Name ParamList) Block(MacroItem(MacroCall(Path(PathSegment(Name)) Name TokenTrees)))))"},
      {"struct try;", "error: expected identifier, found keyword `try` @1:8"},
  };
  for (const Case& c : file_cases)
    EXPECT_EQ(file(c.input), c.expected) << c.input;
}

// Token streams with invisible groups, as macro_rules hands over `$e:expr`,
// `$t:ty` and `$p:pat` fragments.
TEST(ParserGroup, InvisibleGroupsAreAtomic) {
  // `open_group` returns a handle that the matching `close_group` takes, and the last number of
  // each call is the token's position. Positions rise by one, so an error's span identifies a
  // single token.
  TokenStream ts;
  // $e * 2   where $e = `a + b`
  size_t g = ts.open_group(Delimiter::None, 1);
  ts.push_ident("a", 2);
  ts.push_punct('+', Spacing::Alone, 3);
  ts.push_ident("b", 4);
  ts.close_group(g, 5);
  ts.push_punct('*', Spacing::Alone, 6);
  ts.push_literal("2", 7);
  Result<SyntaxTree> e = parse_expr(ts);
  ASSERT_TRUE(e) << e.error().message();
  // Without the group the tokens would read `a + b * 2`, that is `(+ a (* b 2))`. The group keeps
  // `a + b` together as one operand and stays in the tree as a `GroupExpr`.
  EXPECT_EQ(testing_util::sexpr(e->root()), "(* GroupExpr((+ a b)) 2)");

  // Vec<$t>  where $t = `&u8`
  TokenStream ty;
  ty.push_ident("Vec", 1);
  ty.push_punct('<', Spacing::Alone, 2);
  size_t h = ty.open_group(Delimiter::None, 3);
  ty.push_punct('&', Spacing::Alone, 4);
  ty.push_ident("u8", 5);
  ty.close_group(h, 6);
  ty.push_punct('>', Spacing::Alone, 7);
  Result<SyntaxTree> t = parse_type(ty);
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(dump_tree(t->root()),
            "PathType(Path(PathSegment(Name GenericArgList(TypeArg(GroupType("
            "RefType(PathType(Path(PathSegment(Name))))))))))");

  // fn f($p: u8) {}   where $p = `(a, b)`; and a group with leftovers.
  TokenStream f;
  // Groups are closed innermost first. The invisible one sits between two pairs of parentheses,
  // the parameter list and the tuple, and stands for the pattern alone, so `:` and the type follow
  // outside it.
  f.push_ident("fn", 1);
  f.push_ident("f", 2);
  size_t params = f.open_group(Delimiter::Paren, 3);
  size_t p = f.open_group(Delimiter::None, 4);
  size_t tup = f.open_group(Delimiter::Paren, 5);
  f.push_ident("a", 6);
  f.push_punct(',', Spacing::Alone, 7);
  f.push_ident("b", 8);
  f.close_group(tup, 9);
  f.close_group(p, 10);
  f.push_punct(':', Spacing::Alone, 11);
  f.push_ident("u8", 12);
  f.close_group(params, 13);
  size_t body = f.open_group(Delimiter::Brace, 14);
  f.close_group(body, 15);
  Result<SyntaxTree> item = parse_fn_item(f);
  ASSERT_TRUE(item) << item.error().message();
  NodeRef param = item->root()
                      .child(NodeKind::Signature)
                      .child(NodeKind::ParamList)
                      .first_child();
  EXPECT_EQ(dump_tree(param),
            "Param(GroupPat(TuplePat(IdentPat(Name) IdentPat(Name))) "
            "PathType(Path(PathSegment(Name))))");

  // $vis fn g() $b   with $vis = `pub(crate)` or nothing, $b = `{ 7 }`.
  for (bool empty_vis : {false, true}) {
    TokenStream v;
    // Even an empty visibility fragment is a group in the stream, and the tree has a `Visibility`
    // node for it, so both rounds expect the same dump.
    size_t vis = v.open_group(Delimiter::None, 1);
    if (!empty_vis) {
      v.push_ident("pub", 2);
      size_t r = v.open_group(Delimiter::Paren, 3);
      v.push_ident("crate", 4);
      v.close_group(r, 5);
    }
    v.close_group(vis, 6);
    v.push_ident("fn", 7);
    v.push_ident("g", 8);
    size_t ps = v.open_group(Delimiter::Paren, 9);
    v.close_group(ps, 10);
    // The body is an invisible group around a braced one. The dump shows a plain `Block`: for a
    // body the parser looks through the group and adds no node, unlike for the expression, type
    // and pattern above.
    size_t blk = v.open_group(Delimiter::None, 11);
    size_t br = v.open_group(Delimiter::Brace, 12);
    v.push_literal("7", 13);
    v.close_group(br, 14);
    v.close_group(blk, 15);
    Result<SyntaxTree> g = parse_fn_item(v);
    ASSERT_TRUE(g) << g.error().message();
    EXPECT_EQ(dump_tree(g->root()),
              "Fn(Visibility Signature(Name ParamList) "
              "Block(ExprStmt(LiteralExpr)))");
    // The head has to step over two opening tokens, the invisible group's and the brace, so that
    // its end lands on the literal `7`, the first token of the body.
    Result<SyntaxTree> head = parse_fn_head(v);
    ASSERT_TRUE(head) << head.error().message();
    EXPECT_TRUE(v[head->root().end_token()].is_literal());
  }

  // A group must be used up by what is parsed in it. `a` is a whole expression, so `b` is left
  // over, and the error carries the position of `b`, which is 3.
  TokenStream bad;
  size_t b = bad.open_group(Delimiter::None, 1);
  bad.push_ident("a", 2);
  bad.push_ident("b", 3);
  bad.close_group(b, 4);
  Result<SyntaxTree> err = parse_expr(bad);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "unexpected token");
  EXPECT_EQ(err.error().span(), 3u);
}

// Builds `open^n core close^n` with the lexer bypassed, so that the test
// does not depend on how deep the lexer can nest.
TokenStream nested(size_t n, const char* kind) {
  TokenStream ts;
  std::string k = kind;
  // Handles of the groups still open, the newest at the back. It stays empty for `unary`, `not`
  // and `generic`, which open no group.
  std::vector<size_t> opens;
  for (size_t i = 0; i < n; ++i) {
    if (k == "paren") opens.push_back(ts.open_group(Delimiter::Paren, 1));
    if (k == "bracket") opens.push_back(ts.open_group(Delimiter::Bracket, 1));
    if (k == "block") opens.push_back(ts.open_group(Delimiter::Brace, 1));
    if (k == "unary") ts.push_punct('-', Spacing::Alone, 1);
    if (k == "not") ts.push_punct('!', Spacing::Alone, 1);
    // Angle brackets are ordinary punctuation in the stream and not a group, so each level needs a
    // name in front and a `>` of its own later: two levels give `V<V<x>>`.
    if (k == "generic") {
      ts.push_ident("V", 1);
      ts.push_punct('<', Spacing::Alone, 1);
    }
  }
  ts.push_ident("x", 1);
  // `i-- > 0` tests before it subtracts, so the unsigned counter gives n rounds, and none when n
  // is 0.
  for (size_t i = n; i-- > 0;) {
    if (k == "generic") ts.push_punct('>', Spacing::Alone, 1);
    if (!opens.empty()) {
      ts.close_group(opens.back(), 1);
      opens.pop_back();
    }
  }
  return ts;
}

// Input this deep would exhaust the call stack of a parser that recursed without a limit and end
// the whole test run. `unary` and `not` are included because prefix operators nest without any
// delimiter.
TEST(ParserDepth, DeepNestingIsAnErrorNotACrash) {
  for (const char* k : {"paren", "bracket", "block", "unary", "not"}) {
    TokenStream ts = nested(100000, k);
    Result<SyntaxTree> r = parse_expr(ts);
    ASSERT_FALSE(r) << k;
    EXPECT_EQ(r.error().message(), "nesting too deep") << k;
  }
  // Parsed as a type, since in an expression the `<` after a name would be a comparison.
  TokenStream ts = nested(100000, "generic");
  Result<SyntaxTree> r = parse_type(ts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "nesting too deep");
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Counts the Name leaves a walk reaches.
class NameCounter : public MutVisitor {
 public:
  size_t names = 0;
  void visit_ident(NodeRef, Edits&) override { ++names; }
};

// Chains read in a loop take no nesting depth: 10,000 links parse (the
// tree is 10,000 levels deep, and the dump and the walker go through it
// without recursing); past kMaxChain links they are the depth error.
TEST(ParserDepth, LongChainsTakeNoDepth) {
  // A row stands for `head`, then `link` repeated, then `tail`. `names_per_link` is what each link
  // adds to the count of `Name` leaves; each head adds exactly one, its `a`.
  struct Chain {
    const char* name;
    std::string head, link, tail;
    size_t names_per_link;
  };
  const Chain chains[] = {
      {"method calls", "a", ".b()", "", 1},
      {"fields and indices", "a", ".f[i]", "", 2},
      {"binary +", "a", " + a", "", 1},
      {"mixed precedence", "a", " * a - a", "", 2},
      {"casts", "a", " as u8", "", 1},
      {"try operators", "a", "?", "", 0},
      {"else if", "if a {}", " else if a {}", " else {}", 1},
  };
  for (const Chain& c : chains) {
    std::string text = c.head + repeat(c.link, 10000) + c.tail;
    auto s = lex_source(text);
    Result<SyntaxTree> tree = parse_expr(s->tokens);
    ASSERT_TRUE(tree) << c.name << ": " << tree.error().message();
    EXPECT_EQ(tree->root().end_token(), s->tokens.size()) << c.name;
    EXPECT_EQ(check_invariants(*tree), "") << c.name;
    EXPECT_FALSE(dump_tree(tree->root()).empty());
    NameCounter counter;
    Edits edits;
    counter.walk(tree->root(), edits);
    // One name from the head plus those of the links: for `.f[i]` that is 1 + 10000 * 2 = 20001,
    // for `?` it is 1. A walk that skipped or repeated a level would change the number.
    EXPECT_EQ(counter.names, 1 + 10000 * c.names_per_link) << c.name;
    // The same chain as a statement of a function body.
    auto item = lex_source("fn f() { " + text + "; }");
    EXPECT_TRUE(parse_fn_item(item->tokens)) << c.name;

    // One link more than `kMaxChain` must fail, with the same message as real nesting. The 10,000
    // links above have to parse, so lowering `kMaxChain` below that breaks the first half of this
    // loop.
    auto over = lex_source(c.head + repeat(c.link, kMaxChain + 1) + c.tail);
    Result<SyntaxTree> r = parse_expr(over->tokens);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), "nesting too deep") << c.name;
  }
  // Real nesting inside a chain still counts: each operand's parentheses.
  std::string nested =
      "a" + repeat(" + (a", kMaxDepth) + repeat(")", kMaxDepth);
  // With a limit of 3 the text would be `a + (a + (a + (a)))`. No level holds a long chain of
  // operators; it is the parentheses that use up the depth.
  auto n = lex_source(nested);
  Result<SyntaxTree> r = parse_expr(n->tokens);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "nesting too deep");
}

TEST(ParserDepth, JustUnderTheLimitParses) {
  // One level of nesting per parenthesis, per prefix operator.
  for (const char* k : {"paren", "unary"}) {
    // Two below the limit has to pass and one above it has to fail. The two counts in between are
    // not tested, so the exact edge can move that far unnoticed.
    TokenStream ok = nested(kMaxDepth - 2, k);
    EXPECT_TRUE(parse_expr(ok)) << k;
    TokenStream over = nested(kMaxDepth + 1, k);
    EXPECT_FALSE(parse_expr(over)) << k;
  }
  for (const char* k : {"bracket", "block"}) {
    // One pair of delimiters may cost several levels of depth here, so only a third of the limit
    // is asked for. A change that made a pair much dearer than three levels would fail.
    TokenStream ok = nested(kMaxDepth / 3, k);
    EXPECT_TRUE(parse_expr(ok)) << k;
  }
  // The margin is wider still for `V<...>`: a quarter of the limit must pass.
  TokenStream g = nested(kMaxDepth / 4, "generic");
  EXPECT_TRUE(parse_type(g));
}

}  // namespace
}  // namespace ferrow
