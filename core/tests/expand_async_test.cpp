// Async wrappers: which bodies are recognised, and how the recognised
// statement is rewritten.
#include <gtest/gtest.h>

#include <string>

#include "expand_test_util.h"
#include "instrument/expand.h"
#include "instrument/item.h"

namespace ferrow {
namespace {

using testing::lex_plain;
using testing::same_as_text;
using testing::Sources;

// Checks the two steps for functions that return a future: AsyncInfo::from_fn picks the statement
// that wraps the async code, and gen_async writes the outer function back with that statement
// instrumented. Source text becomes a ParsedItem holding both tokens and tree, whose root goes to
// from_fn; the AsyncInfo and the same item then go to gen_async. A failed parse is recorded as a
// test failure but leaves the tree empty instead of stopping the test, so callers must look at it
// before calling root(). Expected output is compared as tokens lexed from text, with source spans
// checked separately where they matter.
Shared<ParsedItem> parse_item(Sources& sources, std::string_view text) {
  auto parsed = Shared<ParsedItem>::make();
  parsed->tokens = sources.lex_spanned(text);
  Result<SyntaxTree> tree = parse_fn_item(parsed->tokens);
  EXPECT_TRUE(tree.ok()) << (tree.ok() ? "" : tree.error().message()) << " in "
                         << text;
  if (tree.ok()) parsed->tree.emplace(tree.take());
  return parsed;
}

TEST(ExpandAsync, PathToString) {
  struct Case {
    const char* path;
    const char* text;
  };
  // The result is a plain name for comparing. A leading :: is dropped, and so are generic
  // arguments wherever they stand, so Box::<T>::pin and Box::pin read the same. A qualified self
  // type disappears entirely, leaving just pin, while a raw identifier keeps its r# prefix.
  const Case cases[] = {
      {"Box::pin", "Box::pin"},
      {"::std::boxed::Box::pin", "std::boxed::Box::pin"},
      {"Box::<T>::pin", "Box::pin"},
      {"Vec<u8>", "Vec"},
      {"run::<T>", "run"},
      {"r#async::f", "r#async::f"},
      {"<T as Tr>::pin", "pin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TokenStream tokens = lex_plain(c.path);
    Result<SyntaxTree> tree = parse_path_at(Cursor(tokens));
    ASSERT_TRUE(tree.ok()) << tree.error().message();
    EXPECT_EQ(path_to_string(tree->root()), c.text);
  }
}

// What from_fn makes of a body. `inner` names the nested function for
// InnerFn; `self_type` is its type path, "" for none.
TEST(ExpandAsync, Detection) {
  // None means from_fn returns no value. Bare and Boxed both come back as WrapperKind::AsyncBlock
  // and differ only in the boxed flag; Inner comes back as WrapperKind::InnerFn.
  enum class Want { None, Bare, Boxed, Inner };
  struct Case {
    const char* fn;
    Want want;
    // Stays empty only in None rows, where the loop moves on before reading it.
    const char* rewritten = "";  // the statement to replace
    const char* self_type = "";
  };
  // The last expression statement decides. A trailing let or m!() is passed over, so the Box::pin
  // before it is still found, but a trailing g() is itself the last expression and gives None.
  // RcBox::pin counts as boxed, so the callee need not be exactly Box, whereas Box::new or a
  // parenthesised callee does not count. For nested functions the called path must match the name
  // once generics are dropped: run::<T> finds run, m::run does not. One reference is taken off the
  // _self type, so &mut Foo<T> gives Foo<T>, while &&Foo gives none.
  const Case cases[] = {
      {"async fn f() { Box::pin(async move { 1 }) }", Want::None},
      {"async fn f() { async move { 1 } }", Want::None},
      {"fn f() -> B { Box::pin(async move { 1 }) }", Want::Boxed,
       "Box::pin(async move { 1 })"},
      {"fn f() -> B { async move { 1 } }", Want::Bare, "async move { 1 }"},
      {"fn f() -> B { async { 1 } }", Want::Bare, "async { 1 }"},
      {"fn f() -> B { std::boxed::Box::pin(async move { 1 }) }", Want::Boxed,
       "std::boxed::Box::pin(async move { 1 })"},
      {"fn f() -> B { ::std::boxed::Box::pin(async move { 1 }) }", Want::Boxed,
       "::std::boxed::Box::pin(async move { 1 })"},
      {"fn f() -> B { Box::<T>::pin(async move { 1 }) }", Want::Boxed,
       "Box::<T>::pin(async move { 1 })"},
      {"fn f() -> B { RcBox::pin(async move { 1 }) }", Want::Boxed,
       "RcBox::pin(async move { 1 })"},
      {"fn f() -> B { Box::new(async move { 1 }) }", Want::None},
      {"fn f() -> B { Box::pin() }", Want::None},
      {"fn f() -> B { Box::pin(fut) }", Want::None},
      {"fn f() -> B { (Box::pin)(async move { 1 }) }", Want::None},
      {"fn f() -> B { Box::pin(async move { 1 }); let x = 1; }", Want::Boxed,
       "Box::pin(async move { 1 });"},
      {"fn f() { let x = 1; }", Want::None},
      {"fn f() {}", Want::None},
      {"fn f() { Box::pin(async move { 1 }); m!(); }", Want::Boxed,
       "Box::pin(async move { 1 });"},
      {"fn f() { Box::pin(async move { 1 }) ; g() }", Want::None},
      {"fn f() -> B { async fn run(_self: &Self, x: u8) -> u8 { x } "
       "Box::pin(run(self, x)) }",
       Want::Inner, "async fn run(_self: &Self, x: u8) -> u8 { x }", "Self"},
      {"fn f() -> B { async fn run(_self: &mut Foo<T>) {} Box::pin(run(self)) "
       "}",
       Want::Inner, "async fn run(_self: &mut Foo<T>) {}", "Foo<T>"},
      {"fn f() -> B { async fn run(_self: Arc<Self>) {} Box::pin(run(self)) }",
       Want::Inner, "async fn run(_self: Arc<Self>) {}", "Arc<Self>"},
      {"fn f() -> B { async fn run(mut _self: Foo) {} Box::pin(run(self)) }",
       Want::Inner, "async fn run(mut _self: Foo) {}", "Foo"},
      {"fn f() -> B { async fn run(_self: &&Foo) {} Box::pin(run(self)) }",
       Want::Inner, "async fn run(_self: &&Foo) {}", ""},
      {"fn f() -> B { async fn run(_self: (Foo,)) {} Box::pin(run(self)) }",
       Want::Inner, "async fn run(_self: (Foo,)) {}", ""},
      // The walk goes on past a parameter that gives no type path.
      {"fn f() -> B { async fn run(_self: (Foo,), _self: &Bar) {} "
       "Box::pin(run(self)) }",
       Want::Inner, "async fn run(_self: (Foo,), _self: &Bar) {}", "Bar"},
      {"fn f() -> B { async fn run(x: u8) {} Box::pin(run::<T>(x)) }",
       Want::Inner, "async fn run(x: u8) {}", ""},
      {"fn f() -> B { async fn run() {} Box::pin(m::run()) }", Want::None},
      // Only an `async fn` is a candidate, and the first of that name wins.
      {"fn f() -> B { fn run() {} Box::pin(run()) }", Want::None},
      {"fn f() -> B { async fn run() { 1 } async fn run() { 2 } "
       "Box::pin(run()) }",
       Want::Inner, "async fn run() { 1 }"},
      {"fn f() -> B { async fn other() {} Box::pin(run()) }", Want::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fn);
    Sources sources;
    auto parsed = parse_item(sources, c.fn);
    // parse_item only records a failed parse, so this stops the test before root() is taken from
    // an empty tree.
    ASSERT_TRUE(parsed->tree);
    NodeRef fn = parsed->tree->root();
    std::optional<AsyncInfo> info = AsyncInfo::from_fn(fn);
    if (c.want == Want::None) {
      EXPECT_FALSE(info.has_value());
      continue;
    }
    ASSERT_TRUE(info.has_value());
    // Node ids are compared because the result must refer to the very node passed in, not to one
    // that merely prints alike.
    EXPECT_EQ(info->outer_fn.id(), fn.id());
    TokenStream stmt;
    // Prints the whole statement, so a semicolon the user wrote is part of the expected text.
    info->rewritten_stmt.print(stmt);
    EXPECT_TRUE(same_as_text(stmt, c.rewritten));
    if (c.want == Want::Inner) {
      EXPECT_EQ(info->kind, WrapperKind::InnerFn);
      EXPECT_TRUE(info->inner.is(NodeKind::Fn));
      // The statement to replace is the nested function itself. The Box::pin(run(...)) call that
      // led to it stays in the body untouched.
      EXPECT_EQ(info->inner.id(), info->rewritten_stmt.id());
      // Tests the first character, so the default "" takes the branch that expects no self type.
      if (*c.self_type) {
        ASSERT_TRUE(info->self_type.has_value());
        EXPECT_TRUE(same_as_text(*info->self_type, c.self_type));
      } else {
        EXPECT_FALSE(info->self_type.has_value());
      }
    } else {
      EXPECT_EQ(info->kind, WrapperKind::AsyncBlock);
      // The inner node is the async block alone, even when Box::pin surrounds it. Async blocks
      // share their node kind with other block expressions, so the flag has to be checked as well.
      EXPECT_TRUE(info->inner.is(NodeKind::BlockExpr));
      EXPECT_TRUE(info->inner.has_flag(node_flags::kAsync));
      EXPECT_EQ(info->boxed, c.want == Want::Boxed);
      EXPECT_FALSE(info->self_type.has_value());
    }
  }
}

// Keeps the parsed input beside the output so that a test can go back to its nodes and compare
// spans. The output stays empty if parsing or detection failed.
struct Rewritten {
  Shared<ParsedItem> parsed;
  TokenStream out;
};

// Runs the whole path from text to rewritten function, using the outer function's own name for the
// span. It suits only functions that from_fn recognises; any other is recorded as a failure.
Rewritten rewrite(Sources& sources, std::string_view fn_text,
                  std::string_view args_text = "") {
  Rewritten r;
  r.parsed = parse_item(sources, fn_text);
  if (!r.parsed->tree) return r;
  NodeRef fn = r.parsed->tree->root();
  std::optional<AsyncInfo> info = AsyncInfo::from_fn(fn);
  EXPECT_TRUE(info.has_value());
  // EXPECT_TRUE does not leave the function, so this return keeps the code below from
  // dereferencing an empty optional.
  if (!info) return r;
  std::string name(
      fn.child(NodeKind::Signature).child(NodeKind::Name).first().text);
  r.out =
      gen_async(*info, r.parsed, testing::parse_args(sources, args_text), name);
  return r;
}

TEST(ExpandAsync, CompleteOutputOfBoxedBlock) {
  Sources sources;
  Rewritten r =
      rewrite(sources,
              "fn f(x: u8) -> Pin<Box<dyn Future<Output = u8> + Send>> "
              "{ Box::pin(async move { x }) }");
  EXPECT_TRUE(same_as_text(
      r.out,
      "fn f(x: u8) -> Pin<Box<dyn Future<Output = u8> + Send>> { "
      "Box::pin(async move { let __ferrow_attr_span = "
      "ferrow::span!(target: module_path!(), ferrow::Level::INFO, \"f\", x = "
      "x,); let __ferrow_instrument_future = async move { x }; if "
      "!__ferrow_attr_span.is_disabled() { "
      "ferrow::Instrument::instrument(__ferrow_instrument_future, "
      "__ferrow_attr_span).await } else { __ferrow_instrument_future.await } "
      "}) }"));
  EXPECT_TRUE(r.out.well_formed());
  // The outer braces and the written `Box::pin(async move {` are at the
  // call site; the signature keeps its spans.
  const TokenStream& out = r.out;
  // Starts at the last token, the closing brace of the body. Its partner is an offset relative to
  // that token and leads backwards, so adding it gives the index of the opening brace.
  size_t body = out.size() - 1;
  body += out[body].partner;
  EXPECT_EQ(out[body].span, kCallSite);
  EXPECT_EQ(out[out.size() - 1].span, kCallSite);
  // Eight tokens follow the opening brace: Box, two colons, pin, the parenthesis, async, move and
  // the inner brace. The ninth is the generated let, which is outside this check.
  for (size_t i = body + 1; i < body + 9; ++i) {
    EXPECT_EQ(out[i].span, kCallSite) << to_text(out, i, out.tree_end(i));
  }
  EXPECT_EQ(out[0].span, r.parsed->tokens[0].span);
  // The future's block keeps the user's brace span.
  std::optional<SpanId> user_x = testing::ident_span(r.parsed->tokens, "x", 1);
  // Occurrences count from zero. In the input, x 0 is the parameter and x 1 the use in the block.
  // The output adds two in the span field x = x, so the user's use moves to index 3.
  EXPECT_EQ(testing::ident_span(out, "x", 3), user_x);
}

// The rewritten statement with the rest of the body as it was. `#inst`
// stands for gen_block's output for `block` with the outer parameters.
TEST(ExpandAsync, AsyncBlockRewrites) {
  struct Case {
    const char* fn;
    const char* block;
    const char* want;
  };
  // The wrapper is written anew rather than copied: async becomes async move, and
  // ::std::boxed::Box::pin becomes Box::pin. When the replaced statement is the last one its
  // semicolon goes too, so the body evaluates to the future. Attributes on a bare async block are
  // kept.
  const Case cases[] = {
      {"fn f() -> B { let x = 1; Box::pin(async move { x + 1 }) }", "{ x + 1 }",
       "fn f() -> B { let x = 1; Box::pin(async move { #inst }) }"},
      {"fn f() -> B { async { 1 } }", "{ 1 }",
       "fn f() -> B { async move { #inst } }"},
      {"fn f() -> B { #[allow(unreachable_code)] #[cfg(all())] async move { 1 "
       "} }",
       "{ 1 }",
       "fn f() -> B { #[allow(unreachable_code)] #[cfg(all())] async move { "
       "#inst } }"},
      {"fn f() -> B { Box::pin(async move { 1 }); }", "{ 1 }",
       "fn f() -> B { Box::pin(async move { #inst }) }"},
      // Statements after the replaced one still need its semicolon.
      {"fn f() { Box::pin(async move { 1 }); let y = 2; }", "{ 1 }",
       "fn f() { Box::pin(async move { #inst }); let y = 2; }"},
      {"fn f() -> B { ::std::boxed::Box::pin(async move { 1 }) }", "{ 1 }",
       "fn f() -> B { Box::pin(async move { #inst }) }"},
      // An earlier statement equal to the last one is the one replaced.
      {"fn f() { Box::pin(async move { 1 }); g(); "
       "Box::pin(async move { 1 }); }",
       "{ 1 }",
       "fn f() { Box::pin(async move { #inst }); g(); "
       "Box::pin(async move { 1 }); }"},
      // The outer function is re-emitted as parsed: generics with their own
      // brackets, none when there are none.
      {"#[a] pub unsafe fn f<T>(t: T) -> B where T: Send { async move { 2 } }",
       "{ 2 }",
       "#[a] pub unsafe fn f<T>(t: T) -> B where T: Send { async move { #inst "
       "} }"},
      {"pub(crate) default fn f() -> B { async move { 2 } }", "{ 2 }",
       "pub(crate) default fn f() -> B { async move { #inst } }"},
      // Inner attributes stay at the head of the body.
      {"fn f() -> B { #![allow(unused)] async move { 3 } }", "{ 3 }",
       "fn f() -> B { #![allow(unused)] async move { #inst } }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fn);
    Sources sources;
    Rewritten r = rewrite(sources, c.fn, "level = \"debug\"");
    ASSERT_TRUE(r.parsed->tree);
    NodeRef sig = r.parsed->tree->root().child(NodeKind::Signature);
    Sources again;
    // The expected instrumentation comes from gen_block itself, so these cases pin down only what
    // surrounds it. The name "f" is fixed here, so each function in the table must be called f.
    TokenStream inst = gen_block(
        lex_plain(c.block), sig.child(NodeKind::ParamList), true,
        testing::parse_args(again, "level = \"debug\""), "f", nullptr);
    std::string want = c.want;
    // Five is the length of "#inst", which must appear in every expected text, since find's result
    // is used unchecked.
    want.replace(want.find("#inst"), 5, to_text(inst));
    EXPECT_TRUE(same_as_text(r.out, want));
    EXPECT_TRUE(r.out.well_formed());
  }
}

// The nested function is replaced by the instrumented function that
// gen_function makes of it, with the outer name and the `_self` type; the
// rest of the outer function passes through.
TEST(ExpandAsync, InnerFnRewrite) {
  const char* text =
      "fn get(&self, id: u64) -> B { "
      "async fn run(_self: &Self, id: u64) -> u64 { #![allow(unused)] id } "
      "Box::pin(run(self, id)) }";
  // The same arguments go to the rewrite and to the expected inner function, so both sides must
  // treat skip and Self::V alike.
  const char* args = "skip(self), fields(v = Self::V)";
  Sources sources;
  Rewritten r = rewrite(sources, text, args);
  ASSERT_TRUE(r.parsed->tree);
  NodeRef fn = r.parsed->tree->root();
  // Detection is repeated on the tree the rewrite used, because rewrite does not return its
  // AsyncInfo and the nested function's node is needed below.
  std::optional<AsyncInfo> info = AsyncInfo::from_fn(fn);
  ASSERT_TRUE(info);
  MaybeItemFn inner = maybe_item_fn_from(r.parsed, info->inner);
  Sources again;
  // The parameter is _self: &Self, and the type handed on is Self without the reference, as
  // from_fn reports it.
  TokenStream self_type = lex_plain("Self");
  TokenStream want_inner = gen_function(
      inner.as_ref(), testing::parse_args(again, args), "get", &self_type);
  std::string want = "fn get(&self, id: u64) -> B { " + to_text(want_inner) +
                     " Box::pin(run(self, id)) }";
  EXPECT_TRUE(same_as_text(r.out, want));
  std::string out = to_text(r.out);
  // The span takes the outer name; the nested function keeps its own.
  EXPECT_NE(out.find("\"get\""), std::string::npos) << out;
  // gen_function writes the angle brackets even without generics, and puts the warnings block,
  // here an empty {}, after the inner attributes. Cutting the last two characters removes the
  // space and the function's closing brace but keeps that {}.
  std::string head =
      to_text(lex_plain("async fn run<>(_self: &Self, id: u64) -> u64 { "
                        "#![allow(unused)] {} }"));
  head.resize(head.size() - 2);  // open: the instrumented body follows
  EXPECT_NE(out.find(head), std::string::npos) << out;
}

}  // namespace
}  // namespace ferrow
