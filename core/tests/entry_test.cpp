// The macro entry: which route an item takes, what each route puts out, how
// errors are rendered, and the raw-bodied function item of both routes.
#include <gtest/gtest.h>

#include <string>

#include "expand_test_util.h"
#include "instrument/expand.h"
#include "instrument/instrument.h"
#include "instrument/item.h"

namespace ferrow {
namespace {

using testing::lex_plain;
using testing::same_as_text;
using testing::Sources;

struct Invocation {
  TokenStream args;
  TokenStream item;
  TokenStream out;
  ExpandTrace trace;
};

Invocation run(Sources& sources, std::string_view args, std::string_view item) {
  Invocation r;
  r.args = sources.lex_spanned(args);
  r.item = sources.lex_spanned(item);
  r.out = instrument(r.args, r.item, &r.trace);
  return r;
}

TEST(Entry, CompileErrorTokens) {
  ParseError error;
  error.messages.push_back({"first \"quoted\"", 7, 9});
  error.messages.push_back({"second", 4, 4});
  TokenStream out = compile_error_tokens(error);
  EXPECT_TRUE(
      same_as_text(out,
                   "::core::compile_error! { \"first \\\"quoted\\\"\" } "
                   "::core::compile_error! { \"second\" }"));
  ASSERT_EQ(out.size(), 20u);
  // The path and `!` on the start span, the group and literal on the end.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(out[i].span, 7u) << i;
  for (size_t i = 7; i < 10; ++i) EXPECT_EQ(out[i].span, 9u) << i;
  for (size_t i = 10; i < 20; ++i) EXPECT_EQ(out[i].span, 4u) << i;
  EXPECT_TRUE(out.well_formed());
}

// A rejected argument list: the error at the offending token, at the call
// site when the list ended early, and no trace of the function.
TEST(Entry, BadArgumentsGiveOnlyTheError) {
  struct Case {
    const char* args;
    const char* message;
    int token;  // index of the offending argument token, -1: call site
  };
  const Case cases[] = {
      {"skip = 1", "expected parentheses", 1},
      {"skip", "unexpected end of input, expected parentheses", -1},
      {"skip(a, a)", "tried to skip the same field twice", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Sources sources;
    Invocation r = run(sources, c.args, "fn f(a: u8) { a; }");
    EXPECT_EQ(r.trace.route, ExpandRoute::ArgsError);
    std::string want = "::core::compile_error! { \"";
    want += c.message;
    want += "\" }";
    EXPECT_TRUE(same_as_text(r.out, want));
    if (r.out.size() != 10) continue;
    SpanId at = c.token < 0 ? kCallSite : r.args[c.token].span;
    EXPECT_EQ(r.out[0].span, at);
    EXPECT_EQ(r.out[8].span, at);
    EXPECT_EQ(r.out[9].span, at);
  }
}

TEST(Entry, ConstFnGivesOnlyItsErrorAtTheCallSite) {
  Sources sources;
  Invocation r = run(sources, "", "#[inline] pub const fn f() -> u8 { 1 }");
  EXPECT_EQ(r.trace.route, ExpandRoute::ConstFn);
  EXPECT_TRUE(same_as_text(
      r.out,
      "compile_error!(\"the `#[instrument]` attribute may not be used with "
      "`const fn`s\");"));
  for (const Token& t : r.out.tokens()) EXPECT_EQ(t.span, kCallSite);
}

// Items the full parser refuses go the speculative way; the raw body keeps
// its tokens, spans and origins.
TEST(Entry, SpeculativeRoute) {
  struct Case {
    const char* item;
    const char* body;  // the raw body as instrumented
  };
  const Case cases[] = {
      // A `const fn` whose body does not parse is instrumented.
      {"const fn f() { let = ; }", "{ let = ; }"},
      {"fn f(x: u8) -> u8 { x + }", "{ x + }"},
      {"fn f() {} trailing", "{} trailing"},
      {"fn f(); trailing", "; trailing"},
      // Inner attributes in a body the full parser rejects stay in it.
      {"fn f() { #![allow(unreachable_code)] let = 1; }",
       "{ #![allow(unreachable_code)] let = 1; }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Sources sources;
    Invocation r = run(sources, "", c.item);
    EXPECT_EQ(r.trace.route, ExpandRoute::Speculative);
    EXPECT_FALSE(r.trace.precise_error.messages.empty());
    // The raw body follows the fake-return block `if false { ... }` and
    // the body's lint attribute.
    TokenStream body =
        lex_plain(std::string("#[allow(missing_docs)] ") + c.body);
    size_t at = 0;
    for (size_t i = 0; i + 1 < r.out.size(); ++i) {
      if (r.out[i].is_ident("false") &&
          r.out[i + 1].is_open(Delimiter::Brace)) {
        at = r.out.tree_end(i + 1);
        break;
      }
    }
    ASSERT_GT(at, 0u) << to_text(r.out);
    ASSERT_LE(at + body.size(), r.out.size());
    EXPECT_TRUE(same_tokens(r.out, at, at + body.size(), body, 0, body.size()))
        << to_text(r.out);
    EXPECT_TRUE(r.out.well_formed());
  }
}

TEST(Entry, SpeculativeBodyKeepsSpansAndOrigins) {
  Sources sources;
  TokenStream args;
  TokenStream item = sources.lex_spanned("fn f(x: u8) { x + }");
  for (size_t i = 0; i < item.size(); ++i) {
    item.mutable_tokens()[i].origin = static_cast<uint32_t>(i);
  }
  ExpandTrace trace;
  TokenStream out = instrument(args, item, &trace);
  ASSERT_EQ(trace.route, ExpandRoute::Speculative);
  // The body group `{ x + }` is tokens 7..10 of the item.
  ASSERT_TRUE(item[7].is_open(Delimiter::Brace));
  bool found = false;
  for (size_t i = 0; i + 3 < out.size(); ++i) {
    if (out[i].origin == 7) {
      found = true;
      for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(out[i + k].origin, 7 + k);
        EXPECT_EQ(out[i + k].span, item[7 + k].span);
      }
    }
  }
  EXPECT_TRUE(found) << to_text(out);
}

// A function without a body: one error at its `;`, then every token of the
// item, spans and origins kept.
TEST(Entry, FunctionWithoutBodyGivesOneErrorThenTheItem) {
  struct Case {
    const char* args;
    const char* item;
  };
  const Case cases[] = {
      {"", "fn f();"},
      {"ret, skip(self)", "#[must_use] fn get(&self, k: (u8, u8)) -> u8;"},
      {"", "pub fn f<T>(t: T) where T: Copy;"},
      {"", "fn f() #![a] #![b] ;"},
      {"err", "async fn f() -> Result<(), E>;"},
      {"", "const fn f();"},
      {"", "unsafe extern \"C\" fn f(x: i32, ...) -> i32;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Sources sources;
    TokenStream args = sources.lex_spanned(c.args);
    TokenStream item = sources.lex_spanned(c.item);
    for (size_t i = 0; i < item.size(); ++i) {
      item.mutable_tokens()[i].origin = static_cast<uint32_t>(i);
    }
    ExpandTrace trace;
    TokenStream out = instrument(args, item, &trace);
    EXPECT_EQ(trace.route, ExpandRoute::NoBody) << route_name(trace.route);
    TokenStream error = compile_error_tokens(ParseError::at(
        item[item.size() - 1].span,
        "the `#[instrument]` attribute needs a function with a body"));
    ASSERT_EQ(out.size(), error.size() + item.size()) << to_text(out);
    EXPECT_TRUE(same_tokens(out, 0, error.size(), error, 0, error.size()))
        << to_text(out);
    for (size_t i = 0; i < error.size(); ++i) {
      EXPECT_EQ(out[i].span, error[i].span) << i;
    }
    for (size_t i = 0; i < item.size(); ++i) {
      const Token& t = out[error.size() + i];
      EXPECT_EQ(t.origin, i);
      EXPECT_EQ(t.span, item[i].span);
    }
    EXPECT_TRUE(out.well_formed());
  }
  // Argument errors still come first, alone.
  Sources sources;
  Invocation r = run(sources, "skip", "fn f();");
  EXPECT_EQ(r.trace.route, ExpandRoute::ArgsError);
}

// Both parses fail: the tolerant parse's error, nothing else. A signature
// with nothing after it (which rustc never passes) is one of these.
TEST(Entry, NonFunctionGivesTheTolerantParseError) {
  for (const char* item :
       {"struct S;", "pub struct S { x: u8 }", "", "fn f() -> u8"}) {
    SCOPED_TRACE(item);
    Sources sources;
    Invocation r = run(sources, "", item);
    EXPECT_EQ(r.trace.route, ExpandRoute::SpeculativeError);
    Result<MaybeItemFn> tolerant = parse_maybe_item_fn(r.item);
    ASSERT_FALSE(tolerant.ok());
    TokenStream want = compile_error_tokens(tolerant.error());
    EXPECT_TRUE(same_tokens(r.out, 0, r.out.size(), want, 0, want.size()))
        << to_text(r.out);
    for (size_t i = 0; i < r.out.size(); ++i) {
      EXPECT_EQ(r.out[i].span, want[i].span);
      EXPECT_FALSE(r.out[i].is_ident("struct"));
    }
  }
}

TEST(Entry, PreciseRoutes) {
  struct Case {
    const char* item;
    ExpandRoute route;
  };
  const Case cases[] = {
      {"fn f() {}", ExpandRoute::Precise},
      {"async fn f() { async move { 1 } }", ExpandRoute::Precise},
      {"fn f() -> B { Box::pin(async move { 1 }) }", ExpandRoute::AsyncWrapper},
      {"const unsafe fn f() {}", ExpandRoute::ConstFn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Sources sources;
    Invocation r = run(sources, "", c.item);
    EXPECT_EQ(r.trace.route, c.route) << route_name(r.trace.route);
  }
}

// An `async fn` is instrumented as one, with its `async` kept.
TEST(Entry, AsyncFnKeepsItsKeyword) {
  Sources sources;
  Invocation r = run(sources, "", "pub async fn f() -> u8 { 1 }");
  std::string text = to_text(r.out);
  TokenStream head = lex_plain("pub async fn f<>() -> u8");
  ASSERT_GT(r.out.size(), head.size());
  EXPECT_TRUE(same_tokens(r.out, 0, head.size(), head, 0, head.size())) << text;
  EXPECT_NE(text.find(to_text(lex_plain("let __ferrow_instrument_future = "
                                        "async move"))),
            std::string::npos)
      << text;
}

// The span name is the name's text as it prints, `r#` kept.
TEST(Entry, RawIdentifierName) {
  Sources sources;
  Invocation r = run(sources, "", "fn r#match() {}");
  EXPECT_TRUE(testing::literal_span(r.out, "\"r#match\"").has_value())
      << to_text(r.out);
}

// The raw-bodied item: which attributes are inner, and what the body is.
TEST(Entry, MaybeItemFnParts) {
  struct Case {
    const char* item;
    bool full;  // through the full parse and the conversion
    size_t outer;
    const char* inner;
    const char* body;
  };
  const Case cases[] = {
      {"#[a] fn f() { #![allow(unreachable_code)] g() }", true, 1,
       "#![allow(unreachable_code)]", "{ g() }"},
      {"fn f() { #![a] #![b] let x = 1; x }", true, 0, "#![a] #![b]",
       "{ let x = 1; x }"},
      {"fn f() { g() }", true, 0, "", "{ g() }"},
      {"#[a] #[b] fn f() #![attr] { }", false, 2, "#![attr]", "{ }"},
      {"fn f() { #![allow(unreachable_code)] g() }", false, 0, "",
       "{ #![allow(unreachable_code)] g() }"},
      {"fn f() #![a] #![b] ;", false, 0, "#![a] #![b]", ";"},
      {"fn f() {} #![a]", false, 0, "", "{} #![a]"},
      {"fn f();", false, 0, "", ";"},
      {"fn f() {} trailing", false, 0, "", "{} trailing"},
      {"#[a] pub default fn f() { x }", false, 1, "", "{ x }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Sources sources;
    TokenStream tokens = sources.lex_spanned(c.item);
    std::optional<MaybeItemFn> maybe;
    if (c.full) {
      auto parsed = Shared<ParsedItem>::make();
      parsed->tokens = tokens;
      Result<SyntaxTree> tree = parse_fn_item(parsed->tokens);
      ASSERT_TRUE(tree.ok()) << tree.error().message();
      parsed->tree.emplace(tree.take());
      NodeRef fn = parsed->tree->root();
      maybe = maybe_item_fn_from(parsed, fn);
    } else {
      Result<MaybeItemFn> r = parse_maybe_item_fn(tokens);
      ASSERT_TRUE(r.ok()) << r.error().message();
      maybe = r.take();
    }
    MaybeItemFnView view = maybe->as_ref();
    EXPECT_EQ(view.outer_attrs.size(), c.outer);
    for (NodeRef a : view.outer_attrs) {
      EXPECT_FALSE(a.has_flag(node_flags::kInner));
    }
    TokenStream inner;
    for (NodeRef a : view.inner_attrs) a.print(inner);
    EXPECT_TRUE(same_as_text(inner, c.inner));
    EXPECT_TRUE(same_as_text(view.body, c.body));
    EXPECT_TRUE(view.body.well_formed());
    ASSERT_TRUE(view.sig.is(NodeKind::Signature));
  }
}

// The converted body keeps the block's brace spans; the group passes
// through whole (origin kept) unless inner attributes came out of it.
TEST(Entry, ConvertedBodySpansAndOrigins) {
  for (bool with_inner : {false, true}) {
    SCOPED_TRACE(with_inner);
    Sources sources;
    auto parsed = Shared<ParsedItem>::make();
    parsed->tokens = sources.lex_spanned(with_inner ? "fn f() { #![a] g() }"
                                                    : "fn f() { g() }");
    for (size_t i = 0; i < parsed->tokens.size(); ++i) {
      parsed->tokens.mutable_tokens()[i].origin = static_cast<uint32_t>(i);
    }
    Result<SyntaxTree> tree = parse_fn_item(parsed->tokens);
    ASSERT_TRUE(tree.ok());
    parsed->tree.emplace(tree.take());
    NodeRef fn = parsed->tree->root();
    NodeRef block = fn.child(NodeKind::Block);
    MaybeItemFn maybe = maybe_item_fn_from(parsed, fn);
    const TokenStream& body = maybe.body;
    ASSERT_EQ(body.size(), 5u) << to_text(body);
    const TokenStream& in = parsed->tokens;
    size_t open = block.first_token();
    size_t close = block.end_token() - 1;
    EXPECT_EQ(body[0].span, in[open].span);
    EXPECT_EQ(body[4].span, in[close].span);
    EXPECT_EQ(body[0].origin, with_inner ? kNoOrigin : open);
    // `g` and its group keep their origins either way.
    EXPECT_EQ(body[1].origin, close - 3);
    EXPECT_TRUE(body.well_formed());
  }
}

}  // namespace
}  // namespace ferrow
