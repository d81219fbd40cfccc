// The parser in each edition: which words are names, which constructs
// exist, and how `dyn`, `async`, `await` and `try` read in 2015. Every
// verdict below is rustc's too (`rustc +nightly -Z parse-crate-root-only
// --edition E`), the messages aside; where the parser is more lenient than
// rustc the case says so.
#include <gtest/gtest.h>

#include <string>

#include "parser_test_util.h"

namespace ferrow {
namespace {

using testing_util::check_invariants;
using testing_util::error_text;
using testing_util::lex_source;

constexpr Edition kEditions[] = {Edition::k2015, Edition::k2018, Edition::k2021,
                                 Edition::k2024};

// `ok`, or the first error as `error: MESSAGE @LINE:COL`; the tree, when
// there is one, as the kinds of its nodes in preorder.
std::string parse_in(std::string_view text, Edition edition,
                     std::string* kinds = nullptr) {
  auto s = lex_source(text, edition);
  if (!s->lexed) return "lex error";
  Result<SyntaxTree> tree = parse_file(s->tokens, edition);
  if (!tree) return error_text(*s, tree.error());
  std::string bad = check_invariants(*tree);
  if (!bad.empty()) return "invariant: " + bad;
  if (kinds != nullptr) {
    for (const Node& n : tree->nodes()) {
      *kinds += kind_name(n.kind);
      *kinds += ' ';
    }
  }
  return "ok";
}

TEST(ParserEdition, WordsAndConstructsOfEachEdition) {
  struct Case {
    const char* source;
    const char* verdict[4];  // 2015, 2018, 2021, 2024
  };
  const Case cases[] = {
      // The 2018 keywords are names in 2015: bindings, functions, fields,
      // macros.
      {"fn f() { let async = 1; let await = 2; let dyn = 3; let try = 4; }",
       {"ok", "error: expected pattern, found keyword `async` @1:14",
        "error: expected pattern, found keyword `async` @1:14",
        "error: expected pattern, found keyword `async` @1:14"}},
      {"fn try() {} fn async() {} fn await() {} fn dyn() {}",
       {"ok", "error: expected identifier, found keyword `try` @1:4",
        "error: expected identifier, found keyword `try` @1:4",
        "error: expected identifier, found keyword `try` @1:4"}},
      {"struct S { dyn: u8, async: u8, await: u8, try: u8 }",
       {"ok", "error: expected identifier, found keyword `dyn` @1:12",
        "error: expected identifier, found keyword `dyn` @1:12",
        "error: expected identifier, found keyword `dyn` @1:12"}},
      {"fn f() { await!(x); dyn!(y); let _ = dyn; }",
       {"ok", "error: expected expression, found keyword `await` @1:10",
        "error: expected expression, found keyword `await` @1:10",
        "error: expected expression, found keyword `await` @1:10"}},
      // Raw identifiers name any keyword in any edition.
      {"fn r#try() {} fn r#async() {} fn r#await() {} fn r#dyn() {} "
       "fn r#gen() {}",
       {"ok", "ok", "ok", "ok"}},
      // `gen` is reserved from 2024, as a method name too.
      {"fn gen() {}",
       {"ok", "ok", "ok",
        "error: expected identifier, found keyword `gen` @1:4"}},
      {"fn f() { rng.gen(); }",
       {"ok", "ok", "ok",
        "error: expected identifier, found keyword `gen` @1:14"}},
      // `dyn Trait` is a trait object in 2015 too, before whatever can
      // start a bound.
      {"fn f(_: Box<dyn std::error::Error>, _: &dyn for<'a> Tr<'a>, "
       "_: &(dyn 'static + Send), _: &dyn (Tr), _: &dyn ?Sized) {}",
       {"ok", "ok", "ok", "ok"}},
      // ... but a type named `dyn` before `<` or `+`.
      {"type A = dyn<u8>;",
       {"ok", "error: expected trait bound @1:13",
        "error: expected trait bound @1:13",
        "error: expected trait bound @1:13"}},
      {"type A = dyn + Send;",
       {"ok", "error: expected trait bound @1:14",
        "error: expected trait bound @1:14",
        "error: expected trait bound @1:14"}},
      // No async blocks, async bounds or try blocks in 2015: `async {`
      // and `try {` start struct literals there.
      {"fn f() { let x = async { 1 }; }",
       {"error: expected identifier @1:26", "ok", "ok", "ok"}},
      {"fn f() { let x = async move { 1 }; }",
       {"error: expected `;` @1:24", "ok", "ok", "ok"}},
      {"fn f() { let x = try { 1 }; }",
       {"error: expected identifier @1:24", "ok", "ok", "ok"}},
      {"fn f<F: async Fn()>() {}",
       {"error: expected `,` or `>` @1:15", "ok", "ok", "ok"}},
      {"async fn f() {}",
       {"error: `async fn` is not permitted in Rust 2015 @1:1", "ok", "ok",
        "ok"}},
      // `try!` is a macro call in every edition. rustc refuses it from
      // 2018; the parser takes it (see at_try_as_ident).
      {"fn f() { try!(x); }", {"ok", "ok", "ok", "ok"}},
  };
  for (const Case& c : cases) {
    for (int e = 0; e < 4; ++e) {
      EXPECT_EQ(parse_in(c.source, kEditions[e]), c.verdict[e])
          << c.source << " in " << edition_year(kEditions[e]);
    }
  }
}

TEST(ParserEdition, The2015ReadingsBuildOtherTrees) {
  struct Case {
    const char* source;
    Edition edition;
    const char* has;      // a node kind the tree holds
    const char* has_not;  // and one it does not
  };
  const Case cases[] = {
      {"fn f() { x.await; }", Edition::k2015, "FieldExpr", "AwaitExpr"},
      {"fn f() { x.await; }", Edition::k2018, "AwaitExpr", "FieldExpr"},
      {"fn f() { async || 1; }", Edition::k2015, "BinaryExpr", "ClosureExpr"},
      {"fn f() { async || 1; }", Edition::k2018, "ClosureExpr", "BinaryExpr"},
      {"type A = dyn::T;", Edition::k2015, "PathType", "DynTraitType"},
      {"type A = dyn::T;", Edition::k2018, "DynTraitType", "LiteralExpr"},
      {"type A = Box<dyn Error>;", Edition::k2015, "DynTraitType",
       "LiteralExpr"},
      {"fn f() { try { x } }", Edition::k2015, "RecordExprField", "BlockExpr"},
      {"fn f() { try { x } }", Edition::k2018, "BlockExpr", "RecordExprField"},
  };
  for (const Case& c : cases) {
    std::string kinds;
    ASSERT_EQ(parse_in(c.source, c.edition, &kinds), "ok")
        << c.source << " in " << edition_year(c.edition);
    const std::string has = std::string(c.has) + ' ';
    const std::string has_not = std::string(c.has_not) + ' ';
    EXPECT_NE((' ' + kinds).find(' ' + has), std::string::npos)
        << c.source << " in " << edition_year(c.edition) << ": " << kinds;
    EXPECT_EQ((' ' + kinds).find(' ' + has_not), std::string::npos)
        << c.source << " in " << edition_year(c.edition) << ": " << kinds;
  }
}

TEST(ParserEdition, EntriesDefaultTo2021) {
  auto s = lex_source("fn f() { let gen = x.await; }");
  ASSERT_TRUE(s->lexed);
  EXPECT_TRUE(parse_file(s->tokens).ok());
  auto old = lex_source("fn f() { let async = 1; }");
  ASSERT_TRUE(old->lexed);
  EXPECT_FALSE(parse_fn_item(old->tokens).ok());
  EXPECT_TRUE(parse_fn_item(old->tokens, Edition::k2015).ok());
}

}  // namespace
}  // namespace ferrow
