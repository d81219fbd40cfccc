/*
 * Drives the lexer with small Rust texts and checks the tokens, errors, spans and keyword answers
 * it gives. Most tests are tables: a source goes through `lex`, the token stream is printed by
 * `dump_tokens`, and the dump, flattened to one line, is compared with the expected string. `lex`
 * returns an optional error, so a true result means failure and the token stream counts only when
 * the result is empty. Other tests look at the error's byte offset and message, at deep or long
 * inputs that would expose recursion or repeated scans, and at the `SourceMap` that turns spans
 * back into byte ranges. The edition tests run the same sources under the rules of 2015, 2018,
 * 2021 and 2024.
 */
#include "syntax/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/token_dump.h"

namespace ferrow {
namespace {

// The token dump of `source` with lines joined by " | ", or "error" when it
// does not lex.
std::string Dump(std::string_view source) {
  TokenStream tokens;
  // No source map is passed, since the dump shows no spans. The options are left at their defaults
  // too, so `source` is treated as the start of a file and lexed by the 2021 rules.
  if (lex(source, tokens, nullptr)) return "error";
  std::string dump;
  dump_tokens(tokens, dump);
  std::string joined;
  // A newline in the dump only ever ends a token's line: one inside a literal is printed as the
  // two characters `\n`, and a backslash as two. That is why replacing newlines cannot split a
  // literal.
  for (char c : dump) {
    if (c == '\n') {
      joined += " | ";
    } else {
      joined += c;
    }
  }
  // The last line's newline also became a separator, so its three characters are cut: `Ident x | `
  // ends as `Ident x`. An empty dump has nothing to cut, and subtracting 3 from size 0 would wrap
  // around.
  if (!joined.empty()) joined.resize(joined.size() - 3);
  return joined;
}

// One row of a table: the text to lex and its flattened dump. Both views point at string literals,
// which outlive the vector that holds the rows.
struct Case {
  std::string_view source;
  std::string_view tokens;
};

// Expected tokens are what rustc hands to a proc macro for the same text
// (checked with crates/token-oracle).
void ExpectTokens(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the source is
    // printed because the rows have no names. A source that fails to lex shows up as the dump
    // `error`.
    EXPECT_EQ(Dump(c.source), c.tokens) << "source: " << c.source;
  }
}

// A dot belongs to the number unless another dot or the start of an identifier follows. So `1.` is
// one literal, while `1..2` and `1.max(2)` end the number at `1`, and `1.e5` is a method-like
// access to `e5`, not an exponent. The lexer knows no context: `x.0.1` yields the float `0.1`,
// which a parser has to split for nested tuple fields. In `0xABCDEFe5` the `e` is a hex digit.
TEST(LexerTest, NumbersStopWhereRustcStops) {
  ExpectTokens({
      {"1.max(2)",
       "Literal 1 | Punct . alone | Ident max | Open ( | Literal 2 | Close )"},
      {"1..2", "Literal 1 | Punct . joint | Punct . alone | Literal 2"},
      {"1.", "Literal 1."},
      {"1. +", "Literal 1. | Punct + alone"},
      {"x.0.1", "Ident x | Punct . alone | Literal 0.1"},
      {"1.0.1", "Literal 1.0 | Punct . alone | Literal 1"},
      {"1.e5", "Literal 1 | Punct . alone | Ident e5"},
      {"1._x", "Literal 1 | Punct . alone | Ident _x"},
      {"1.0e-5f64 2.5E+3_f32 1e5",
       "Literal 1.0e-5f64 | Literal 2.5E+3_f32 | Literal 1e5"},
      {"0x1F_u8 0b1010 0o777 1_000i64",
       "Literal 0x1F_u8 | Literal 0b1010 | Literal 0o777 | Literal 1_000i64"},
      {"0xABCDEFe5 1f32 0_", "Literal 0xABCDEFe5 | Literal 1f32 | Literal 0_"},
      {"1e_5", "Literal 1e_5"},
  });
}

// Literals keep prefix, quotes, escapes and suffix exactly as written; nothing is decoded. The
// expected strings look different only because the dump doubles backslashes, so `'\''` is listed
// as `'\\''`. A backslash before a line break stays in the text with the blanks after it. The last
// row shows that the prefix letters are plain identifiers when no quote follows.
TEST(LexerTest, QuotedLiteralsKeepTheirSourceText) {
  ExpectTokens({
      {R"('a' '\'' '\\' '\u{1F600}' 'é' '"')",
       R"(Literal 'a' | Literal '\\'' | Literal '\\\\' | Literal '\\u{1F600}' | Literal 'é' | Literal '"')"},
      {R"(b'a' b'\xff' b'\'')",
       R"(Literal b'a' | Literal b'\\xff' | Literal b'\\'')"},
      {"\"a\\\"b\" \"two\nlines\"",
       R"(Literal "a\\"b" | Literal "two\nlines")"},
      {"\"cont\\\n   inued\"", R"(Literal "cont\\\n   inued")"},
      {R"(r"x\" r#"a"b"# r##"a"#b"##)",
       R"(Literal r"x\\" | Literal r#"a"b"# | Literal r##"a"#b"##)"},
      {R"(br"x" b"\x80" br#"q"#)",
       R"(Literal br"x" | Literal b"\\x80" | Literal br#"q"#)"},
      {R"(c"abc\u{e9}" cr#"x"# c"\xff")",
       R"(Literal c"abc\\u{e9}" | Literal cr#"x"# | Literal c"\\xff")"},
      {R"("a"suffix 'c'_x "s"__ 1_ 1u8_)",
       R"(Literal "a"suffix | Literal 'c'_x | Literal "s"__ | Literal 1_ | Literal 1u8_)"},
      {R"(b c r br cr)", "Ident b | Ident c | Ident r | Ident br | Ident cr"},
  });
}

// A lifetime becomes two tokens, a joint `'` and an identifier, the form in which the proc macro
// interface delivers it. The `'` is always joint here although no punctuation follows it, so code
// that reads spacing must not take a joint `'` as part of an operator.
TEST(LexerTest, LifetimesAndIdentifiers) {
  ExpectTokens({
      {"'a 'static '_",
       "Punct ' joint | Ident a | Punct ' joint | Ident static | Punct ' joint | Ident _"},
      // The lifetime is one token to rustc: `&` before it stays alone.
      {"&'a T", "Punct & alone | Punct ' joint | Ident a | Ident T"},
      {"'outer: loop",
       "Punct ' joint | Ident outer | Punct : alone | Ident loop"},
      {"'r#a", "Punct ' joint | Ident r#a"},
      {"r#fn r#match r#_x", "Ident r#fn | Ident r#match | Ident r#_x"},
      {"größe 变量 _ _x x1",
       "Ident größe | Ident 变量 | Ident _ | Ident _x | Ident x1"},
  });
}

TEST(LexerTest, PunctuationIsJointOnlyBeforeAdjacentPunctuation) {
  ExpectTokens({
      {"a::b", "Ident a | Punct : joint | Punct : alone | Ident b"},
      {"x += -1",
       "Ident x | Punct + joint | Punct = alone | Punct - alone | Literal 1"},
      {"..=>", "Punct . joint | Punct . joint | Punct = joint | Punct > alone"},
      {"#![a]", "Punct # joint | Punct ! alone | Open [ | Ident a | Close ]"},
      {"$x?;", "Punct $ alone | Ident x | Punct ? joint | Punct ; alone"},
      {"a<-b", "Ident a | Punct < joint | Punct - alone | Ident b"},
      {"+/* c */+", "Punct + alone | Punct + alone"},
      {"+/**/+", "Punct + alone | Punct + alone"},
      {"+'a'", "Punct + alone | Literal 'a'"},
      {"+\"s\"", "Punct + alone | Literal \"s\""},
  });
}

TEST(LexerTest, CommentsAndDocComments) {
  ExpectTokens({
      {"/* a /* nested */ b */ x", "Ident x"},
      {"//// plain\n/*** plain */ /**/ /***/ x", "Ident x"},
      {"/// outer",
       R"(Punct # alone | Open [ | Ident doc | Punct = alone | Literal " outer" | Close ])"},
      {"//! inner",
       R"(Punct # alone | Punct ! alone | Open [ | Ident doc | Punct = alone | Literal " inner" | Close ])"},
      {"/** block\n */",
       R"(Punct # alone | Open [ | Ident doc | Punct = alone | Literal " block\\n " | Close ])"},
      {"/*! inner /* nested */ */",
       R"(Punct # alone | Punct ! alone | Open [ | Ident doc | Punct = alone | Literal " inner /* nested */ " | Close ])"},
      {"///",
       R"(Punct # alone | Open [ | Ident doc | Punct = alone | Literal "" | Close ])"},
      // The text is rendered by `escape_debug`: quotes, backslashes, tabs,
      // non-printable characters and combining marks are escaped.
      {"/// \"q\" it's \\ \t\u00a0e\u0301 \u00e9",
       R"(Punct # alone | Open [ | Ident doc | Punct = alone | Literal " \\"q\\" it\\'s \\\\ \\t\\u{a0}e\\u{301} é" | Close ])"},
      // A doc comment is a token: punctuation before it stays alone.
      {";/// d",
       R"(Punct ; alone | Punct # alone | Open [ | Ident doc | Punct = alone | Literal " d" | Close ])"},
  });
}

// A shebang line is dropped up to its newline, and a byte order mark before it is passed over
// first. Telling it from an inner attribute takes a look ahead past blanks and plain comments for
// a `[`.
TEST(LexerTest, FileStart) {
  ExpectTokens({
      {"#!/usr/bin/env run\nfn", "Ident fn"},
      {"\xEF\xBB\xBF#!shebang\nx", "Ident x"},
      // `#!` followed by `[`, even across comments, is an inner attribute.
      {"#![allow(x)]",
       "Punct # joint | Punct ! alone | Open [ | Ident allow | Open ( | Ident x | Close ) | Close ]"},
      {"#! // c\n /* c */ [x]",
       "Punct # joint | Punct ! alone | Open [ | Ident x | Close ]"},
      // A doc comment is not skipped over: this is a shebang line.
      {"#! /// d\n[x]", "Open [ | Ident x | Close ]"},
  });
  TokenStream fragment;
  LexOptions options;
  // With the flag off, `#!x` is ordinary text and gives the three tokens `#`, `!` and `x`. At the
  // start of a file the same text would be a shebang line and give none.
  options.file_start = false;
  ASSERT_FALSE(lex("#!x", fragment, nullptr, options));
  EXPECT_EQ(fragment.size(), 3u);
}

// Each CR LF pair counts as a single LF before a literal or doc text is formed, raw strings
// included, so the token text differs from the source bytes here. A lone CR is not converted; the
// error table below shows it refused in strings and doc comments.
TEST(LexerTest, CrLfIsNormalizedAsRustcDoes) {
  ExpectTokens({
      {"\"a\r\nb\"", R"(Literal "a\nb")"},
      {"r\"a\r\n\"", R"(Literal r"a\n")"},
      {"/// d\r\nx",
       R"(Punct # alone | Open [ | Ident doc | Punct = alone | Literal " d" | Close ] | Ident x)"},
      {"/** a\r\n b */",
       R"(Punct # alone | Open [ | Ident doc | Punct = alone | Literal " a\\n b " | Close ])"},
  });
}

// Offsets are bytes from the start of the source, but which byte is reported depends on the error.
// An unterminated or malformed token is mostly reported at its first byte, as `1e` at 0, while a
// bad character inside one is reported where it stands, as the `2` of `0b12` at 3. An unknown
// escape points at the letter after the backslash, a bad hex or unicode escape at the backslash.
TEST(LexerTest, ErrorsCarryTheirOffset) {
  struct ErrorCase {
    std::string_view source;
    uint32_t offset;
    std::string_view message;
  };
  // In the `impl S` row the lines before the first `}` take 9, 13, 15, 17 and 13 bytes, 67 in all,
  // and four blanks put that brace at 71. It closes the `{` of `if a`, whose line is indented by
  // eight, hence the hint. In the `fn g` row no brace gives a hint, so the error goes to the open
  // `{` at 13 + 7 = 20. The row holding a NUL passes its length, since a view made from the bare
  // literal would stop at the NUL.
  const std::vector<ErrorCase> cases = {
      {"x \"abc", 2, "unterminated double quote string"},
      {"x /* a /* b */", 2, "unterminated block comment"},
      {"r##\"x\"#", 0, "unterminated raw string"},
      {"'\\", 0, "unterminated character literal"},
      {"x \\ y", 2, "unknown start of token: \\"},
      {std::string_view("a\0b", 3), 1, "unknown start of token: \\u{0}"},
      {"a ` b", 2, "unknown start of token: `"},
      {"a\xE2\x80\x8B", 1, "unknown start of token: \\u{200b}"},
      {"ok \"\xFF\"", 4, "invalid UTF-8"},
      {"\xC0\x80", 0, "invalid UTF-8"},  // overlong
      {"(]", 1, "mismatched closing delimiter: `]`"},
      {"a )", 2, "unexpected closing delimiter: `)`"},
      {"{ (a", 2, "this file contains an unclosed delimiter"},
      // A `}` missing inside a body: the error goes to the first `}` that
      // is indented unlike its `{`, not to the outermost open brace.
      {"impl S {\n    fn f() {\n        if a {\n            b();\n"
       "        c();\n    }\n}\n",
       71,
       "this file contains an unclosed delimiter; this `}` is indented unlike "
       "the `{` it closes, so one may be missing before it"},
      // Braces that close on the line they open on, or after other text,
      // give no hint.
      {"fn f() { a }\nfn g() {\n  { x }", 20,
       "this file contains an unclosed delimiter"},
      {"\"\\q\"", 2, "unknown character escape: `q`"},
      {"\"\\x80\"", 1, "out of range hex escape"},
      {"\"\\u{D800}\"", 1, "unicode escape must not be a surrogate"},
      {"\"\\u{110000}\"", 1, "invalid unicode character escape"},
      {"\"\\u{1234567}\"", 1, "overlong unicode escape"},
      {"\"\\u{12\"", 1, "unterminated unicode escape"},
      {"b\"\xC3\xA9\"", 2, "non-ASCII character in byte string literal"},
      {"b'\\u{41}'", 2, "unicode escape in byte string"},
      {"c\"a\\0\"", 3,
       "null characters in C string literals are not supported"},
      {"\"a\rb\"", 2, "bare CR not allowed in string, use `\\r` instead"},
      {"/// a\rb", 5, "bare CR not allowed in doc-comment"},
      {"'ab'", 0, "character literal may only contain one codepoint"},
      {"''", 0, "empty character literal"},
      {"'\t'", 1, "character constant must be escaped"},
      {"0x", 0, "no valid digits found for number"},
      {"1e", 0, "expected at least one digit in exponent"},
      {"0b12", 3, "invalid digit for a base 2 literal"},
      {"0x1.5", 0, "hexadecimal float literal is not supported"},
      {"foo\"x\"", 0, "prefix `foo` is unknown"},
      {"r#self", 0, "`self` cannot be a raw identifier"},
      {"'1a", 0, "lifetimes cannot start with a number"},
      {"r#@", 2,
       "found invalid character; only `#` is allowed in raw string delimitation"},
      // A lone `_` suffix on a quoted or raw literal (numbers read it as a
      // digit separator; `_x` and `u8_` pass).
      {"' '_", 3, "underscore literal suffix is not allowed"},
      {"x b'a'_", 6, "underscore literal suffix is not allowed"},
      {"\"s\"_ ", 3, "underscore literal suffix is not allowed"},
      {"br#\"s\"#_", 7, "underscore literal suffix is not allowed"},
      // Offsets count the bytes of the original text, CRs included.
      {"\r\n\r\n)", 4, "unexpected closing delimiter: `)`"},
  };
  for (const ErrorCase& c : cases) {
    // A new stream for each row keeps tokens produced before an error out of the next row.
    TokenStream tokens;
    const auto error = lex(c.source, tokens, nullptr);
    // This has to be an ASSERT: the lines after it dereference the optional. The price is that a
    // source which lexes by mistake ends the test and leaves the later rows unchecked.
    ASSERT_TRUE(error.has_value()) << "source: " << c.source;
    EXPECT_EQ(error->offset, c.offset) << "source: " << c.source;
    EXPECT_EQ(error->message, c.message) << "source: " << c.source;
  }
}

TEST(LexerTest, DeepNestingNeitherRecursesNorFails) {
  // Deep enough that a lexer calling itself once per open delimiter would be likely to exhaust the
  // stack.
  constexpr size_t kDepth = 100000;
  std::string source(kDepth, '(');
  source.append(kDepth, ')');
  TokenStream tokens;
  ASSERT_FALSE(lex(source, tokens, nullptr));
  ASSERT_EQ(tokens.size(), 2 * kDepth);
  EXPECT_TRUE(tokens.well_formed());
  // `partner` holds the index of the matching delimiter. The outermost `(` is token 0 and its `)`
  // the last of 200000 tokens, so the value is 199999.
  EXPECT_EQ(tokens[0].partner, static_cast<int32_t>(2 * kDepth - 1));

  // With one `)` gone, the 99999 left close the inner groups and the outermost `(` stays open, so
  // the error belongs at offset 0.
  source.pop_back();
  TokenStream unclosed;
  const auto error = lex(source, unclosed, nullptr);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->offset, 0u);
}

// Every `}` on a line of its own, every `{` on one long line: the
// indentation hint for unclosed delimiters must not rescan that line per
// brace, nor count a line's blanks again per brace.
TEST(LexerTest, BraceIndentationLooksAtEachLineOnce) {
  // No time is measured. Walking back to the line start for each of the 200000 opening braces
  // would cost about 100000 bytes apiece, some 2 * 10^10 steps, and would show only as a test that
  // hardly ends.
  constexpr size_t kBraces = 200000;
  std::string source(kBraces, '{');
  for (size_t i = 0; i < kBraces; ++i) source += "\n}";
  TokenStream tokens;
  ASSERT_FALSE(lex(source, tokens, nullptr));
  EXPECT_EQ(tokens.size(), 2 * kBraces);

  // The second input puts 200000 blanks before 200000 pairs of `{}` on the same line, so counting
  // the indentation anew for each brace would be as costly. The pairs are balanced; only the `{`
  // on the last line stays open, and it is the last byte of the text, hence `size() - 1`.
  std::string blanks(kBraces, ' ');
  for (size_t i = 0; i < kBraces; ++i) blanks += "{}";
  blanks += "\n{";
  TokenStream unclosed;
  const auto error = lex(blanks, unclosed, nullptr);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->offset, blanks.size() - 1);
}

// The byte order mark takes bytes 0 to 2 and both CRs are counted, so `f` is at 4 and `)` at 19.
// Ranges are half-open. An opening delimiter's span covers its whole group, while the closing one
// covers just itself. Tokens that come from one piece of source share its range: both halves of
// `'a`, and all six tokens made from the doc comment.
TEST(LexerTest, SpansMapToOriginalByteRanges) {
  const std::string_view source = "\xEF\xBB\xBF f(\r\n'a, /// d\r\n)";
  // The map is built from the same text that is lexed and must be the one handed to `lex`, because
  // the span handles are looked up in it afterwards.
  SourceMap map(source);
  TokenStream tokens;
  ASSERT_FALSE(lex(source, tokens, &map));
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const Token& t : tokens.tokens()) ranges.push_back(map.range(t.span));
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {4, 5},                                  // f
      {5, 20},                                 // ( ... ) as a whole
      {8, 10},  {8, 10},                       // ' a
      {10, 11},                                // ,
      {12, 17}, {12, 17}, {12, 17}, {12, 17},  // # [ doc =
      {12, 17}, {12, 17},                      // " d" ]
      {19, 20},                                // )
  };
  EXPECT_EQ(ranges, expected);
  EXPECT_EQ(map.line_col(19), (std::pair<uint32_t, uint32_t>{3, 1}));
}

