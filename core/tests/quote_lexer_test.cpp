// The templates' own lexer against the lexer of Rust text: for what a
// template may hold it gives the very tokens lex() gives, and it refuses
// the rest rather than lexing it differently.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "syntax/lexer.h"
#include "syntax/quote.h"
#include "syntax/token_dump.h"

namespace ferrow {
namespace {

std::string Dump(const TokenStream& tokens) {
  std::string dump;
  dump_tokens(tokens, dump);
  return dump;
}

TEST(TemplateLexer, GivesTheTokensOfTheRustLexer) {
  const std::vector<std::string_view> texts = {
      // Every construct the core's templates use, several of them verbatim.
      "#[warn(deprecated)] {\n  #[deprecated(since = \"not actually "
      "deprecated\", note = #msg)]\n  const FERROW_INSTRUMENT_WARNING: () = "
      "();\n  let _ = FERROW_INSTRUMENT_WARNING;\n}",
      "compile_error!(\"the `#[instrument]` attribute may not be used with "
      "`const fn`s\");",
      "#user = ferrow::field::debug(& #real),",
      "#span_enter #[allow(clippy::redundant_closure_call)] match (move || "
      "#body)() { #[allow(clippy::unit_arg)] Ok(x) => { #ret_event; Ok(x) }, "
      "Err(e) => { #err_event; Err(e) } }",
      "if ferrow::level_enabled!(#level) || ferrow::if_log_enabled!(#level, "
      "{true} else {false}) { __ferrow_attr_span = #span; }",
      "if !__ferrow_attr_span.is_disabled() { "
      "ferrow::Instrument::instrument(f, s).await }",
      "let __ferrow_attr_fake_return: #return_type = loop {};",
      "ferrow::event!(target: #target, #level, error = %e, x = ?y)",
      // Runs of punctuation, joint up to a space, a group or a word.
      "a::b..=c && d->e <<= f !( g ) #[ h ]!",
      "x=>y ::<T> _ __a1 A_b",
      "",
      "  \n\t",
  };
  for (std::string_view text : texts) {
    TokenStream ours;
    TokenStream rust;
    LexOptions options;
    options.file_start = false;
    ASSERT_TRUE(lex_template(text, ours)) << text;
    ASSERT_FALSE(lex(text, rust, nullptr, options)) << text;
    ASSERT_EQ(ours.size(), rust.size()) << text;
    for (size_t i = 0; i < ours.size(); ++i) {
      const Token& a = ours[i];
      const Token& b = rust[i];
      EXPECT_EQ(a.kind, b.kind) << text << " token " << i;
      EXPECT_EQ(a.spacing, b.spacing) << text << " token " << i;
      EXPECT_EQ(a.ch, b.ch) << text << " token " << i;
      EXPECT_EQ(a.text, b.text) << text << " token " << i;
      EXPECT_EQ(a.raw, b.raw) << text << " token " << i;
      EXPECT_EQ(a.span, b.span) << text << " token " << i;
      if (a.kind == TokenKind::Open || a.kind == TokenKind::Close) {
        EXPECT_EQ(a.delimiter, b.delimiter) << text << " token " << i;
      }
    }
    EXPECT_EQ(Dump(ours), Dump(rust)) << text;
  }
}

TEST(TemplateLexer, RefusesWhatItDoesNotLexAsRustWould) {
  const std::vector<std::string_view> texts = {
      "x = 1;",          // numbers
      "'a",              // lifetimes and characters
      "\"a\\\"b\"",      // escapes
      "\"text\"suffix",  // suffixes
      "b\"bytes\"",      // prefixes
      "r#type",          // raw identifiers
      "a // comment",    // comments
      "a /* comment */",
      "caf\xC3\xA9",  // non-ASCII identifiers
      "\"open",       // an unterminated string
      "( ]",          // mismatched and unbalanced groups
      "( (",
      ")",
      "a\rb",  // a carriage return
  };
  for (std::string_view text : texts) {
    TokenStream tokens;
    EXPECT_FALSE(lex_template(text, tokens)) << text;
  }
}

TEST(TemplateLexer, TokensOutliveTheText) {
  TokenStream tokens;
  {
    std::string text = "alpha \"beta\"";
    ASSERT_TRUE(lex_template(text, tokens));
    text.assign(text.size(), 'x');
  }
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].text, "alpha");
  EXPECT_EQ(tokens[1].text, "\"beta\"");
}

}  // namespace
}  // namespace ferrow
