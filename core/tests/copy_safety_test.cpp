// The entry parses the arguments once and may run two routes on them: the
// precise route on a copy, then, when the full parse fails, the speculative
// route on the original. The expansion rewrites custom field values in
// place (`self` to `_self`, `Self` to the self type, parameter names to
// their variables), so a copy that shared state with the original, or an
// original moved into the first route, would show up in the second route's
// output. These tests make both visible.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expand_test_util.h"
#include "instrument/instrument.h"

namespace ferrow {
namespace {

using testing::lex_plain;
using testing::parse_args;
using testing::Sources;

// The argument groups of every `span!` and `event!` invocation, in order,
// as text: what the record decides in an expansion.
std::vector<std::string> invocations(const TokenStream& out) {
  std::vector<std::string> found;
  for (size_t i = 0; i + 2 < out.size(); ++i) {
    if ((out[i].is_ident("span") || out[i].is_ident("event")) &&
        out[i + 1].is_punct('!') && out[i + 2].is_open()) {
      found.push_back(std::string(out[i].text) + "!" +
                      to_text(out, i + 2, out.tree_end(i + 2)));
    }
  }
  return found;
}

// One record used twice: first by an expansion that rewrites its custom
// fields (the async-wrapper inner function, whose `_self` stands for
// `self` and whose self type replaces `Self`), then by a plain one. The
// second must come out exactly as from a freshly parsed record, and the
// record itself must still read as written.
TEST(CopySafety, ARewritingExpansionLeavesTheRecordUntouched) {
  const char* kArgs =
      "skip(x), fields(id = self.id, k = size_of::<Self>(), "
      "n = self.items.len())";
  Sources sources;
  InstrumentArgs record = parse_args(sources, kArgs);
  const std::string written = [&] {
    TokenStream fields;
    record.fields->print(fields);
    return to_text(fields);
  }();

  Result<MaybeItemFn> inner = parse_maybe_item_fn(
      sources.lex_spanned("async fn run(_self: &Foo, x: u8) {}"));
  ASSERT_TRUE(inner.ok());
  TokenStream self_type = lex_plain("Foo");
  TokenStream rewritten =
      gen_function(inner->as_ref(), record, "run", &self_type);
  // The rewriting did happen on its copy.
  std::vector<std::string> first = invocations(rewritten);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first[0].find("id = _self . id"), std::string::npos) << first[0];
  EXPECT_NE(first[0].find("< Foo >"), std::string::npos) << first[0];

  TokenStream after;
  record.fields->print(after);
  EXPECT_EQ(to_text(after), written);

  Result<MaybeItemFn> plain =
      parse_maybe_item_fn(sources.lex_spanned("fn run(&self, x: u8) {}"));
  ASSERT_TRUE(plain.ok());
  auto expand_plain = [&](const InstrumentArgs& args) {
    return gen_function(plain->as_ref(), args, "run", nullptr);
  };
  TokenStream reused = expand_plain(record);
  TokenStream fresh = expand_plain(parse_args(sources, kArgs));
  EXPECT_EQ(to_text(reused), to_text(fresh));
  std::vector<std::string> second = invocations(reused);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second[0].find("id = self . id"), std::string::npos) << second[0];
  EXPECT_EQ(second[0].find("_self"), std::string::npos) << second[0];
}

// Through the entry: items whose full parse fails only in the body take the
// speculative route, and every part of the record must reach it as written
// — the same span and event invocations as the precise route gives the
// repaired item, with custom fields rewritten once, the way that route
// rewrites them.
TEST(CopySafety, SpeculativeRouteSeesTheRecordAsParsed) {
  struct Case {
    const char* args;
    const char* broken;    // fails the full parse in its body
    const char* repaired;  // the same item, parsing in full
    ExpandRoute repaired_route;
  };
  const Case cases[] = {
      {"level = \"debug\", name = \"n\", target = \"t\", skip(x), "
       "fields(id = self.id, k = Self::K, b = b + 1), err, ret",
       "fn f(&self, x: u8, b: u8) -> Result<u8, E> { let v = ; Ok(v) }",
       "fn f(&self, x: u8, b: u8) -> Result<u8, E> { let v = 1; Ok(v) }",
       ExpandRoute::Precise},
      // The async-wrapper route rewrites `self` in the fields; the
      // speculative route must not see that rewriting.
      {"skip_all, fields(id = self.id, n = self.items.len()), ret",
       "fn f(&self) -> B { async fn run(_self: &Foo) -> u8 { 1 + } "
       "Box::pin(run(self)) }",
       "fn f(&self) -> B { async fn run(_self: &Foo) -> u8 { 1 } "
       "Box::pin(run(self)) }",
       ExpandRoute::AsyncWrapper},
      {"level = Level::WARN, parent = p.clone(), follows_from = q, "
       "fields(x = x.len(), y = ?y, z = %self.z), err(Debug)",
       "fn f(&self, x: &str, y: u8) -> Result<(), E> { match }",
       "fn f(&self, x: &str, y: u8) -> Result<(), E> { match y { _ => Ok(()) } "
       "}",
       ExpandRoute::Precise},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.broken);
    Sources sources;
    TokenStream args = sources.lex_spanned(c.args);
    TokenStream args_before = args;

    ExpandTrace broken_trace;
    TokenStream broken =
        instrument(args, sources.lex_spanned(c.broken), &broken_trace);
    ASSERT_EQ(broken_trace.route, ExpandRoute::Speculative) << to_text(broken);
    ExpandTrace repaired_trace;
    TokenStream repaired =
        instrument(args, sources.lex_spanned(c.repaired), &repaired_trace);
    ASSERT_EQ(repaired_trace.route, c.repaired_route);

    std::vector<std::string> got = invocations(broken);
    ASSERT_FALSE(got.empty()) << to_text(broken);
    if (c.repaired_route == ExpandRoute::Precise) {
      EXPECT_EQ(got, invocations(repaired));
    } else {
      // The wrapper route shows `_self`; the speculative one the
      // parameter as written, rewritten nowhere.
      EXPECT_NE(to_text(repaired).find("_self . id"), std::string::npos);
      EXPECT_NE(got[0].find("id = self . id"), std::string::npos) << got[0];
      EXPECT_EQ(got[0].find("_self"), std::string::npos) << got[0];
    }
    // The caller's stream is not touched, and a second call agrees.
    EXPECT_TRUE(
        same_tokens(args, 0, args.size(), args_before, 0, args_before.size()));
    TokenStream again = instrument(args, sources.lex_spanned(c.broken));
    EXPECT_EQ(to_text(again), to_text(broken));
  }
}

}  // namespace
}  // namespace ferrow
