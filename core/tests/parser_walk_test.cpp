// The walker's hooks, edits and printing with edits, and the lossless
// round trip of parsing and printing.
#include <gtest/gtest.h>

#include "parser_test_util.h"
#include "syntax/walk.h"

namespace ferrow {
namespace {

using testing_util::check_invariants;
using testing_util::lex_source;
using testing_util::text_of;

// Overrides only visit_ident, so the walker's own descent decides which names arrive and in what
// order; repeats are kept.
struct NameCollector : MutVisitor {
  std::vector<std::string> names;
  void visit_ident(NodeRef name, Edits&) override {
    names.push_back(std::string(name.first().text));
  }
};

TEST(Walk, VisitIdentSeesNamesButNotMacroArguments) {
  auto s = lex_source(
      "fn f<T: Bound>(&self, x: u8) -> Out { 'l: loop { break 'l; } "
      "self.m::<T>(x.field); println!(\"{}\", hidden); S { a: 1 } }");
  Result<SyntaxTree> tree = parse_fn_item(s->tokens);
  ASSERT_TRUE(tree) << tree.error().message();
  NameCollector c;
  Edits edits;
  c.walk(tree->root(), edits);
  // The list follows source order with one entry per use: l comes from the label and again from
  // the break, T from the parameter and again from the turbofish. Of the macro call only the name
  // println is seen, because hidden lies inside the argument tokens.
  std::vector<std::string> expected = {
      "f",    "T", "Bound", "self", "x",     "u8",      "Out", "l", "l",
      "self", "m", "T",     "x",    "field", "println", "S",   "a"};
  EXPECT_EQ(c.names, expected);
}

// Replaces every type written `Self` by `Foo`.
struct SelfReplacer : MutVisitor {
  int replaced = 0;
  // Compares the whole printed text, so Self::Item would not match. A match is replaced without
  // descending into it; any other type has its children walked, which is how the Self inside
  // Box<Self> is found.
  void visit_type(NodeRef type, Edits& edits) override {
    if (type.is(NodeKind::PathType) && text_of(type) == "Self") {
      TokenStream foo;
      foo.push_ident("Foo", kCallSite);
      edits.replace(type, std::move(foo));
      ++replaced;
      return;
    }
    walk_children(type, edits);
  }
};

TEST(Walk, VisitTypeReplacesTypesAndPrintRebuildsGroups) {
  auto s = lex_source(
      "fn f(&self) -> Box<Self> { let v: Vec<Self> = Self::new(); [v] }");
  // Give every input token an origin, to see which ones keep it.
  for (size_t i = 0; i < s->tokens.size(); ++i) {
    // The origin is the token's index, closing tokens included, so a value other than kNoOrigin in
    // the output marks a token copied from the input.
    s->tokens[i].origin = static_cast<uint32_t>(i);
  }
  Result<SyntaxTree> tree = parse_fn_item(s->tokens);
  ASSERT_TRUE(tree) << tree.error().message();
  SelfReplacer r;
  Edits edits;
  r.walk(tree->root(), edits);
  EXPECT_EQ(r.replaced, 2);  // not the expression path `Self::new`
  TokenStream out;
  print_with_edits(tree->root(), edits, out);
  ASSERT_TRUE(out.well_formed());
  auto expected = lex_source(
      "fn f(&self) -> Box<Foo> { let v: Vec<Foo> = Self::new(); [v] }");
  // The inserted Foo has the call-site span while its counterpart was lexed from text, so this
  // match concerns token content and not spans.
  EXPECT_TRUE(same_tokens(out, 0, out.size(), expected->tokens, 0,
                          expected->tokens.size()))
      << to_text(out);
  // The body holds an edit: rebuilt, origin cleared. The parameter list and
  // the `[v]` inside the body do not: their tokens keep their origins.
  size_t body = 0, params = 0, bracket = 0;
  // Keeps the only brace group, the last bracket and the first parenthesis. Index 0 is the fn
  // keyword, so 0 can stand for not found yet, and the later () of new() does not overwrite
  // params.
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].is_open(Delimiter::Brace)) body = i;
    if (out[i].is_open(Delimiter::Paren) && params == 0) params = i;
    if (out[i].is_open(Delimiter::Bracket)) bracket = i;
  }
  EXPECT_EQ(out[body].origin, kNoOrigin);
  // A partner is the distance to the matching token, not its index, hence the addition.
  EXPECT_EQ(out[body + static_cast<size_t>(out[body].partner)].origin,
            kNoOrigin);
  EXPECT_NE(out[params].origin, kNoOrigin);
  EXPECT_NE(out[bracket].origin, kNoOrigin);
}

