// Arbitrary bytes into the lexer: a token stream or a LexError, never a
// crash. A stream that lexed must be well formed, its spans must map inside
// the text, and an error's offset must lie within the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "syntax/lexer.h"
#include "syntax/token.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_lexer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool file_start : {true, false}) {
    ferrow::TokenStream ts;
    ferrow::SourceMap map(text);
    auto error = ferrow::lex(text, ts, &map, {.file_start = file_start});
    if (error) {
      if (error->offset > size) fail("error offset past the end of the text");
      if (error->message.empty()) fail("empty error message");
      continue;
    }
    if (!ts.well_formed()) fail("lexed stream is not well formed");
    for (const ferrow::Token& t : ts.tokens()) {
      auto [lo, hi] = map.range(t.span);
      if (lo > hi || hi > size) fail("span outside the text");
      if ((t.is_ident() || t.is_literal()) && t.text.empty()) {
        fail("empty identifier or literal");
      }
    }
    // Without a source map the same text lexes to the same tokens.
    ferrow::TokenStream plain;
    if (ferrow::lex(text, plain, nullptr, {.file_start = file_start})) {
      fail("lexing without a source map failed");
    }
    if (!ferrow::same_tokens(ts, 0, ts.size(), plain, 0, plain.size())) {
      fail("lexing without a source map gave other tokens");
    }
  }
  return 0;
}
