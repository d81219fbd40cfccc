// The wire format: round trips, the choice of Ref records, rejection of
// malformed buffers, and nesting deeper than any recursion could handle.
#include "abi/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ferrow_core.h"

namespace ferrow::wire {
namespace {

// Builds streams with a distinct span on every token, so that a test sees
// when a span is lost or swapped.
class Builder {
 public:
  // Keeps a reference to the caller's counter, so that several builders can draw from one sequence
  // and no span repeats between their streams.
  explicit Builder(SpanId& next_span) : next_(next_span) {}
  Builder& ident(std::string_view text, bool raw = false) {
    ts.push_ident(ts.intern(std::string(text)), next_++, raw);
    return *this;
  }
  Builder& punct(char c, Spacing s = Spacing::Alone) {
    ts.push_punct(c, s, next_++);
    return *this;
  }
  Builder& lit(std::string_view text) {
    ts.push_literal(ts.intern(std::string(text)), next_++);
    return *this;
  }
  // open_group returns the index of the Open token, which is kept on a stack so that close() ends
  // the innermost group. The Open and Close tokens take a span each.
  Builder& open(Delimiter d) {
    opens_.push_back(ts.open_group(d, next_++));
    return *this;
  }
  // Needs a group still open, since back() on an empty vector is undefined.
  Builder& close() {
    ts.close_group(opens_.back(), next_++);
    opens_.pop_back();
    return *this;
  }
  TokenStream ts;

 private:
  SpanId& next_;
  std::vector<size_t> opens_;
};

// `#[x] fn r#f(a: &'a str) -> u8 { "é" ; 1.5e3f64 }` and `level = "x"`,
// with every delimiter, raw idents, joint punctuation and non-ASCII text.
struct Sample {
  // Both streams number their spans from the one counter: the 8 attribute tokens get 1 to 8, the
  // 24 item tokens 9 to 32, and next ends at 33.
  Sample() {
    Builder a(next);
    a.ident("level")
        .punct('=')
        .lit("\"x\"")
        .punct(',')
        .ident("skip")
        .open(Delimiter::Paren)
        .ident("self")
        .close();
    Builder b(next);
    b.punct('#')
        .open(Delimiter::Bracket)
        .ident("x")
        .close()
        .ident("fn")
        .ident("f", true)
        .open(Delimiter::Paren)
        .ident("a")
        .punct(':')
        .punct('&')
        .punct('\'', Spacing::Joint)
        .ident("a")
        .ident("str")
        .close()
        .punct('-', Spacing::Joint)
        .punct('>')
        .ident("u8")
        .open(Delimiter::Brace)
        .lit("\"é\"")
        .punct(';')
        .open(Delimiter::None)
        .lit("1.5e3f64")
        .close()
        .close();
    args = std::move(a.ts);
    item = std::move(b.ts);
  }
  // Passes next as the span count, so 32 is the last valid handle and next itself the first one
  // out of range. The encoder returns an optional error, so false means success.
  std::vector<uint8_t> buffer(uint32_t flags = 0) const {
    std::vector<uint8_t> buf;
    EXPECT_FALSE(encode_input(args, item, next, flags, buf));
    return buf;
  }
  // The buffer is destroyed on return while the Input lives on, so a decoded Input has to stay
  // usable without it.
  Input decoded(uint32_t flags = 0) const {
    Input in;
    auto buf = buffer(flags);
    auto e = decode_input(buf, in);
    EXPECT_FALSE(e) << e->message;
    return in;
  }
  SpanId next = 1;
  TokenStream args;
  TokenStream item;
};

bool same_spans(const TokenStream& a, const TokenStream& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].span != b[i].span) return false;
  }
  return true;
}

TEST(WireTest, InputRoundTripKeepsTokensSpansAndNumbersTrees) {
  Sample s;
  Input in = s.decoded();
  EXPECT_TRUE(
      same_tokens(in.args, 0, in.args.size(), s.args, 0, s.args.size()));
  EXPECT_TRUE(
      same_tokens(in.item, 0, in.item.size(), s.item, 0, s.item.size()));
  EXPECT_TRUE(same_spans(in.args, s.args));
  EXPECT_TRUE(same_spans(in.item, s.item));
  EXPECT_TRUE(in.item[5].raw);
  EXPECT_EQ(in.span_count, s.next);
  // Origins count every token but Close tokens, across both streams.
  uint32_t expected = 0;
  // The counter runs on from args into item: the attribute's 7 trees take 0 to 6, the item's 20
  // take 7 to 26, so tree_count is 27.
  for (const TokenStream* ts : {&in.args, &in.item}) {
    for (const Token& t : ts->tokens()) {
      EXPECT_EQ(t.origin, t.is_close() ? kNoOrigin : expected++);
    }
  }
  EXPECT_EQ(in.tree_count, expected);
}

