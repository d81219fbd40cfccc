// The span invocation: parameter fields, skips and their error, custom
// fields and the rewriting of their values, target, parent and level.
#include <string>

#include "tests/expand_test_util.h"

namespace ferrow {
namespace {

using testing::ident_span;
using testing::same_as_text;
using testing::Sources;

struct SpanRun {
  Sources sources;
  TokenStream arg_tokens;
  std::unique_ptr<testing::ParsedFn> fn;
  TokenStream out;
};

// gen_span for `#[instrument(<args>)] <fn_text>`, the span name being the
// literal "f" at the call site, as gen_block makes it.
std::unique_ptr<SpanRun> run_span(const std::string& args_text,
                                  const std::string& fn_text,
                                  const TokenStream* self_type = nullptr) {
  auto run = std::make_unique<SpanRun>();
  InstrumentArgs args =
      testing::parse_args(run->sources, args_text, &run->arg_tokens);
  run->fn = testing::parse_fn(run->sources, fn_text);
  TokenStream name;
  name.push_string_literal("f", kCallSite);
  run->out =
      gen_span(run->fn->params, self_type, args, args.level_or_default(), name);
  return run;
}

TEST(ExpandGenSpan, Invocations) {
  struct Case {
    const char* args;
    const char* fn;
    const char* expected;
  };
  const char* kXv = "fn f(x: u8, v: Vec<u8>) {}";
  const Case cases[] = {
      {"", kXv,
       "ferrow::span!(target: module_path!(), ferrow::Level::INFO, \"f\", "
       "x = x, v = ferrow::field::debug(&v),)"},
      {"", "fn f() {}",
       "ferrow::span!(target: module_path!(), ferrow::Level::INFO, \"f\",)"},
      {"skip(v)", kXv,
       "ferrow::span!(target: module_path!(), ferrow::Level::INFO, \"f\", "
       "x = x,)"},
      {"skip_all", kXv,
       "ferrow::span!(target: module_path!(), ferrow::Level::INFO, \"f\",)"},
      {"fields(x = 1)", kXv,
       "ferrow::span!(target: module_path!(), ferrow::Level::INFO, \"f\", "
       "v = ferrow::field::debug(&v), x = 1)"},
      {"fields(x)", kXv,
       "ferrow::span!(target: module_path!(), ferrow::Level::INFO, \"f\", "
       "v = ferrow::field::debug(&v), x = ferrow::field::Empty)"},
      {"fields(x.len = 1)", kXv,
       "ferrow::span!(target: module_path!(), ferrow::Level::INFO, \"f\", "
       "x = x, v = ferrow::field::debug(&v), x.len = 1)"},
      {"fields(x.y.x = 1, empty = ferrow::field::Empty)", kXv,
       "ferrow::span!(target: module_path!(), ferrow::Level::INFO, \"f\", "
       "v = ferrow::field::debug(&v), x.y.x = 1, "
       "empty = ferrow::field::Empty)"},
      {"parent = None", kXv,
       "ferrow::span!(target: module_path!(), parent: None, "
       "ferrow::Level::INFO, \"f\", x = x, v = ferrow::field::debug(&v),)"},
      {"level = \"debug\", target = \"db\", skip(x)", kXv,
       "ferrow::span!(target: \"db\", ferrow::Level::DEBUG, \"f\", "
       "v = ferrow::field::debug(&v),)"},
      {"", "fn m(&self, k: u8) {}",
       "ferrow::span!(target: module_path!(), ferrow::Level::INFO, \"f\", "
       "self = ferrow::field::debug(&self), k = k,)"},
      {"skip(self)", "fn m(&self, k: u8) {}",
       "ferrow::span!(target: module_path!(), ferrow::Level::INFO, \"f\", "
       "k = k,)"},
      {"fields(a = ?x, b = %x)", "fn f(x: u8) {}",
       "ferrow::span!(target: module_path!(), ferrow::Level::INFO, \"f\", "
       "x = x, a = ?x, b = %x)"},
      // Parameters that bind nothing, and duplicates, pass unchecked.
      {"fields(x = 2)", "fn f(_: u8, x: u8, x: u16) {}",
       "ferrow::span!(target: module_path!(), ferrow::Level::INFO, \"f\", "
       "x = 2)"},
  };
  for (const Case& c : cases) {
    auto run = run_span(c.args, c.fn);
    EXPECT_TRUE(same_as_text(run->out, c.expected))
        << "#[instrument(" << c.args << ")] " << c.fn;
  }
}

TEST(ExpandGenSpan, WrittenTokensAtCallSiteNamesAtTheirOwn) {
  auto run = run_span("parent = p", "fn f(x: u8, v: Vec<u8>) {}");
  const TokenStream& out = run->out;
  ASSERT_FALSE(out.empty());
  for (const char* written : {"ferrow", "span", "target", "parent", "field",
                              "debug", "module_path"}) {
    EXPECT_EQ(ident_span(out, written), kCallSite) << written;
  }
  // The group of the invocation, and the `&` of the Debug adapter.
  ASSERT_TRUE(out[5].is_open(Delimiter::Paren));
  EXPECT_EQ(out[5].span, kCallSite);
  EXPECT_EQ(out[out.size() - 1].span, kCallSite);
  for (const Token& t : out.tokens()) {
    if (t.is_punct('&') || t.is_punct('=')) {
      EXPECT_EQ(t.span, kCallSite);
    }
  }
  // `x = x`: both names carry the parameter's span.
  SpanId x = *ident_span(run->fn->tokens, "x");
  EXPECT_NE(x, kCallSite);
  EXPECT_EQ(ident_span(out, "x", 0), x);
  EXPECT_EQ(ident_span(out, "x", 1), x);
  EXPECT_EQ(ident_span(out, "v", 1), ident_span(run->fn->tokens, "v"));
  // The parent expression keeps the span the user gave it.
  EXPECT_EQ(ident_span(out, "p"), ident_span(run->arg_tokens, "p"));
}

TEST(ExpandGenSpan, SkippingAMissingParameterIsOneErrorAtItsName) {
  for (const char* args :
       {"skip(w)", "skip(x, w)", "skip(w, z), fields(a = 1)"}) {
    auto run = run_span(args, "fn f(x: u8) {}");
    EXPECT_TRUE(same_as_text(
        run->out,
        "compile_error!(\"attempting to skip non-existent parameter\")"))
        << args;
    // Exactly one invocation, every tree (group included) at the name.
    ASSERT_EQ(run->out.size(), 5u) << args;
    SpanId w = *ident_span(run->arg_tokens, "w");
    EXPECT_NE(w, kCallSite);
    for (const Token& t : run->out.tokens()) EXPECT_EQ(t.span, w) << args;
  }
}

TEST(ExpandGenSpan, UnderscoreSelfWithSelfType) {
  const TokenStream foo = testing::lex_plain("Foo");
  struct Case {
    const char* args;
    const char* expected_tail;  // after `"f",`
  };
  const Case cases[] = {
      {"", "self = ferrow::field::debug(&_self), x = x,"},
      {"skip(self)", "x = x,"},
      {"skip(self), fields(id = self.id)", "x = x, id = _self.id"},
      {"skip_all, fields(s = format!(\"{}\", self))",
       "s = format!(\"{}\", self)"},
      {"skip_all, fields(n = self.items.iter().map(|i| i.len()).sum::<usize>())",
       "n = _self.items.iter().map(|i| i.len()).sum::<usize>()"},
  };
  for (const Case& c : cases) {
    auto run = run_span(c.args, "fn run(_self: &Foo, x: u8) {}", &foo);
    std::string expected = std::string(
                               "ferrow::span!(target: module_path!(), "
                               "ferrow::Level::INFO, \"f\", ") +
                           c.expected_tail + ")";
    EXPECT_TRUE(same_as_text(run->out, expected)) << c.args;
  }
  // Without a self type `_self` is an ordinary name and `skip(self)` fails.
  auto plain = run_span("skip(self)", "fn run(_self: &Foo, x: u8) {}");
  EXPECT_EQ(ident_span(plain->out, "compile_error"),
            ident_span(plain->arg_tokens, "self"));
}

TEST(ExpandGenSpan, SelfTypeReplacesOnlyTopLevelTypes) {
  const TokenStream foo = testing::lex_plain("Foo<T>");
  struct Case {
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      // Spliced `Foo<T>` ends in a lone `>`, as the parser hands it over.
      {"f::<Self>()", "f::<Foo<T> >()"},
      {"<Self as Trait>::K", "<Foo<T> as Trait>::K"},
      {"g::<Self, Self>(x as Self)", "g::<Foo<T> , Foo<T> >(x as Foo<T>)"},
      {"f::<Vec<Self>>()", "f::<Vec<Self>>()"},
      {"x as &Self", "x as &Self"},
      {"f::<[Self; 2]>()", "f::<[Self; 2]>()"},
      {"Self::default()", "Self::default()"},
      {"format!(\"{}\", f::<Self>())", "format!(\"{}\", f::<Self>())"},
  };
  for (const Case& c : cases) {
    auto run = run_span(std::string("fields(v = ") + c.value + ")",
                        "fn run(_self: &Foo) {}", &foo);
    std::string expected = std::string(
                               "ferrow::span!(target: module_path!(), "
                               "ferrow::Level::INFO, \"f\", "
                               "self = ferrow::field::debug(&_self), v = ") +
                           c.expected + ")";
    EXPECT_TRUE(same_as_text(run->out, expected)) << c.value;
  }
  // Without a self type nothing is replaced.
  auto plain = run_span("fields(v = f::<Self>())", "fn run() {}");
  EXPECT_TRUE(same_as_text(
      plain->out,
      "ferrow::span!(target: module_path!(), ferrow::Level::INFO, \"f\", "
      "v = f::<Self>())"));
}

// A parameter named in a value takes the parameter's span, wherever the
// tree holds it; tokens inside a macro's arguments keep the user's.
TEST(ExpandGenSpan, ValueNamesTakeTheParameterSpan) {
  auto run = run_span(
      "fields(a = x + 1, b = v.x, c = |q| { let y = q; y }, "
      "d = format!(\"{}\", x))",
      "fn f(x: u8, v: Vec<u8>, y: u8) {}");
  const TokenStream& out = run->out;
  const TokenStream& fn = run->fn->tokens;
  const TokenStream& args = run->arg_tokens;
  SpanId x = *ident_span(fn, "x");
  // The parameter fields are `x = x, v = ...(&v), y = y,`; then the values.
  EXPECT_EQ(ident_span(out, "x", 2), x);                    // a = x + 1
  EXPECT_EQ(ident_span(out, "v", 2), ident_span(fn, "v"));  // b = v.x
  EXPECT_EQ(ident_span(out, "x", 3), x);  // the field name `.x`
  EXPECT_EQ(ident_span(out, "y", 2), ident_span(fn, "y"));  // let y
  EXPECT_EQ(ident_span(out, "q", 0), ident_span(args, "q", 0));
  // Inside format!(...): untouched.
  EXPECT_EQ(ident_span(out, "x", 4), ident_span(args, "x", 2));
  EXPECT_NE(ident_span(args, "x", 2), x);
  // The rewritten values are well-formed and stay in the record's order.
  EXPECT_TRUE(out.well_formed());
  EXPECT_TRUE(same_as_text(
      out,
      "ferrow::span!(target: module_path!(), ferrow::Level::INFO, \"f\", "
      "x = x, v = ferrow::field::debug(&v), y = y, a = x + 1, b = v.x, "
      "c = |q| { let y = q; y }, d = format!(\"{}\", x))"));
}

}  // namespace
}  // namespace ferrow
