#include "cli.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "syntax/lexer.h"

namespace ferrow::cli {

bool read_file(std::string_view path, std::string& contents) {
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
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

}  // namespace ferrow::cli