// The output's tokens are what the bridge will rebuild: decoding the output
// must give back exactly `out`, spans included, whatever became a Ref.
void expect_output_round_trip(const TokenStream& out, const Input& in,
                              std::vector<uint32_t>* refs) {
  std::vector<uint8_t> buf;
  auto e = encode_output(out, in, buf);
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_FALSE(e) << e->message;
  TokenStream back;
  // When given, refs collects the input tree index of each Ref record, in output order.
  auto d = decode_output(buf, in, back, refs);
  ASSERT_FALSE(d) << d->message;
  EXPECT_TRUE(same_tokens(back, 0, back.size(), out, 0, out.size()))
      << to_text(back) << "\n"
      << to_text(out);
  EXPECT_TRUE(same_spans(back, out));
}

// The cases show that an origin only proposes a Ref: the encoder writes one if the whole tree
// still equals the input tree of that origin, and otherwise writes the token out and tries the
// children in turn.
TEST(WireTest, RefsOnlyForSubtreesEqualToTheirInput) {
  // Item layout: 0 `#` 1[ 2x 3] 4fn 5r#f 6( 7a 8: 9& 10' 11a 12str 13)
  // 14- 15> 16u8 17{ 18"é" 19; 20none( 21lit 22) 23}. Args take origins
  // 0..6; item token i (not a Close) has origin 7 + i minus earlier Closes.
  Sample s;
  Input in = s.decoded();
  auto origin = [&](size_t i) { return in.item[i].origin; };
  struct Case {
    const char* name;
    std::function<TokenStream()> make;
    std::vector<uint32_t> refs;
  };
  std::vector<Case> cases = {
      {"identity: one ref per top-level tree",
       [&] { return in.item; },
       {origin(0), origin(1), origin(4), origin(5), origin(6), origin(14),
        origin(15), origin(16), origin(17)}},
      {"argument trees are refs too",
       [&] {
         TokenStream out;
         // Tokens 5 to 7 are one parenthesised group whose Open has origin 5, so a single ref
         // covers all three.
         out.append(in.args, 5, 8);  // skip(self)
         return out;
       },
       {5}},
      {"a tree used twice is two refs",
       [&] {
         TokenStream out;
         out.append(in.item, 6, 14);
         out.append(in.item, 6, 14);
         return out;
       },
       {origin(6), origin(6)}},
      {"a changed leaf keeps its origin but is written out; its group too",
       [&] {
         TokenStream out;
         out.append(in.item, 6, 14);
         // Only the token a, origin 13, differs from its input; the five after it, origins 14 to
         // 18, are still refs.
         out[1].text = "b";
         return out;
       },
       {origin(8), origin(9), origin(10), origin(11), origin(12)}},
      {"a changed span is a change",
       [&] {
         TokenStream out;
         out.append(in.item, 1, 4);
         // Token 2 of this copy is the closing bracket, so the group no longer matches though the
         // x inside it does.
         out[2].span = kCallSite;
         return out;
       },
       {origin(2)}},
      {"an inserted token breaks the group but not its other children",
       [&] {
         TokenStream out;
         size_t o = out.open_group(Delimiter::Brace, in.item[17].span);
         out.append(in.item, 18, 23);
         out.push_punct(';', Spacing::Alone, kCallSite);
         out.close_group(o, in.item[23].span);
         // Claims the origin of the input's brace group, so the encoder has to compare contents to
         // notice the extra semicolon.
         out[o].origin = origin(17);
         return out;
       },
       {origin(18), origin(19), origin(20)}},
      {"a removed token: same origins, shorter group",
       [&] {
         TokenStream out;
         size_t o = out.open_group(Delimiter::Paren, in.item[6].span);
         // What is left equals the start of the input group, spans included, so the difference
         // shows only where the Close comes early.
         out.append(in.item, 7, 9);
         out.close_group(o, in.item[13].span);
         out[o].origin = origin(6);
         return out;
       },
       {origin(7), origin(8)}},
      {"new tokens only",
       [&] {
         TokenStream out;
         out.push_ident("compile_error", kCallSite);
         out.push_punct('!', Spacing::Alone, kCallSite);
         size_t o = out.open_group(Delimiter::Paren, kCallSite);
         out.push_string_literal("nope", kCallSite);
         out.close_group(o);
         return out;
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> refs;
    expect_output_round_trip(c.make(), in, &refs);
    EXPECT_EQ(refs, c.refs);
  }
}

TEST(WireTest, NoRefsFlagWritesEveryToken) {
  Sample s;
  // encode_output takes no flags of its own: kNoRefs travels in the input buffer and reaches it
  // through the decoded Input.
  Input in = s.decoded(kNoRefs);
  std::vector<uint32_t> refs;
  expect_output_round_trip(in.item, in, &refs);
  EXPECT_TRUE(refs.empty());
}

TEST(WireTest, EncoderRejectsOutputTheBridgeCannotRebuild) {
  Sample s;
  Input in = s.decoded();
  struct Case {
    const char* name;
    std::function<void(TokenStream&)> spoil;
    const char* message;
  };
  // The handle s.next, 33, is the first one beyond the span count. The bracket at index 1 closes
  // at index 3, so its partner is 2; the value 1 points at x instead.
  std::vector<Case> cases = {
      {"span out of range", [&](TokenStream& t) { t[0].span = s.next; },
       "span handle"},
      {"bad punctuation", [](TokenStream& t) { t[0].ch = 'a'; },
       "bad punctuation"},
      {"empty identifier", [](TokenStream& t) { t[4].text = ""; },
       "empty text"},
      {"invalid UTF-8", [](TokenStream& t) { t[4].text = "\xff"; }, "UTF-8"},
      {"broken partner", [](TokenStream& t) { t[1].partner = 1; },
       "not well formed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenStream out;
    out.append(in.item);
    c.spoil(out);
    // Changed tokens are written out, so the encoder sees them.
    for (Token& t : out.mutable_tokens()) t.origin = kNoOrigin;
    std::vector<uint8_t> buf;
    auto e = encode_output(out, in, buf);
    ASSERT_TRUE(e);
    EXPECT_NE(e->message.find(c.message), std::string::npos) << e->message;
  }
}

// Writes v in little-endian order over the 4 bytes from at, which must lie inside b: 9 becomes 09
// 00 00 00.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

TEST(WireTest, DecoderRejectsMalformedInput) {
  Sample s;
  const std::vector<uint8_t> good = s.buffer();
  const size_t records = kInputHeaderSize;
  const size_t args_n = s.args.size();
  // Offset of record `r` and of its word `w`.
  auto at = [&](size_t r, size_t w) {
    // Records of both streams lie back to back, attribute first, so record 8 is the item's first.
    // As the cases use them, word 0 holds the kind in byte 0, the ident flag or delimiter in byte
    // 1 and reserved bits in byte 2; word 1 is the span, word 2 the text offset or punctuation
    // character, word 3 the text length.
    return records + r * kRecordSize + 4 * w;
  };
  const size_t text = records + (args_n + s.item.size()) * kRecordSize;
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
    const char* message;
  };
  // The header cases patch 32-bit words: version at 4, flags at 8, span count at 12, the two
  // record counts at 16 and 20, text length at 24.
  std::vector<Case> cases = {
      {"bad magic", [](auto& b) { b[3] = 'O'; }, "magic"},
      {"bad version", [](auto& b) { put32(b, 4, 9); }, "version 9"},
      {"unknown flag", [](auto& b) { put32(b, 8, 2); }, "flags"},
      {"no spans", [](auto& b) { put32(b, 12, 0); }, "span count"},
      {"record count too large", [](auto& b) { put32(b, 20, 1000); },
       "does not match"},
      {"record count wraps",
       [](auto& b) {
         put32(b, 20, 0xffffffff);
         put32(b, 16, 0xffffffff);
       },
       "too many records"},
      {"text length too large", [](auto& b) { put32(b, 24, 0xfffffff0); },
       "does not match"},
      {"trailing byte", [](auto& b) { b.push_back(0); }, "does not match"},
      {"unknown kind", [&](auto& b) { b[at(0, 0)] = 9; }, "unknown kind"},
      {"a Ref in the input", [&](auto& b) { b[at(0, 0)] = 5; }, "not allowed"},
      {"reserved bits", [&](auto& b) { b[at(0, 0) + 2] = 1; }, "reserved"},
      {"bad ident flag", [&](auto& b) { b[at(0, 0) + 1] = 2; }, "flag"},
      {"span out of range", [&](auto& b) { put32(b, at(0, 1), s.next); },
       "span handle"},
      {"text outside the area",
       [&](auto& b) { put32(b, at(0, 2), 0xfffffffe); }, "outside"},
      {"empty text", [&](auto& b) { put32(b, at(0, 3), 0); }, "empty"},
      {"bad punctuation", [&](auto& b) { put32(b, at(1, 2), 'a'); },
       "punctuation"},
      {"bad delimiter", [&](auto& b) { b[at(5, 0) + 1] = 4; }, "delimiter"},
      {"mismatched delimiter", [&](auto& b) { b[at(7, 0) + 1] = 1; },
       "does not match"},
      {"stray Close",
       [&](auto& b) {
         // The former identifier's text offset and length are cleared so that the stray Close is
         // the only thing left to reject.
         b[at(0, 0)] = 4;
         put32(b, at(0, 2), 0);
         put32(b, at(0, 3), 0);
       },
       "never opened"},
      {"unclosed group",
       [&](auto& b) {
         // Record 7 is the Close of the attribute's group; as a comma it leaves the parenthesis at
         // record 5 open.
         b[at(7, 0)] = 1;
         put32(b, at(7, 2), ',');
       },
       "never closed"},
      // The attribute stream's group may not be closed in the item stream.
      {"group across the two streams",
       [&](auto& b) {
         // Moving the border by one keeps the total at 32 records, so the size still matches and
         // the Close becomes the item's first token.
         put32(b, 16, static_cast<uint32_t>(args_n - 1));
         put32(b, 20, static_cast<uint32_t>(s.item.size() + 1));
       },
       "never closed"},
      {"overlong UTF-8",
       [&](auto& b) {
         // The bytes c0 81 are a two-byte form of U+0001, which fits in one byte.
         b[text + 1] = 0xc0;
         b[text + 2] = 0x81;
       },
       "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = good;
    c.spoil(bad);
    Input in;
    auto e = decode_input(bad, in);
    ASSERT_TRUE(e);
    EXPECT_NE(e->message.find(c.message), std::string::npos) << e->message;
  }
  // Every truncation is caught.
  for (size_t n = 0; n < good.size(); ++n) {
    Input in;
    EXPECT_TRUE(decode_input({good.data(), n}, in)) << n;
  }
}

TEST(WireTest, DecoderSurvivesEveryByteChange) {
  // Whatever a corrupted buffer decodes to must still be well formed.
  Sample s;
  const std::vector<uint8_t> good = s.buffer();
  for (size_t i = 0; i < good.size(); ++i) {
    // Rejection and acceptance are both fine here, since a value may equal the byte it replaces or
    // give another valid buffer; only an accepted result is checked.
    for (uint8_t v : {0x00, 0x01, 0x04, 0x7f, 0x80, 0xff}) {
      std::vector<uint8_t> bad = good;
      bad[i] = v;
      Input in;
      if (!decode_input(bad, in)) {
        EXPECT_TRUE(in.args.well_formed() && in.item.well_formed()) << i;
      }
    }
  }
}

TEST(WireTest, OutputDecoderRejectsBadRefsAndStructure) {
  Sample s;
  Input in = s.decoded();
  std::vector<uint8_t> good;
  // The item is unchanged, so good holds just 9 Ref records, one per top-level tree.
  ASSERT_FALSE(encode_output(in.item, in, good));
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
    const char* message;
  };
  const size_t r0 = kOutputHeaderSize;
  // In a Ref record word 2 is the input tree index, where tree_count, 27, is the first invalid
  // one, and word 1, the span, must be zero. The record count sits at offset 8 of the output
  // header.
  std::vector<Case> cases = {
      {"input magic", [](auto& b) { b[3] = 'I'; }, "magic"},
      {"ref out of range", [&](auto& b) { put32(b, r0 + 8, in.tree_count); },
       "refers to input tree"},
      {"ref with a span", [&](auto& b) { put32(b, r0 + 4, 1); }, "reserved"},
      {"count too small", [](auto& b) { put32(b, 8, 1); }, "does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = good;
    c.spoil(bad);
    TokenStream out;
    auto e = decode_output(bad, in, out);
    ASSERT_TRUE(e);
    EXPECT_NE(e->message.find(c.message), std::string::npos) << e->message;
  }
}

TEST(WireTest, Utf8Validation) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The overlong cases hold the largest value a shorter form can carry: 0x7f, 0x7ff and 0xffff.
  // The last valid code point, 0x10ffff, is paired with the first one too large, 0x110000.
  const Case cases[] = {
      {"plain", true},
      {"\xc3\xa9", true},               // é
      {"\xe2\x82\xac", true},           // €
      {"\xf0\x9f\xa6\x80", true},       // U+1F980
      {"\xf4\x8f\xbf\xbf", true},       // U+10FFFF
      {"\xc3", false},                  // cut short
      {"\xc1\xbf", false},              // overlong two-byte
      {"\xe0\x9f\xbf", false},          // overlong three-byte
      {"\xf0\x8f\xbf\xbf", false},      // overlong four-byte
      {"\xed\xa0\x80", false},          // surrogate U+D800
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"\xe2\x28\xa1", false},          // bad continuation
      {"\x80", false},                  // lone continuation
      {"\xf8\x88\x80\x80\x80", false},  // five-byte form
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_utf8(c.text), c.valid) << c.text;
  }
}