TEST(LexerTest, LineColCountsCharacters) {
  const SourceMap map("ab\nc\xC3\xA9 d\n");
  EXPECT_EQ(map.line_col(0), (std::pair<uint32_t, uint32_t>{1, 1}));
  EXPECT_EQ(map.line_col(3), (std::pair<uint32_t, uint32_t>{2, 1}));
  EXPECT_EQ(map.line_col(7), (std::pair<uint32_t, uint32_t>{2, 4}));
  EXPECT_EQ(map.line_col(9), (std::pair<uint32_t, uint32_t>{3, 1}));
  EXPECT_EQ(map.line_col(1000), (std::pair<uint32_t, uint32_t>{3, 1}));
}

// With no edition named, the answers fit 2018 and 2021: `async`, `dyn` and `try` are keywords,
// `gen` is not. The match is on the whole word and its case, so `Self` passes and `Fn` and `selff`
// do not. Contextual words such as `union`, and also `true` and `_`, are not counted as keywords
// here.
TEST(LexerTest, Keywords) {
  for (std::string_view word : {"fn", "Self", "self", "async", "await", "dyn",
                                "try", "yield", "macro", "abstract", "where"}) {
    EXPECT_TRUE(is_keyword(word)) << word;
  }
  for (std::string_view word : {"_", "union", "macro_rules", "auto", "default",
                                "Fn", "selff", "", "true", "gen"}) {
    EXPECT_FALSE(is_keyword(word)) << word;
  }
}

