// Shared pieces of the ferrow-expand command line tool: the command table
// and the helpers every command uses to read input and report errors.
#ifndef FERROW_TOOLS_EXPAND_CLI_H
#define FERROW_TOOLS_EXPAND_CLI_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/edition.h"

namespace ferrow::cli {

// A subcommand: `ferrow-expand NAME ARGS...`. `run` returns the exit code:
// 0 on success, 1 when the input has an error, 2 on a usage error.
struct Command {
  std::string_view name;
  std::string_view usage;    // the arguments, e.g. "FILE"
  std::string_view summary;  // one line for the help text
  int (*run)(const std::vector<std::string_view>& args);
};

// Every subcommand, in the order the help text lists them. Each command
// lives in its own cmd_NAME.cpp.
const std::vector<Command>& commands();
// The command called `name`; it must exist.
const Command& command_named(std::string_view name);

int run_tokens(const std::vector<std::string_view>& arguments);
int run_expand(const std::vector<std::string_view>& arguments);
int run_parse(const std::vector<std::string_view>& arguments);
int run_annotate(const std::vector<std::string_view>& arguments);

// Takes `--edition YEAR` (or `--edition=YEAR`) out of `args`, wherever it
// stands; the last one counts. A missing or unknown year is a usage error:
// it is printed, and false returned.
bool take_edition(std::vector<std::string_view>& args,
                  std::optional<Edition>& edition);

// The edition to read the file at `path` in: `given` when set, else the
// edition of its crate (see cargo_edition.h). On failure prints
// `PATH: error: ...` and returns false.
bool edition_for(std::string_view path, const std::optional<Edition>& given,
                 Edition& edition);

// Reads a whole file as bytes. On failure prints `PATH: error: ...` and
// returns false.
bool read_file(std::string_view path, std::string& contents);

// Prints `PATH:LINE:COL: error: MESSAGE` for a byte offset of `text`.
void report_error(std::string_view path, std::string_view text, uint32_t offset,
                  std::string_view message);

// Prints a usage error for `command` and returns the usage exit code.
int usage_error(const Command& command);

// Writes `text` to standard output; false when the write failed.
bool write_stdout(std::string_view text);

}  // namespace ferrow::cli

#endif  // FERROW_TOOLS_EXPAND_CLI_H