TEST(WireTest, DeepNestingWithoutRecursion) {
  constexpr size_t kDepth = 100000;
  SpanId next = 1;
  Builder b(next);
  for (size_t i = 0; i < kDepth; ++i) b.open(Delimiter::Paren);
  b.lit("1");
  for (size_t i = 0; i < kDepth; ++i) b.close();
  std::vector<uint8_t> buf;
  ASSERT_FALSE(encode_input(TokenStream(), b.ts, next, 0, buf));
  Input in;
  ASSERT_FALSE(decode_input(buf, in));
  ASSERT_EQ(in.item.size(), 2 * kDepth + 1);

  std::vector<uint32_t> refs;
  expect_output_round_trip(in.item, in, &refs);
  // The attribute stream is empty, so the outermost group has origin 0 and the whole nest becomes
  // one ref.
  EXPECT_EQ(refs, std::vector<uint32_t>{0});

  // A change at the bottom: every group is written out, the literal too.
  TokenStream changed;
  changed.append(in.item);
  // Index kDepth is the literal, after the 100000 Open tokens at 0 to 99999. It lies inside each
  // group, so no group equals its input any more.
  changed[kDepth].text = "2";
  // Drops the ref of the first pass, so that the check below sees only the second.
  refs.clear();
  expect_output_round_trip(changed, in, &refs);
  EXPECT_TRUE(refs.empty());
}