TEST(LexerTest, KeywordsOfEachEdition) {
  struct KeywordCase {
    std::string_view word;
    // Indexed in step with `editions` below; a change to the order or length of one needs the same
    // change in the other and in the loop bound.
    bool in[4];  // 2015, 2018, 2021, 2024
  };
  const KeywordCase cases[] = {
      {"fn", {true, true, true, true}},
      {"abstract", {true, true, true, true}},
      {"async", {false, true, true, true}},
      {"await", {false, true, true, true}},
      {"dyn", {false, true, true, true}},
      {"try", {false, true, true, true}},
      {"gen", {false, false, false, true}},
      {"union", {false, false, false, false}},
  };
  const Edition editions[] = {Edition::k2015, Edition::k2018, Edition::k2021,
                              Edition::k2024};
  for (const KeywordCase& c : cases) {
    for (int e = 0; e < 4; ++e) {
      EXPECT_EQ(is_keyword(c.word, editions[e]), c.in[e])
          << c.word << " in " << edition_year(editions[e]);
    }
  }
}

// The dump of `source` lexed in `edition`, as Dump does, or
// `error: MESSAGE @OFFSET`.
std::string DumpIn(std::string_view source, Edition edition) {
  TokenStream tokens;
  LexOptions options;
  // Only the edition is set, so the text still counts as the start of a file, as it does in Dump.
  options.edition = edition;
  // The message and offset become part of the result, which lets one table hold both token dumps
  // and errors. For `k"x"` in 2021 this gives "error: prefix `k` is unknown @0".
  if (auto e = lex(source, tokens, nullptr, options)) {
    return "error: " + e->message + " @" + std::to_string(e->offset);
  }
  std::string dump;
  dump_tokens(tokens, dump);
  std::string joined;
  for (char c : dump) {
    if (c == '\n') {
      joined += " | ";
    } else {
      joined += c;
    }
  }
  if (!joined.empty()) joined.resize(joined.size() - 3);
  return joined;
}

