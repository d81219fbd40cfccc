// ferrow-expand: developer tool around the core. `ferrow-expand COMMAND
// ARGS...` runs one subcommand; see commands() for the list.
#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

#include "cli.h"

namespace ferrow::cli {

const std::vector<Command>& commands() {
  static const std::vector<Command> kCommands = {
      {"tokens", "[--edition YEAR] [--offsets] FILE",
       "print the tokens of a Rust source file, one per line (--offsets: and\n"
       "      the byte offset where each starts, as ` @OFFSET`)",
       run_tokens},
      {"expand", "[--edition YEAR] [--raw] [--verbose] FILE",
       "print FILE with every #[instrument] expanded", run_expand},
      {"parse",
       "[--edition YEAR] [--check-roundtrip] [--check-wire] [--stats] "
       "FILE...",
       "parse each FILE, print `FILE: ok` or its first error", run_parse},
      {"annotate", "[--edition YEAR] FILE",
       "print where an instrument attribute goes on each function of FILE",
       run_annotate},
  };
  return kCommands;
}

const Command& command_named(std::string_view name) {
  for (const Command& c : commands()) {
    if (c.name == name) return c;
  }
  return commands().front();
}

namespace {

void print_help(std::FILE* to) {
  std::fprintf(to,
               "usage: ferrow-expand [--edition YEAR] [--raw] FILE\n"
               "       ferrow-expand COMMAND ARGS...\n\ncommands:\n");
  for (const Command& c : commands()) {
    std::fprintf(to, "  %.*s %.*s\n      %.*s\n",
                 static_cast<int>(c.name.size()), c.name.data(),
                 static_cast<int>(c.usage.size()), c.usage.data(),
                 static_cast<int>(c.summary.size()), c.summary.data());
  }
  std::fprintf(to,
               "\n--edition 2015|2018|2021|2024: the Rust edition to read "
               "FILE in. Without it,\n"
               "  the edition of FILE's crate: that of the nearest Cargo.toml "
               "above FILE\n"
               "  (inherited from its workspace with `edition.workspace = "
               "true`; 2015 when\n"
               "  the package names none), or 2021 with no Cargo.toml.\n");
}

int run(int argc, char** argv) {
  if (argc < 2) {
    print_help(stderr);
    return 2;
  }
  const std::string_view name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") {
    print_help(stdout);
    return 0;
  }
  std::vector<std::string_view> args(argv + 2, argv + argc);
  for (const auto& command : commands()) {
    if (command.name == name) return command.run(args);
  }
  // Without a command, the arguments are those of `expand`: the common
  // case is `ferrow-expand FILE` or `ferrow-expand --raw FILE`.
  std::vector<std::string_view> expand_args(argv + 1, argv + argc);
  return command_named("expand").run(expand_args);
}

}  // namespace

}  // namespace ferrow::cli

// The entry as a C function: cargo's build of the CLI (tools/ferrow-expand/
// build.rs) leaves main to main.rs, which calls this.
extern "C" int ferrow_expand_main(int argc, char** argv) {
  // Running out of memory on a huge input is the one failure that arrives
  // as an exception here: say so instead of terminating.
  try {
    return ferrow::cli::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ferrow-expand: error: %s\n", e.what());
    return 1;
  }
}

#ifndef FERROW_EXPAND_NO_MAIN
int main(int argc, char** argv) { return ferrow_expand_main(argc, argv); }
#endif
