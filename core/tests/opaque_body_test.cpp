// Function bodies sent one level deep: the groups nested in the body arrive
// as opaque records, and the core either expands the function without them,
// to exactly what it makes of the whole input, or asks for the whole input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "abi/wire.h"
#include "expand_test_util.h"
#include "ferrow_core.h"
#include "instrument/instrument.h"

namespace ferrow::wire {
namespace {

using ferrow::testing::Sources;

uint32_t span_count_of(const TokenStream& item) {
  uint32_t n = 1;
  for (const Token& t : item.tokens()) n = std::max(n, t.span + 1);
  return n;
}

// Tokens, spans, origins and group structure all equal.
bool identical_streams(const TokenStream& a, const TokenStream& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const Token& x = a[i];
    const Token& y = b[i];
    if (x.kind != y.kind || x.delimiter != y.delimiter ||
        x.spacing != y.spacing || x.raw != y.raw || x.ch != y.ch ||
        x.partner != y.partner || x.span != y.span || x.text != y.text) {
      return false;
    }
  }
  return true;
}

struct Case {
  const char* args;
  const char* item;
};

// Functions whose expansion never needs the inside of the body's groups:
// sent one level deep, each expands to exactly what the whole input gives,
// body errors included.
TEST(OpaqueBody, SameExpansionWithoutTheNestedGroups) {
  const Case cases[] = {
      {"",
       "fn f(a: u8) -> u8 { let b = (a + 1) * 2; if b > 3 { b } else { "
       "[a][0] } }"},
      {"err, ret",
       "pub(crate) async fn f(x: &str) -> Result<(), E> { "
       "g(x).await?; Ok(()) }"},
      {"level = \"debug\", skip(t), fields(n = 1)",
       "fn f<T: Clone>(t: T, n: u8) -> T where T: Default { t.clone() }"},
      {"ret",
       "unsafe extern \"C\" fn f(self: Box<Self>) -> ! { loop { "
       "match self { _ => {} } } }"},
      // Errors inside the body stay where they are, for rustc to report.
      {"", "fn f() { let = ; (1 +) }"},
      // `async` and `Box::pin` below the top level are no wrapper shapes.
      {"", "fn f() -> u8 { let c = || { async { 1 } }; (Box::pin(c)) ; 1 }"},
      {"", "fn f() { m! { a } g() }"},
      {"", "fn f() {}"},
      // A skipped parameter that does not exist: the error comes from the
      // signature alone.
      {"skip(nope)", "fn f(a: u8) { a; }"},
      // No body to send one level deep: the item goes whole, and comes
      // back after the error.
      {"ret", "fn f(&self, p: (u8, u8)) -> [u8; 2];"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Sources sources;
    TokenStream args = sources.lex_spanned(c.args);
    TokenStream item = sources.lex_spanned(c.item);
    TokenStream full;
    TokenStream opaque;
    std::string message;
    ASSERT_EQ(expand_through_wire(args, item, false, full, message), FERROW_OK)
        << message;
    ASSERT_EQ(expand_through_wire(args, item, true, opaque, message), FERROW_OK)
        << message;
    EXPECT_TRUE(identical_streams(opaque, full));
  }
}

// Functions whose expansion depends on the body: the core asks for the
// whole input, and gets the usual expansion from it.
TEST(OpaqueBody, AsksForTheWholeInputWhenTheBodyMatters) {
  const Case cases[] = {
      {"", "const fn f() -> u8 { (1) }"},
      {"", "fn f<const N: usize>() -> [u8; N] { [0; N] }"},
      {"", "fn f() { #![allow(unused)] g() }"},
      {"", "fn f() -> B { Box::pin(async move { g().await }) }"},
      {"", "fn f() -> impl Future { async move { 1 } }"},
      {"",
       "fn f(&self) -> B { async fn run(_self: &Self) {} "
       "Box::pin(run(self)) }"},
      // The signature reads the last group, and the parse then fails: the
      // error could depend on the group's contents.
      {"", "fn f() -> R<X = { g(1) }"},
      {"", "struct S { a: (u8, u8) }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Sources sources;
    TokenStream args = sources.lex_spanned(c.args);
    TokenStream item = sources.lex_spanned(c.item);
    TokenStream out;
    std::string message;
    EXPECT_EQ(expand_through_wire(args, item, true, out, message),
              FERROW_NEED_FULL_INPUT)
        << message;
    EXPECT_EQ(expand_through_wire(args, item, false, out, message), FERROW_OK)
        << message;
    EXPECT_FALSE(out.empty());
  }
}

// An invisible group (a macro fragment) at the top level of the body may
// hide a wrapper shape.
TEST(OpaqueBody, InvisibleGroupsInTheBodyNeedTheWholeInput) {
  Sources sources;
  TokenStream item = sources.lex_spanned("fn f()");
  size_t body = item.open_group(Delimiter::Brace, 99);
  size_t fragment = item.open_group(Delimiter::None, 100);
  item.push_ident("g", 101);
  size_t call = item.open_group(Delimiter::Paren, 102);
  item.close_group(call, 103);
  item.close_group(fragment, 104);
  item.close_group(body, 105);
  EXPECT_FALSE(ferrow::body_can_stay_unparsed(item));
  TokenStream out;
  std::string message;
  EXPECT_EQ(expand_through_wire({}, item, true, out, message),
            FERROW_NEED_FULL_INPUT)
      << message;
}

// The body comes back as one Ref; an opaque group is never written out.
TEST(OpaqueBody, OpaqueGroupsLeaveOnlyAsRefs) {
  Sources sources;
  TokenStream item = sources.lex_spanned("fn f(a: u8) { g(a); { h() } }");
  std::vector<uint8_t> buf;
  ASSERT_FALSE(encode_input({}, item, span_count_of(item), 0, buf, true));
  Input in;
  ASSERT_FALSE(decode_input(buf, in));
  // `(a)` and `{ h() }` are opaque: 2 of the 11 trees (their 3 inner trees
  // are not numbered), each an empty group here.
  EXPECT_EQ(in.opaque_groups, 2u);
  EXPECT_EQ(in.tree_count, 11u);
  size_t opaque = 0;
  for (size_t i = 0; i < in.item.size(); ++i) {
    if (!in.item[i].opaque) continue;
    ++opaque;
    EXPECT_EQ(in.item.tree_end(i), i + 2);
  }
  EXPECT_EQ(opaque, 2u);

  // Re-encoding the decoded streams gives the same buffer.
  std::vector<uint8_t> again;
  ASSERT_FALSE(encode_input(in.args, in.item, in.span_count, 0, again));
  EXPECT_EQ(again, buf);

  // Unchanged: one Ref per top-level tree (`fn`, `f`, the parameters, the
  // body).
  std::vector<uint8_t> out;
  ASSERT_FALSE(encode_output(in.item, in, out));
  std::vector<uint32_t> refs;
  TokenStream decoded;
  ASSERT_FALSE(decode_output(out, in, decoded, &refs));
  EXPECT_EQ(refs, (std::vector<uint32_t>{0, 1, 2, 6}));

  // A copy of an opaque group whose span changed cannot be a Ref.
  TokenStream changed = in.item;
  for (Token& t : changed.mutable_tokens()) {
    if (t.opaque) t.span = kCallSite;
  }
  auto e = encode_output(changed, in, out);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->needs_full_input) << e->message;
}

TEST(OpaqueBody, MalformedOpaqueRecordsAreRejected) {
  Sources sources;
  TokenStream item = sources.lex_spanned("fn f() { g() }");
  const uint32_t spans = span_count_of(item);
  std::vector<uint8_t> good;
  ASSERT_FALSE(encode_input({}, item, spans, 0, good, true));
  // Records: fn f ( ) { g Opaque } -- the Opaque is record 6.
  const size_t opaque = kInputHeaderSize + 6 * kRecordSize;
  ASSERT_EQ(good[opaque], static_cast<uint8_t>(RecordKind::Opaque));
  struct Spoil {
    const char* name;
    size_t at;
    uint8_t value;
    const char* message;
  };
  const Spoil spoils[] = {
      {"bad delimiter", opaque + 1, 4, "delimiter"},
      {"close span out of range", opaque + 11, 0xff, "close span"},
      {"reserved word", opaque + 12, 1, "reserved"},
      {"with the no-Refs flag", 8, kNoRefs, "without Refs"},
  };
  for (const Spoil& s : spoils) {
    SCOPED_TRACE(s.name);
    std::vector<uint8_t> bad = good;
    bad[s.at] = s.value;
    Input in;
    auto e = decode_input(bad, in);
    ASSERT_TRUE(e);
    EXPECT_NE(e->message.find(s.message), std::string::npos) << e->message;
  }
  // Never in an output buffer.
  Input in;
  ASSERT_FALSE(decode_input(good, in));
  std::vector<uint8_t> out(kOutputHeaderSize + kRecordSize, 0);
  const char magic[] = "FRWO";
  std::copy(magic, magic + 4, out.begin());
  out[4] = static_cast<uint8_t>(kVersion);
  out[8] = 1;
  out[kOutputHeaderSize] = static_cast<uint8_t>(RecordKind::Opaque);
  TokenStream decoded;
  auto e = decode_output(out, in, decoded);
  ASSERT_TRUE(e);
  EXPECT_NE(e->message.find("only allowed in input"), std::string::npos)
      << e->message;
}

}  // namespace
}  // namespace ferrow::wire
