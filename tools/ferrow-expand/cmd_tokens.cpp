// `ferrow-expand tokens FILE`: lexes FILE as a whole Rust source file (in
// the edition of --edition, else of its crate; see cargo_edition.h) and
// prints its tokens in the format of syntax/token_dump.h, the format the
// rustc oracle in crates/token-oracle prints too. With --offsets, each line
// ends with ` @OFFSET`, the byte offset in FILE where the token starts (for
// an Open, its delimiter), for scripts that edit the file at a token.
#include <cstdio>
#include <string>

#include "cli.h"
#include "syntax/lexer.h"
#include "syntax/token_dump.h"

namespace ferrow::cli {

int run_tokens(const std::vector<std::string_view>& arguments) {
  std::vector<std::string_view> args = arguments;
  std::optional<Edition> given;
  if (!take_edition(args, given)) return usage_error(command_named("tokens"));
  const bool offsets = !args.empty() && args[0] == "--offsets";
  if (args.size() != (offsets ? 2 : 1)) {
    return usage_error(command_named("tokens"));
  }
  const std::string_view path = args.back();
  std::string text;
  LexOptions options;
  if (!read_file(path, text) || !edition_for(path, given, options.edition)) {
    return 1;
  }

  TokenStream tokens;
  SourceMap map(text);
  if (auto error = lex(text, tokens, &map, options)) {
    report_error(path, text, error->offset, error->message);
    return 1;
  }
  std::string dump;
  dump.reserve(tokens.size() * 12);
  dump_tokens(tokens, dump);
  if (offsets) {
    // The dump has one line per token, in token order.
    std::string annotated;
    annotated.reserve(dump.size() + tokens.size() * 8);
    size_t line_start = 0;
    for (const Token& token : tokens.tokens()) {
      const size_t line_end = dump.find('\n', line_start);
      annotated.append(dump, line_start, line_end - line_start);
      annotated += " @";
      annotated += std::to_string(map.range(token.span).first);
      annotated += '\n';
      line_start = line_end + 1;
    }
    dump.swap(annotated);
  }
  if (!write_stdout(dump)) {
    std::fprintf(stderr, "ferrow-expand: error: cannot write output\n");
    return 1;
  }
  return 0;
}

}  // namespace ferrow::cli
