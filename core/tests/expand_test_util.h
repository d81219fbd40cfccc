// Shared fixtures of the expansion tests: Rust text lexed with distinct
// spans, a parsed function item, parsed attribute arguments, and token
// comparison with readable failures.
#ifndef FERROW_TESTS_EXPAND_TEST_UTIL_H
#define FERROW_TESTS_EXPAND_TEST_UTIL_H

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "instrument/attr.h"
#include "instrument/expand.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace ferrow::testing {

// Every text lexed through one Sources gets span handles that are distinct
// from each other and from the call site.
class Sources {
 public:
  Sources() : map_(std::make_unique<SourceMap>("")) {}

  TokenStream lex_spanned(std::string_view text) {
    TokenStream out;
    auto err = lex(text, out, map_.get(), LexOptions{false});
    EXPECT_FALSE(err.has_value()) << "lexing " << text;
    return out;
  }

 private:
  std::unique_ptr<SourceMap> map_;
};

// Lexed with every token at the call site: for expected outputs.
inline TokenStream lex_plain(std::string_view text) {
  TokenStream out;
  auto err = lex(text, out, nullptr, LexOptions{false});
  EXPECT_FALSE(err.has_value()) << "lexing " << text;
  return out;
}

// A function item parsed in full; the tree refers to `tokens`, so the whole
// record stays at one address.
struct ParsedFn {
  TokenStream tokens;
  std::optional<SyntaxTree> tree;
  NodeRef fn;
  NodeRef sig;
  NodeRef params;
  NodeRef block;

  // The tokens of the function's block, braces included.
  TokenStream body() const {
    TokenStream out;
    block.print(out);
    return out;
  }
  bool is_async() const { return sig.has_flag(node_flags::kAsync); }
};

inline std::unique_ptr<ParsedFn> parse_fn_tokens(TokenStream tokens) {
  auto p = std::make_unique<ParsedFn>();
  p->tokens = std::move(tokens);
  Result<SyntaxTree> tree = parse_fn_item(p->tokens);
  EXPECT_TRUE(tree.ok()) << (tree.ok() ? "" : tree.error().message()) << " in "
                         << to_text(p->tokens);
  if (!tree.ok()) return p;
  p->tree.emplace(tree.take());
  p->fn = p->tree->root();
  p->sig = p->fn.child(NodeKind::Signature);
  p->params = p->sig.child(NodeKind::ParamList);
  p->block = p->fn.child(NodeKind::Block);
  return p;
}

inline std::unique_ptr<ParsedFn> parse_fn(Sources& sources,
                                          std::string_view text) {
  return parse_fn_tokens(sources.lex_spanned(text));
}

// Parses attribute arguments; `tokens_out` receives the lexed tokens, so a
// test can look up the spans of what the user wrote.
inline InstrumentArgs parse_args(Sources& sources, std::string_view text,
                                 TokenStream* tokens_out = nullptr) {
  TokenStream tokens = sources.lex_spanned(text);
  if (tokens_out != nullptr) *tokens_out = tokens;
  Result<InstrumentArgs> args = parse_instrument_args(tokens);
  EXPECT_TRUE(args.ok()) << (args.ok() ? "" : args.error().message()) << " in "
                         << text;
  if (!args.ok()) return InstrumentArgs{};
  return args.take();
}

inline ::testing::AssertionResult same_as_text(const TokenStream& actual,
                                               std::string_view expected) {
  TokenStream want = lex_plain(expected);
  if (same_tokens(actual, 0, actual.size(), want, 0, want.size())) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "\n  actual:   " << to_text(actual)
                                       << "\n  expected: " << to_text(want);
}

// The span of the n-th (0-based) identifier token `text` in `ts`, or
// nullopt.
inline std::optional<SpanId> ident_span(const TokenStream& ts,
                                        std::string_view text, int n = 0) {
  for (const Token& t : ts.tokens()) {
    if (t.is_ident() && t.text == text && n-- == 0) return t.span;
  }
  return std::nullopt;
}

// The span of the n-th literal token with source text `text`.
inline std::optional<SpanId> literal_span(const TokenStream& ts,
                                          std::string_view text, int n = 0) {
  for (const Token& t : ts.tokens()) {
    if (t.is_literal() && t.text == text && n-- == 0) return t.span;
  }
  return std::nullopt;
}

}  // namespace ferrow::testing

#endif  // FERROW_TESTS_EXPAND_TEST_UTIL_H
