// Rust source text to token trees, exactly as rustc's tokenizer hands them
// to a procedural macro: comments dropped, doc comments turned into `doc`
// attributes, punctuation one character at a time with joint/alone spacing,
// literals as their source text, delimiters matched into groups.
//
// rustc lexes for the macro itself; this lexer serves the CLI, the tests,
// the fuzzers and the templates of the quasi-quoter.
#ifndef FERROW_SYNTAX_LEXER_H
#define FERROW_SYNTAX_LEXER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "syntax/edition.h"
#include "syntax/token.h"

namespace ferrow {

// Maps span handles to byte ranges of one source text. Handle 0 is the call
// site and maps to whatever range the owner sets for it.
class SourceMap {
 public:
  explicit SourceMap(std::string_view text) : text_(text) {
    ranges_.push_back({0, 0});
  }
  SpanId add(uint32_t lo, uint32_t hi) {
    ranges_.push_back({lo, hi});
    return static_cast<SpanId>(ranges_.size() - 1);
  }
  void set_call_site(uint32_t lo, uint32_t hi) { ranges_[0] = {lo, hi}; }
  std::pair<uint32_t, uint32_t> range(SpanId span) const {
    return span < ranges_.size() ? ranges_[span] : ranges_[0];
  }
  // 1-based line and column (in characters) of a byte offset.
  std::pair<uint32_t, uint32_t> line_col(uint32_t offset) const;
  std::string_view text() const { return text_; }
  size_t size() const { return ranges_.size(); }

 private:
  std::string_view text_;
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;
};

struct LexError {
  std::string message;
  uint32_t offset = 0;  // byte offset into the text
};

struct LexOptions {
  // Drop a leading byte-order mark and `#!` shebang line, as rustc does for
  // a whole file. Off for fragments such as templates.
  bool file_start = true;
  // Which edition's rules: reserved prefixes, C string literals and raw
  // lifetimes from 2021, guarded strings reserved from 2024.
  Edition edition = kDefaultEdition;
};

// Lexes `text` into `out`. The stream keeps its own copy of the text, so
// `text` need not outlive it. When `map` is given, every token gets a span
// handle that maps to its byte range in `text` (a group's Open token covers
// the whole group, its Close token the closing delimiter); otherwise every
// token gets the call-site span. On failure `out` is unspecified.
std::optional<LexError> lex(std::string_view text, TokenStream& out,
                            SourceMap* map, LexOptions options = {});

// True when `text` is a Rust keyword in `edition` (strict and reserved
// keywords, `_` excluded): `async`, `await`, `dyn` and `try` from 2018,
// `gen` from 2024. `union`, `macro_rules` and other contextual keywords
// are not keywords, nor is `dyn` in 2015, where it is one only in a type.
bool is_keyword(std::string_view text, Edition edition = kDefaultEdition);

}  // namespace ferrow

#endif  // FERROW_SYNTAX_LEXER_H
