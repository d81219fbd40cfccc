/*
 * Holds the steps the subcommands share: the edition flag leaves the arguments first, then the
 * input is read and its edition settled before lexing. Helpers that can fail print their own
 * message to standard error and return false, so the caller just picks an exit code.
 * `write_stdout` is the exception and leaves the message to its caller.
 */
#include "cli.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "cargo_edition.h"
#include "syntax/lexer.h"

namespace ferrow::cli {

bool take_edition(std::vector<std::string_view>& args,
                  std::optional<Edition>& edition) {
  static constexpr std::string_view kFlag = "--edition";
  std::vector<std::string_view> rest;
  rest.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    std::string_view year;
    if (a == kFlag) {
      if (i + 1 == args.size()) {
        std::fprintf(stderr,
                     "ferrow-expand: error: --edition needs a year: 2015, "
                     "2018, 2021 or 2024\n");
        return false;
      }
      // The next argument is consumed as the year whatever it looks like, even another flag.
      year = args[++i];
    } else if (a.substr(0, kFlag.size() + 1) == "--edition=") {
      // The extra 1 skips the `=`: `--edition=2021` is cut at offset 10, leaving `2021`.
      year = a.substr(kFlag.size() + 1);
    } else {
      rest.push_back(a);
      continue;
    }
    edition = edition_from_year(year);
    if (!edition) {
      std::fprintf(stderr,
                   "ferrow-expand: error: unknown edition `%.*s`: expected "
                   "2015, 2018, 2021 or 2024\n",
                   static_cast<int>(year.size()), year.data());
      return false;
    }
  }
  // Reached only once every flag has parsed, so a failed call leaves `args` untouched, though
  // `edition` may have changed.
  args.swap(rest);
  return true;
}

bool edition_for(std::string_view path, const std::optional<Edition>& given,
                 Edition& edition) {
  // A given edition wins before any manifest is read, so a broken Cargo.toml cannot fail the
  // command.
  if (given) {
    edition = *given;
    return true;
  }
  // One finder for the whole run: `parse` reads many files of few crates.
  static EditionFinder finder;
  std::string error;
  if (finder.find(path, edition, error)) return true;
  std::fprintf(stderr,
               "%.*s: error: cannot tell its edition: %s (--edition sets "
               "one)\n",
               static_cast<int>(path.size()), path.data(), error.c_str());
  return false;
}

bool read_file(std::string_view path, std::string& contents) {
  // Binary mode keeps line endings untranslated, so byte offsets into `contents` match the file.
  std::ifstream in(std::string(path), std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%.*s: error: cannot open file\n",
                 static_cast<int>(path.size()), path.data());
    return false;
  }
  contents.assign(std::istreambuf_iterator<char>(in),
                  std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "%.*s: error: cannot read file\n",
                 static_cast<int>(path.size()), path.data());
    return false;
  }
  return true;
}

void report_error(std::string_view path, std::string_view text, uint32_t offset,
                  std::string_view message) {
  const auto [line, column] = SourceMap(text).line_col(offset);
  std::fprintf(stderr, "%.*s:%u:%u: error: %.*s\n",
               static_cast<int>(path.size()), path.data(), line, column,
               static_cast<int>(message.size()), message.data());
}

int usage_error(const Command& command) {
  std::fprintf(stderr, "usage: ferrow-expand %.*s %.*s\n",
               static_cast<int>(command.name.size()), command.name.data(),
               static_cast<int>(command.usage.size()), command.usage.data());
  return 2;
}

bool write_stdout(std::string_view text) {
  // Output is buffered, so a full disk may show up only at the flush; empty text still flushes.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

}  // namespace ferrow::cli
