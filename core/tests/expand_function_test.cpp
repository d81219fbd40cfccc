// Function re-assembly: the output item around the instrumented body, the
// fake-return block and its spans, and the `impl Trait` eraser.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "expand_test_util.h"
#include "instrument/expand.h"
#include "instrument/item.h"

namespace ferrow {
namespace {

using testing::lex_plain;
using testing::same_as_text;
using testing::Sources;

// One function run through the precise conversion and gen_function.
struct Expanded {
  Shared<ParsedItem> parsed;
  TokenStream out;
  NodeRef fn;
  NodeRef sig;
};

Expanded expand(Sources& sources, std::string_view fn_text,
                std::string_view args_text = "") {
  Expanded e;
  e.parsed = Shared<ParsedItem>::make();
  e.parsed->tokens = sources.lex_spanned(fn_text);
  Result<SyntaxTree> tree = parse_fn_item(e.parsed->tokens);
  EXPECT_TRUE(tree.ok()) << (tree.ok() ? "" : tree.error().message());
  if (!tree.ok()) return e;
  e.parsed->tree.emplace(tree.take());
  e.fn = e.parsed->tree->root();
  e.sig = e.fn.child(NodeKind::Signature);
  MaybeItemFn maybe = maybe_item_fn_from(e.parsed, e.fn);
  std::string name(e.sig.child(NodeKind::Name).first().text);
  e.out = gen_function(maybe.as_ref(), testing::parse_args(sources, args_text),
                       name, nullptr);
  return e;
}

// Index of the `#` that starts the fake-return block in `ts`.
std::optional<size_t> fake_return_start(const TokenStream& ts) {
  for (size_t i = 0; i + 2 < ts.size(); ++i) {
    if (ts[i].is_punct('#') && ts[i + 1].is_open(Delimiter::Bracket) &&
        ts[i + 2].is_ident("allow") && i + 4 < ts.size() &&
        ts[i + 4].is_ident("unknown_lints")) {
      return i;
    }
  }
  return std::nullopt;
}

// The tokens between `__ferrow_attr_fake_return :` and `= loop`.
TokenStream fake_return_type(const TokenStream& ts) {
  TokenStream out;
  for (size_t i = 0; i + 1 < ts.size(); ++i) {
    if (ts[i].is_ident("__ferrow_attr_fake_return") &&
        ts[i + 1].is_punct(':')) {
      size_t end = i + 2;
      while (end < ts.size() &&
             !(ts[end].is_punct('=') && end + 1 < ts.size() &&
               ts[end + 1].is_ident("loop"))) {
        end = ts.tree_end(end);
      }
      out.append(ts, i + 2, end);
      return out;
    }
  }
  return out;
}

// Everything before the output's last top-level group (the new body).
TokenStream head_of(const TokenStream& ts) {
  size_t last = 0;
  for (size_t i = 0; i < ts.size(); i = ts.tree_end(i)) last = i;
  TokenStream out;
  out.append(ts, 0, last);
  return out;
}

// Checks that every written token of the fake-return block carries `span`;
// the spliced return type keeps its own spans.
::testing::AssertionResult fake_return_at(const TokenStream& ts, SpanId span) {
  std::optional<size_t> start = fake_return_start(ts);
  if (!start) return ::testing::AssertionFailure() << "no fake-return block";
  size_t i = *start;
  // `#`, `[...]`, `if`, `false`, `{...}`.
  size_t end = i;
  for (int trees = 0; trees < 5 && end < ts.size(); ++trees) {
    end = ts.tree_end(end);
  }
  bool in_type = false;
  for (; i < end; ++i) {
    const Token& t = ts[i];
    if (t.is_ident("__ferrow_attr_fake_return") && i + 1 < end &&
        ts[i + 1].is_punct(':')) {
      if (t.span != span) break;
      ++i;  // the `:` is written too
      if (ts[i].span != span) break;
      in_type = true;
      continue;
    }
    if (in_type) {
      if (t.is_punct('=') && ts[i + 1].is_ident("loop")) {
        in_type = false;
      } else {
        continue;
      }
    }
    if (t.span != span) {
      return ::testing::AssertionFailure()
             << "token " << to_text(ts, i, ts.tree_end(i)) << " at span "
             << t.span << ", want " << span;
    }
  }
  if (i < end) {
    return ::testing::AssertionFailure() << "written token off its span";
  }
  return ::testing::AssertionSuccess();
}

TEST(ExpandFunction, CompleteOutputOfPlainFunction) {
  Sources sources;
  Expanded e = expand(sources, "fn f(x: u8) -> u8 { x }");
  EXPECT_TRUE(same_as_text(
      e.out,
      "fn f<>(x: u8) -> u8 { {} #[allow(clippy::suspicious_else_formatting)] "
      "{ let __ferrow_attr_span; let __ferrow_attr_guard; if "
      "ferrow::level_enabled!(ferrow::Level::INFO) || "
      "ferrow::if_log_enabled!(ferrow::Level::INFO, {true} else {false}) { "
      "__ferrow_attr_span = ferrow::span!(target: module_path!(), "
      "ferrow::Level::INFO, \"f\", x = x,); __ferrow_attr_guard = "
      "__ferrow_attr_span.enter(); } "
      "#[warn(clippy::suspicious_else_formatting)] { #[allow(unknown_lints, "
      "unreachable_code, clippy::diverging_sub_expression, "
      "clippy::let_unit_value, clippy::unreachable, "
      "clippy::let_with_type_underscore, clippy::empty_loop)] if false { let "
      "__ferrow_attr_fake_return: u8 = loop {}; return "
      "__ferrow_attr_fake_return; } #[allow(missing_docs)] { x } } } }"));

  // The fake-return block stands on the return type's span.
  NodeRef ret_ty = e.sig.child(NodeKind::RetType).child_type();
  EXPECT_TRUE(fake_return_at(e.out, ret_ty.span()));
  // `fn`, the angle brackets, the parentheses and the outer braces are
  // written at the call site; the name keeps its span.
  const TokenStream& out = e.out;
  EXPECT_EQ(out[0].span, kCallSite);  // fn
  EXPECT_EQ(out[1].span, e.sig.child(NodeKind::Name).span());
  EXPECT_EQ(out[2].span, kCallSite);  // <
  EXPECT_EQ(out[3].span, kCallSite);  // >
  EXPECT_EQ(out[4].span, kCallSite);  // (
  size_t body = out.size() - 1;
  EXPECT_EQ(out[body].span, kCallSite);
  EXPECT_EQ(out[body + out[body].partner].span, kCallSite);
  // The user's body group and its contents keep their spans and origins.
  std::optional<SpanId> x_span = testing::ident_span(e.parsed->tokens, "x", 1);
  ASSERT_TRUE(x_span);
  std::optional<SpanId> last_x = testing::ident_span(out, "x", 3);
  EXPECT_EQ(last_x, x_span);
  EXPECT_TRUE(out.well_formed());
}

TEST(ExpandFunction, UnitReturnTypeStandsOnTheName) {
  Sources sources;
  Expanded e = expand(sources, "fn f() {}");
  EXPECT_TRUE(same_as_text(fake_return_type(e.out), "()"));
  SpanId name_span = e.sig.child(NodeKind::Name).span();
  EXPECT_TRUE(fake_return_at(e.out, name_span));
  // The library's own `()` is at the call site.
  TokenStream unit = fake_return_type(e.out);
  ASSERT_EQ(unit.size(), 2u);
  EXPECT_EQ(unit[0].span, kCallSite);
  EXPECT_EQ(unit[1].span, kCallSite);
}

// The return type as the fake-return block declares it, and the signature
// as re-emitted.
TEST(ExpandFunction, FakeReturnTypeErasesImplTraitAndNever) {
  struct Case {
    const char* fn;
    const char* fake_type;
    const char* head;
  };
  const Case cases[] = {
      {"fn f() -> impl Iterator<Item = u8> { 0..1 }", "_",
       "fn f<>() -> impl Iterator<Item = u8>"},
      {"fn f() -> Result<impl Display, Box<impl Error>> { todo!() }",
       "Result<_, Box<_>>",
       "fn f<>() -> Result<impl Display, Box<impl Error>>"},
      {"fn f<'a>() -> (impl A, &'a impl B) { todo!() }", "(_, &'a _)",
       "fn f<'a>() -> (impl A, &'a impl B)"},
      {"fn f() -> ! { loop {} }", "_", "fn f<>() -> !"},
      {"fn f() -> Vec<[impl Copy; 2]> { todo!() }", "Vec<[_; 2]>",
       "fn f<>() -> Vec<[impl Copy; 2]>"},
      {"fn f() -> fn(impl A) -> impl B { todo!() }", "fn(_) -> _",
       "fn f<>() -> fn(impl A) -> impl B"},
      {"fn f() -> Box<dyn Fn(u8) -> impl Copy> { todo!() }",
       "Box<dyn Fn(u8) -> _>", "fn f<>() -> Box<dyn Fn(u8) -> impl Copy>"},
      {"fn f() -> *const (impl A,) { todo!() }", "*const (_,)",
       "fn f<>() -> *const (impl A,)"},
      {"fn f() -> Option<&'static [impl A]> { None }", "Option<&'static [_]>",
       "fn f<>() -> Option<&'static [impl A]>"},
      {"fn f() -> u8 { 0 }", "u8", "fn f<>() -> u8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fn);
    Sources sources;
    Expanded e = expand(sources, c.fn);
    EXPECT_TRUE(same_as_text(fake_return_type(e.out), c.fake_type));
    EXPECT_TRUE(same_as_text(head_of(e.out), c.head));
    NodeRef ret_ty = e.sig.child(NodeKind::RetType).child_type();
    EXPECT_TRUE(fake_return_at(e.out, ret_ty.span()));
  }
}

// Each `_` carries the span of the type it replaces; the input type is
// left as it was.
TEST(ExpandFunction, EraserKeepsSpansAndInput) {
  Sources sources;
  TokenStream tokens = sources.lex_spanned("(impl A, &'a impl B, !)");
  Result<SyntaxTree> tree = parse_type(tokens);
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  NodeRef ty = tree->root();
  TokenStream before;
  ty.print(before);
  TokenStream erased = erase_impl_trait(ty);
  EXPECT_TRUE(same_as_text(erased, "(_, &'a _, _)"));
  std::optional<SpanId> first_impl = testing::ident_span(tokens, "impl", 0);
  std::optional<SpanId> second_impl = testing::ident_span(tokens, "impl", 1);
  EXPECT_EQ(testing::ident_span(erased, "_", 0), first_impl);
  EXPECT_EQ(testing::ident_span(erased, "_", 1), second_impl);
  // The `!` is a punctuation token; its `_` takes its span.
  SpanId never_span = kCallSite;
  for (const Token& t : tokens.tokens()) {
    if (t.is_punct('!')) never_span = t.span;
  }
  EXPECT_EQ(testing::ident_span(erased, "_", 2), never_span);
  // The lifetime keeps its own span.
  EXPECT_EQ(testing::ident_span(erased, "a"), testing::ident_span(tokens, "a"));
  TokenStream after;
  ty.print(after);
  EXPECT_TRUE(same_tokens(before, 0, before.size(), after, 0, after.size()));
  EXPECT_TRUE(erased.well_formed());
}

// The signature re-emitted piece by piece, `<>` always written.
TEST(ExpandFunction, SignatureReassembly) {
  struct Case {
    const char* fn;
    const char* head;
  };
  const Case cases[] = {
      {"fn f(x: u8) {}", "fn f<>(x: u8)"},
      {"pub(crate) unsafe extern \"C\" fn f<T: Copy>(x: T) -> T where T: "
       "Default { x }",
       "pub(crate) unsafe extern \"C\" fn f<T: Copy>(x: T) -> T where T: "
       "Default"},
      {"#[inline] #[doc = \"d\"] pub async fn f(a: u8, b: u8,) {}",
       "#[inline] #[doc = \"d\"] pub async fn f<>(a: u8, b: u8,)"},
      {"extern fn f() {}", "extern fn f<>()"},
      {"fn f<'a, T: Iterator<Item = &'a u8>, const N: usize>(t: T) {}",
       "fn f<'a, T: Iterator<Item = &'a u8>, const N: usize>(t: T)"},
      {"fn r#type(&mut self, r#in: u8) {}", "fn r#type<>(&mut self, r#in: u8)"},
      {"pub default unsafe fn f(&self) {}", "pub default unsafe fn f<>(&self)"},
      // The variadic part stays, with its pattern and attributes.
      {"unsafe extern \"C\" fn f(x: i32, mut args: ...) {}",
       "unsafe extern \"C\" fn f<>(x: i32, mut args: ...)"},
      {"unsafe extern \"C\" fn f(x: i32, #[cfg(all())] ...) {}",
       "unsafe extern \"C\" fn f<>(x: i32, #[cfg(all())] ...)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fn);
    Sources sources;
    Expanded e = expand(sources, c.fn);
    EXPECT_TRUE(same_as_text(head_of(e.out), c.head));
    EXPECT_TRUE(e.out.well_formed());
  }
}

// Inner attributes first, then the warnings, then the instrumented body.
TEST(ExpandFunction, InnerAttributesThenWarningsThenBody) {
  Sources sources;
  Expanded e =
      expand(sources, "fn f() { #![allow(unreachable_code)] #![deny(x)] g() }",
             "foo, = ");
  const TokenStream& out = e.out;
  size_t body = out.size() - 1;
  body += out[body].partner;  // the body's open brace
  TokenStream contents;
  contents.append(out, body + 1, out.size() - 1);
  TokenStream want = lex_plain("#![allow(unreachable_code)] #![deny(x)]");
  ASSERT_GE(contents.size(), want.size());
  EXPECT_TRUE(same_tokens(contents, 0, want.size(), want, 0, want.size()))
      << to_text(contents);
  // The warnings block of the record comes next, unchanged.
  Sources again;
  TokenStream warnings = testing::parse_args(again, "foo, = ").warnings();
  size_t w = want.size();
  size_t w_end = contents.tree_end(w);
  EXPECT_TRUE(same_tokens(contents, w, w_end, warnings, 0, warnings.size()))
      << to_text(contents, w, w_end);
  EXPECT_GT(warnings.size(), 2u);  // two warnings, not the empty block
  // And the instrumented body follows, with `{ g() }` and without the
  // inner attributes.
  TokenStream rest;
  rest.append(contents, w_end, contents.size());
  std::string text = to_text(rest);
  EXPECT_NE(text.find(to_text(lex_plain("{ g() }"))), std::string::npos)
      << text;
  EXPECT_EQ(text.find("#!"), std::string::npos) << text;
}

}  // namespace
}  // namespace ferrow
