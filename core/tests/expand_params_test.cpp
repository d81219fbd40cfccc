// Parameter fields: record types, the names that patterns bind, and the
// parameter name list with its receiver and `_self` rules.
#include <string>
#include <vector>

#include "tests/expand_test_util.h"

namespace ferrow {
namespace {

using testing::parse_fn;
using testing::Sources;

// One entry as "user/real/V" or "user/real/D".
std::string describe(const ParamName& p) {
  // Both names are printed because they can differ: `_self` under a self type reads
  // `self/_self/D`. A record type other than Value prints as `D`.
  return p.user_name.text + "/" + p.real_name.text + "/" +
         (p.record_type == RecordType::Value ? "V" : "D");
}

std::vector<std::string> describe_all(const std::vector<ParamName>& list) {
  std::vector<std::string> out;
  // Order and repeats are kept, so comparing the lists also checks that entries follow the order
  // of the parameters.
  for (const ParamName& p : list) out.push_back(describe(p));
  return out;
}

TEST(ExpandRecordType, ByDeclaredType) {
  struct Case {
    const char* type;
    RecordType expected;
  };
  // A path is judged by its last segment, without generic arguments: `other::module::u8` is Value
  // but `u8::Inner` is Debug. Leading references are looked through, however many, so `&&String`
  // counts as `String`. Other wrappers are not: `(u8)`, `[u8; 4]` and `Box<str>` are Debug, and so
  // is the raw identifier `r#u8`.
  const Case cases[] = {
      {"u8", RecordType::Value},
      {"bool", RecordType::Value},
      {"NonZeroIsize", RecordType::Value},
      {"String", RecordType::Value},
      {"std::string::String", RecordType::Value},
      {"core::num::Wrapping<u32>", RecordType::Value},
      {"other::module::u8", RecordType::Value},
      {"<X as Trait>::String", RecordType::Value},
      {"&str", RecordType::Value},
      {"&'a mut u64", RecordType::Value},
      {"&&String", RecordType::Value},
      {"char", RecordType::Debug},
      {"Option<u8>", RecordType::Debug},
      {"Box<str>", RecordType::Debug},
      {"Vec<u8>", RecordType::Debug},
      {"u8::Inner", RecordType::Debug},
      {"[u8; 4]", RecordType::Debug},
      {"[u8]", RecordType::Debug},
      {"&[u8]", RecordType::Debug},
      {"(u8,)", RecordType::Debug},
      {"()", RecordType::Debug},
      {"(u8)", RecordType::Debug},
      {"*const u8", RecordType::Debug},
      {"fn(u8) -> u8", RecordType::Debug},
      {"impl Into<u8>", RecordType::Debug},
      {"dyn Fn()", RecordType::Debug},
      {"!", RecordType::Debug},
      {"_", RecordType::Debug},
      {"ty!(u8)", RecordType::Debug},
      {"r#u8", RecordType::Debug},
  };
  for (const Case& c : cases) {
    TokenStream tokens = testing::lex_plain(c.type);
    Result<SyntaxTree> tree = parse_type(tokens);
    ASSERT_TRUE(tree.ok()) << c.type;
    EXPECT_EQ(record_type_from_ty(tree->root()), c.expected) << c.type;
  }
}

TEST(ExpandParamNameList, Entries) {
  struct Case {
    const char* params;
    std::vector<std::string> expected;
  };
  // A binding at the top of a parameter takes its record type from the declared type, also behind
  // `&`, `mut` or `ref`. Inside a tuple or struct pattern it is Debug, since the declared type
  // describes the whole and not the part. `y: py` yields the binding `py`, not the field, and
  // `whole @ ...` yields `whole` alone. Wildcards, slices, parentheses, alternatives, paths and
  // literals yield no entry. A repeated name is listed twice.
  const Case cases[] = {
      {"", {}},
      {"x: u8", {"x/x/V"}},
      {"x: u8, v: Vec<u8>, s: &str", {"x/x/V", "v/v/D", "s/s/V"}},
      {"(a, b): (u8, u8)", {"a/a/D", "b/b/D"}},
      {"Point { x, y: py, .. }: Point", {"x/x/D", "py/py/D"}},
      {"Pair(inner, _): Pair", {"inner/inner/D"}},
      {"&x: &u8", {"x/x/V"}},
      {"&&x: &&String", {"x/x/V"}},
      {"&(a, b): &(u8, u8)", {"a/a/D", "b/b/D"}},
      {"mut n: u32, ref m: u32, ref mut k: u8", {"n/n/V", "m/m/V", "k/k/V"}},
      {"whole @ Point { x, .. }: Point", {"whole/whole/D"}},
      {"(p, Q { r: (s, &t), .. }, U(w)): T",
       {"p/p/D", "s/s/D", "t/t/D", "w/w/D"}},
      {"_: u8, [a, b]: [u8; 2], (x): u8, (A | B): E, m::C: u8, 1: u8", {}},
      {"#[cfg(all())] x: u8", {"x/x/V"}},
      {"x: u8, x: u16", {"x/x/V", "x/x/V"}},
      {"&self, k: u8", {"self/self/D", "k/k/V"}},
      {"self: Box<Self>", {"self/self/D"}},
      {"mut self", {"self/self/D"}},
      {"&'a mut self, r#type: u8", {"self/self/D", "type/type/V"}},
      {"_self: &Foo", {"_self/_self/D"}},
  };
  for (const Case& c : cases) {
    Sources sources;
    std::string text = std::string("fn f(") + c.params + ") {}";
    auto fn = parse_fn(sources, text);
    ASSERT_TRUE(fn->params) << text;
    // Without a self type `_self` is an ordinary name, which the last case checks.
    EXPECT_EQ(describe_all(param_name_list(fn->params, nullptr)), c.expected)
        << text;
  }
}

TEST(ExpandParamNameList, SelfTypeTurnsUnderscoreSelfIntoSelf) {
  const TokenStream self_type = testing::lex_plain("Foo");
  struct Case {
    const char* params;
    std::vector<std::string> expected;
  };
  // The rename depends on a self type being given, not on the declared type: `mut _self: u8`
  // becomes `self` too and stays Value. It needs the exact name, so `self_` and `__self` are
  // untouched. `real_name` keeps `_self`, the binding that exists in the function.
  const Case cases[] = {
      {"_self: &Foo, x: u8", {"self/_self/D", "x/x/V"}},
      {"(_self, y): (Foo, u8)", {"self/_self/D", "y/y/D"}},
      {"mut _self: u8", {"self/_self/V"}},
      {"self_: u8, __self: u8", {"self_/self_/V", "__self/__self/V"}},
  };
  for (const Case& c : cases) {
    Sources sources;
    std::string text = std::string("fn f(") + c.params + ") {}";
    auto fn = parse_fn(sources, text);
    std::vector<ParamName> list = param_name_list(fn->params, &self_type);
    EXPECT_EQ(describe_all(list), c.expected) << text;
    for (const ParamName& p : list) {
      // `user_name` takes the span of the `_self` it stands for.
      EXPECT_EQ(p.user_name.span, p.real_name.span) << text;
    }
  }
}

TEST(ExpandParamNameList, NamesKeepTheirSpans) {
  Sources sources;
  auto fn = parse_fn(sources, "fn f(&'l mut self, (a, b): (u8, u8)) {}");
  const TokenStream& ts = fn->tokens;
  std::vector<ParamName> list = param_name_list(fn->params, nullptr);
  // The receiver, `a` and `b`; the count is asserted because the entries are indexed below.
  ASSERT_EQ(list.size(), 3u);
  // The receiver is named at its first token, the `&`.
  size_t amp = 0;
  while (!ts[amp].is_punct('&')) ++amp;
  EXPECT_EQ(list[0].user_name.span, ts[amp].span);
  // Rules out an equality that holds just because both spans are the call site.
  EXPECT_NE(list[0].user_name.span, kCallSite);
  EXPECT_EQ(list[1].real_name.span, testing::ident_span(ts, "a"));
  EXPECT_EQ(list[1].user_name.span, list[1].real_name.span);
  EXPECT_EQ(list[2].real_name.span, testing::ident_span(ts, "b"));
}

// A type that came through a declarative macro's `$t:ty` arrives in an
// invisible group; it is recorded through Debug whatever it wraps.
TEST(ExpandParamNameList, InvisibleGroupTypeIsDebug) {
  // An invisible group has no written form, so the stream is built token by token instead of being
  // lexed from text. The second round puts `&` before the group and still expects Debug, whereas a
  // plain `&u8` would be Value.
  for (bool by_ref : {false, true}) {
    TokenStream ts;
    ts.push_ident("fn", kCallSite);
    ts.push_ident("f", kCallSite);
    size_t params = ts.open_group(Delimiter::Paren, kCallSite);
    ts.push_ident("x", kCallSite);
    ts.push_punct(':', Spacing::Alone, kCallSite);
    if (by_ref) ts.push_punct('&', Spacing::Alone, kCallSite);
    size_t group = ts.open_group(Delimiter::None, kCallSite);
    ts.push_ident("u8", kCallSite);
    // Groups are closed from the inside out, with the index that open_group returned, so the type
    // group ends before the parameter list does.
    ts.close_group(group);
    ts.close_group(params);
    size_t body = ts.open_group(Delimiter::Brace, kCallSite);
    ts.close_group(body);
    auto fn = testing::parse_fn_tokens(std::move(ts));
    ASSERT_TRUE(fn->params);
    EXPECT_EQ(describe_all(param_name_list(fn->params, nullptr)),
              std::vector<std::string>{"x/x/D"})
        << "by_ref=" << by_ref;
  }
}

TEST(ExpandParamNames, RecordTypeOfTopLevelBindingsPassesThrough) {
  Sources sources;
  auto fn = parse_fn(sources, "fn f(&x: u8, (a, &b): u8) {}");
  std::vector<NodeRef> params = fn->params.children(NodeKind::Param);
  ASSERT_EQ(params.size(), 2u);
  // The record type is passed in directly and the declared type is not consulted. The `&` in front
  // of `x` does not change it, so Value comes back.
  auto first = param_names(params[0].child_pat(), RecordType::Value);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].first.text, "x");
  EXPECT_EQ(first[0].second, RecordType::Value);
  // Inside a tuple every binding is Debug, behind references too.
  auto second = param_names(params[1].child_pat(), RecordType::Value);
  // The tuple pattern turns the given Value into Debug for both bindings. That `u8` does not fit a
  // tuple has no effect, because param_names receives just the pattern.
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].second, RecordType::Debug);
  EXPECT_EQ(second[1].first.text, "b");
  EXPECT_EQ(second[1].second, RecordType::Debug);
}

}  // namespace
}  // namespace ferrow
