// `ferrow-expand tokens FILE`: lexes FILE as a whole Rust source file and
// prints its tokens in the format of syntax/token_dump.h, the format the
// rustc oracle in crates/token-oracle prints too.
#include <cstdio>
#include <string>

#include "cli.h"
#include "syntax/lexer.h"
#include "syntax/token_dump.h"

namespace ferrow::cli {

int run_tokens(const std::vector<std::string_view>& args) {
  if (args.size() != 1) return usage_error(command_named("tokens"));
  const std::string_view path = args[0];
  std::string text;
  if (!read_file(path, text)) return 1;

  TokenStream tokens;
  SourceMap map(text);
  if (auto error = lex(text, tokens, &map)) {
    report_error(path, text, error->offset, error->message);
    return 1;
  }
  std::string dump;
  dump.reserve(tokens.size() * 12);
  dump_tokens(tokens, dump);
  if (!write_stdout(dump)) {
    std::fprintf(stderr, "ferrow-expand: error: cannot write output\n");
    return 1;
  }
  return 0;
}

}  // namespace ferrow::cli