TEST(Walk, EditsInsideAReplacedRangeAreIgnored) {
  auto s = lex_source("a(b, c)");
  TokenStream x, y, z;
  x.push_ident("X", kCallSite);
  y.push_ident("Y", kCallSite);
  z.push_ident("Z", kCallSite);
  Edits edits;
  // Ranges are half open over the tokens a ( b , c ) numbered 0 to 5, so 1 to 6 takes in both
  // parentheses.
  edits.replace(2, 3, std::move(x));  // b
  edits.replace(1, 6, std::move(y));  // (b, c): swallows the edit of b
  edits.replace(4, 5, std::move(z));  // c: inside (b, c), ignored
  ASSERT_EQ(edits.list().size(), 1u);
  TokenStream out;
  print_with_edits(s->tokens, 0, s->tokens.size(), edits, out);
  EXPECT_EQ(to_text(out), "a Y");
}

// Holds five functions: new, run, lookup, fmt and generic. The round-trip test checks that number,
// so adding or removing one here means changing it there too.
constexpr const char* kSample = R"rust(
#![allow(dead_code)]
//! Module docs.
use std::{collections::HashMap, fmt::{self, Display}};

/// A thing.
#[derive(Debug, Clone)]
pub struct Thing<'a, T: ?Sized + 'a> where T: Display {
    name: &'a T,
    pub(crate) count: usize,
}

impl<'a, T: Display + ?Sized> Thing<'a, T> {
    pub const fn new(name: &'a T) -> Self { Self { name, count: 0 } }

    pub async fn run(&mut self, f: impl Fn(u8) -> u8) -> Result<u8, Box<dyn std::error::Error>> {
        let Some(v) = self.lookup(1) else { return Err("none".into()) };
        'outer: for (i, x) in (0..10).enumerate().filter(|&(_, x)| x % 2 == 0) {
            match x {
                0 | 1 => continue 'outer,
                n @ 2..=5 if n > i => { self.count += n; }
                _ => break 'outer,
            }
        }
        let map: HashMap<&str, Vec<u8>> = HashMap::new();
        let t = (v, map.len() as u8, [0u8; 4]);
        if let (a, _, [b, .., c]) = t && a > b { println!("{} {}", a, c); }
        Ok(f(t.0).pow(2) + unsafe { *(&t.1 as *const u8) } - (t.2)[0])
    }

    fn lookup(&self, k: u8) -> Option<u8> { (k != 0).then(|| k) }
}

impl<T: ?Sized> fmt::Display for Thing<'_, T> where T: Display {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "{}", self.name)?;
        Ok(())
    }
}

macro_rules! square { ($x:expr) => { $x * $x }; }

fn generic<const N: usize, F>(xs: [u8; N], g: F) -> impl Iterator<Item = u8>
where F: for<'b> Fn(&'b u8) -> bool + Copy {
    xs.into_iter().filter(move |x| g(x)).map(|x| square!(x))
}
)rust";

TEST(ParserRoundTrip, PrintOfParseIsTheInputAndEveryFunctionReparses) {
  auto s = lex_source(kSample);
  // lex_source returns a Source even when lexing fails, so the flag has to be checked before the
  // tokens are parsed.
  ASSERT_TRUE(s->lexed);
  Result<SyntaxTree> tree = parse_file(s->tokens);
  ASSERT_TRUE(tree) << testing_util::error_text(*s, tree.error());
  EXPECT_EQ(check_invariants(*tree), "");
  NodeRef root = tree->root();
  // check_invariants compares children with their parents only; these two lines check that the
  // root covers the whole input, from token 0 to the last.
  ASSERT_EQ(root.first_token(), 0u);
  ASSERT_EQ(root.end_token(), s->tokens.size());
  size_t functions = 0;
  for (const Node& n : tree->nodes()) {
    if (n.kind != NodeKind::Fn) continue;
    ++functions;
    // The node's id is its index, worked out from its address. This holds only while n is a
    // reference into the node array, not a copy.
    NodeRef fn = tree->node(static_cast<NodeId>(&n - tree->nodes().data()));
    TokenStream own;
    fn.print(own);
    ASSERT_TRUE(own.well_formed());
    // Each function, methods included, is parsed again without the impl or file around it. The
    // stream own is declared first so that it outlives the tree, which views its tokens.
    Result<SyntaxTree> again = parse_fn_item(own);
    ASSERT_TRUE(again) << testing_util::text_of(fn) << ": "
                       << again.error().message();
    TokenStream reprinted;
    again->root().print(reprinted);
    ASSERT_EQ(reprinted.size(), own.size());
    for (size_t i = 0; i < own.size(); ++i) {
      // Token i of the reprint is token first_token + i of the file, and must still carry that
      // token's span after two prints and a second parse.
      EXPECT_EQ(reprinted[i].span, s->tokens[fn.first_token() + i].span);
    }
    EXPECT_TRUE(same_tokens(reprinted, 0, reprinted.size(), s->tokens,
                            fn.first_token(), fn.end_token()));
    // The tree parsed in isolation must equal the subtree found in the whole file, so context may
    // not change how a function parses.
    EXPECT_TRUE(again->root().same_as(fn));
  }
  EXPECT_EQ(functions, 5u);
}

}  // namespace
}  // namespace ferrow