TEST(WireTest, AbiReportsErrorsAsMessages) {
  uint8_t* out = nullptr;
  size_t len = 0;
  // The version, 9, is one the decoder rejects too, but the expected message is about length, so
  // the size is checked first.
  const uint8_t junk[] = {'F', 'R', 'W', 'I', 9, 0, 0, 0};
  ASSERT_EQ(ferrow_expand(junk, sizeof junk, &out, &len), FERROW_ERROR);
  ASSERT_NE(out, nullptr);
  std::string message(reinterpret_cast<const char*>(out), len);
  EXPECT_NE(message.find("malformed input buffer: input buffer is too short"),
            std::string::npos)
      << message;
  ferrow_free(out, len);

  EXPECT_EQ(ferrow_expand(nullptr, 4, &out, &len), FERROW_ERROR);
  // The failing call must have stored a fresh result in out, because the earlier buffer has
  // already been released.
  ferrow_free(out, len);
  // With no place to return a buffer, the status is the whole answer and there is nothing to free.
  EXPECT_EQ(ferrow_expand(junk, sizeof junk, nullptr, &len), FERROW_ERROR);
}

TEST(WireTest, AbiAnswersAValidInputWithADecodableOutput) {
  Sample s;
  auto buf = s.buffer();
  // Refs in the answer name trees of the input, so the test needs its own decoded copy of the same
  // sample to resolve them.
  Input in = s.decoded();
  uint8_t* out = nullptr;
  size_t len = 0;
  ASSERT_EQ(ferrow_expand(buf.data(), buf.size(), &out, &len), FERROW_OK);
  TokenStream expansion;
  auto e = decode_output({out, len}, in, expansion);
  // Released before the assertion, which may leave the test early. The expansion is read after
  // this, so it must not depend on the buffer.
  ferrow_free(out, len);
  ASSERT_FALSE(e) << e->message;
  EXPECT_FALSE(expansion.empty());
}

}  // namespace
}  // namespace ferrow::wire