// What rustc hands a proc macro for the same text, or whether it refuses
// it, in each edition (crates/token-oracle built in 2018, 2021 and 2024).
// rustc's lexer has one set of rules for 2015 and 2018, and so has this
// one.
TEST(LexerTest, EditionsDecidePrefixesAndReservedSyntax) {
  struct EditionCase {
    std::string_view source;
    std::string_view before_2021;  // 2015 and 2018
    std::string_view in_2021;
    std::string_view in_2024;
  };
  // Shared by the rows in which a closed string follows one or more `#`. The offset is that of the
  // first `#`, and `##"x"##` gets this message rather than the one for `##`. When the string is
  // not closed, as in `#"x`, the unterminated string is reported instead, at its quote.
  constexpr std::string_view kGuarded =
      "error: invalid string literal: `#\"` is reserved since edition 2024 @0";
  const EditionCase cases[] = {
      // Reserved prefixes: an identifier (or lifetime) right before `#`,
      // `"` or `'`. Before 2021 the identifier ends there.
      {"k\"x\"", "Ident k | Literal \"x\"", "error: prefix `k` is unknown @0",
       "error: prefix `k` is unknown @0"},
      {"k'x'", "Ident k | Literal 'x'", "error: prefix `k` is unknown @0",
       "error: prefix `k` is unknown @0"},
      {"a#b", "Ident a | Punct # alone | Ident b",
       "error: prefix `a` is unknown @0", "error: prefix `a` is unknown @0"},
      // A quote! body of a 2018 crate.
      {"#name#other",
       "Punct # alone | Ident name | Punct # alone | Ident other",
       "error: prefix `name` is unknown @1",
       "error: prefix `name` is unknown @1"},
      {"'a#b", "Punct ' joint | Ident a | Punct # alone | Ident b",
       "error: prefix `'a` is unknown @0", "error: prefix `'a` is unknown @0"},
      {"rb\"x\"", "Ident rb | Literal \"x\"",
       "error: prefix `rb` is unknown @0", "error: prefix `rb` is unknown @0"},
      {"z#\"x\"#", "Ident z | Punct # alone | Literal \"x\" | Punct # alone",
       "error: prefix `z` is unknown @0", "error: prefix `z` is unknown @0"},
      // C string literals came with 2021.
      {"c\"x\"", "Ident c | Literal \"x\"", "Literal c\"x\"", "Literal c\"x\""},
      {"cr#\"x\"#", "Ident cr | Punct # alone | Literal \"x\" | Punct # alone",
       "Literal cr#\"x\"#", "Literal cr#\"x\"#"},
      // Raw lifetimes too, and with them the names they cannot take.
      {"'r#a", "Punct ' joint | Ident r | Punct # alone | Ident a",
       "Punct ' joint | Ident r#a", "Punct ' joint | Ident r#a"},
      {"'r#_", "Punct ' joint | Ident r | Punct # alone | Ident _",
       "error: `_` cannot be a raw lifetime @0",
       "error: `_` cannot be a raw lifetime @0"},
      {"'r#self", "Punct ' joint | Ident r | Punct # alone | Ident self",
       "error: `self` cannot be a raw lifetime @0",
       "error: `self` cannot be a raw lifetime @0"},
      // Guarded strings and runs of `#`, reserved in 2024.
      {"#\"x\"#", "Punct # alone | Literal \"x\" | Punct # alone",
       "Punct # alone | Literal \"x\" | Punct # alone", kGuarded},
      {"##\"x\"##",
       "Punct # joint | Punct # alone | Literal \"x\" | Punct # joint | Punct "
       "# alone",
       "Punct # joint | Punct # alone | Literal \"x\" | Punct # joint | Punct "
       "# alone",
       kGuarded},
      {"#\"a\\\"b\"#", "Punct # alone | Literal \"a\\\\\"b\" | Punct # alone",
       "Punct # alone | Literal \"a\\\\\"b\" | Punct # alone", kGuarded},
      {"## x", "Punct # joint | Punct # alone | Ident x",
       "Punct # joint | Punct # alone | Ident x",
       "error: reserved multi-hash token is forbidden: `##` is reserved since "
       "edition 2024 @0"},
      {"#\"x", "error: unterminated double quote string @1",
       "error: unterminated double quote string @1",
       "error: unterminated double quote string @1"},
      // The same in every edition: raw identifiers (of 2018 and 2024
      // keywords too), the other literal prefixes, attributes and quote!
      // repetitions.
      {"r#async r#try r#gen r#dyn",
       "Ident r#async | Ident r#try | Ident r#gen | Ident r#dyn",
       "Ident r#async | Ident r#try | Ident r#gen | Ident r#dyn",
       "Ident r#async | Ident r#try | Ident r#gen | Ident r#dyn"},
      {"r#self", "error: `self` cannot be a raw identifier @0",
       "error: `self` cannot be a raw identifier @0",
       "error: `self` cannot be a raw identifier @0"},
      {"b'x' br\"x\" r##\"x\"##",
       "Literal b'x' | Literal br\"x\" | Literal r##\"x\"##",
       "Literal b'x' | Literal br\"x\" | Literal r##\"x\"##",
       "Literal b'x' | Literal br\"x\" | Literal r##\"x\"##"},
      {"#![a] #(#x)*",
       "Punct # joint | Punct ! alone | Open [ | Ident a | Close ] | Punct # "
       "alone | Open ( | Punct # alone | Ident x | Close ) | Punct * alone",
       "Punct # joint | Punct ! alone | Open [ | Ident a | Close ] | Punct # "
       "alone | Open ( | Punct # alone | Ident x | Close ) | Punct * alone",
       "Punct # joint | Punct ! alone | Open [ | Ident a | Close ] | Punct # "
       "alone | Open ( | Punct # alone | Ident x | Close ) | Punct * alone"},
  };
  for (const EditionCase& c : cases) {
    // 2015 and 2018 are run separately against the same column, so a rule that came to differ
    // between them would fail here.
    EXPECT_EQ(DumpIn(c.source, Edition::k2015), c.before_2021)
        << "source: " << c.source << " in 2015";
    EXPECT_EQ(DumpIn(c.source, Edition::k2018), c.before_2021)
        << "source: " << c.source << " in 2018";
    EXPECT_EQ(DumpIn(c.source, Edition::k2021), c.in_2021)
        << "source: " << c.source << " in 2021";
    EXPECT_EQ(DumpIn(c.source, Edition::k2024), c.in_2024)
        << "source: " << c.source << " in 2024";
  }
  // Callers that name no edition get 2021's rules.
  EXPECT_EQ(Dump("c\"x\""), "Literal c\"x\"");
  // The two checks together single out 2021: `c"x"` as one literal rules out the earlier editions,
  // and `#"x"#` lexing without an error rules out 2024.
  EXPECT_EQ(Dump("#\"x\"#"), "Punct # alone | Literal \"x\" | Punct # alone");
}

}  // namespace
}  // namespace ferrow
