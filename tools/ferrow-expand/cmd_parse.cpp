// `ferrow-expand parse [--check-roundtrip] [--check-wire] [--stats] FILE...`:
// parses each FILE as a whole Rust source file, in the edition of --edition
// or else of the file's crate, and prints one line per file, `FILE: ok` or
// `FILE:LINE:COL: error: MESSAGE`. With --check-roundtrip,
// every function item anywhere in the file is also cut out, parsed on its
// own with parse_fn_item and compared token for token (spans included) with
// the original. With --check-wire, every function item is also expanded
// through the C interface twice, sent whole and with its body one level deep
// as the bridge sends it first; the second must give the same tokens and
// spans, or ask for the whole input. --stats prints the number of files and
// functions to stderr. Exits 0 when every file passed, 1 otherwise.
#include <cstdio>
#include <string>
#include <vector>

#include "abi/wire.h"
#include "cli.h"
#include "ferrow_core.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace ferrow::cli {

namespace {

struct Totals {
  size_t files = 0;
  size_t failed = 0;
  size_t functions = 0;
  // --check-wire: expansions compared, and those that needed the whole body.
  size_t wire_checked = 0;
  size_t wire_full = 0;
};

bool same_with_spans(const TokenStream& a, size_t a_begin, const TokenStream& b,
                     size_t b_begin, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Token& x = a[a_begin + i];
    const Token& y = b[b_begin + i];
    if (x.span != y.span || x.partner != y.partner) return false;
  }
  return same_tokens(a, a_begin, a_begin + n, b, b_begin, b_begin + n);
}

// Expands `item` under `#[instrument]` and `#[instrument(ret, err)]` through
// the wire, whole and with its body one level deep. Returns an empty string
// or what differed.
std::string check_wire(const TokenStream& item, Totals& totals) {
  TokenStream bare;
  TokenStream events;
  events.push_ident("ret", kCallSite);
  events.push_punct(',', Spacing::Alone, kCallSite);
  events.push_ident("err", kCallSite);
  for (const TokenStream* args : {&bare, &events}) {
    TokenStream whole;
    TokenStream shallow;
    std::string message;
    if (wire::expand_through_wire(*args, item, false, whole, message) !=
        FERROW_OK) {
      return "expansion failed: " + message;
    }
    int32_t status =
        wire::expand_through_wire(*args, item, true, shallow, message);
    ++totals.wire_checked;
    if (status == FERROW_NEED_FULL_INPUT) {
      ++totals.wire_full;
      continue;
    }
    if (status != FERROW_OK) return "expansion failed: " + message;
    if (shallow.size() != whole.size() ||
        !same_with_spans(shallow, 0, whole, 0, whole.size())) {
      return "the expansion differs when the body is sent one level deep";
    }
  }
  return std::string();
}

// Checks every Fn node: it must parse on its own and reprint identically.
// Returns an empty string, or the error with its span.
std::string check_functions(const SyntaxTree& tree, Edition edition,
                            SpanId& where, Totals& totals, bool wire) {
  for (const Node& n : tree.nodes()) {
    if (n.kind != NodeKind::Fn) continue;
    ++totals.functions;
    NodeId id = static_cast<NodeId>(&n - tree.nodes().data());
    NodeRef fn = tree.node(id);
    TokenStream own;
    fn.print(own);
    where = fn.span();
    Result<SyntaxTree> again = parse_fn_item(own, edition);
    if (!again) {
      return "function does not parse on its own: " + again.error().message();
    }
    NodeRef root = again->root();
    TokenStream reprinted;
    root.print(reprinted);
    if (!root.is(NodeKind::Fn) || reprinted.size() != own.size() ||
        !same_with_spans(own, 0, reprinted, 0, own.size()) ||
        !same_with_spans(tree.tokens(), fn.first_token(), own, 0, own.size())) {
      return "function does not reprint identically";
    }
    if (wire) {
      std::string problem = check_wire(own, totals);
      if (!problem.empty()) return problem;
    }
  }
  return std::string();
}

void append_error(std::string& out, std::string_view path, const SourceMap& map,
                  SpanId span, std::string_view message) {
  auto [line, col] = map.line_col(map.range(span).first);
  out += path;
  out += ':';
  out += std::to_string(line);
  out += ':';
  out += std::to_string(col);
  out += ": error: ";
  out += message;
  out += '\n';
}

}  // namespace

int run_parse(const std::vector<std::string_view>& arguments) {
  std::vector<std::string_view> args = arguments;
  std::optional<Edition> given;
  if (!take_edition(args, given)) return usage_error(command_named("parse"));
  bool roundtrip = false;
  bool wire = false;
  bool stats = false;
  std::vector<std::string_view> files;
  for (std::string_view a : args) {
    if (a == "--check-roundtrip") {
      roundtrip = true;
    } else if (a == "--check-wire") {
      wire = true;
    } else if (a == "--stats") {
      stats = true;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return usage_error(command_named("parse"));
  Totals totals;
  std::string out;
  for (std::string_view path : files) {
    ++totals.files;
    std::string text;
    LexOptions options;
    if (!read_file(path, text) || !edition_for(path, given, options.edition)) {
      ++totals.failed;
      continue;
    }
    TokenStream tokens;
    SourceMap map(text);
    if (auto error = lex(text, tokens, &map, options)) {
      auto [line, col] = map.line_col(error->offset);
      out += path;
      out += ':' + std::to_string(line) + ':' + std::to_string(col) +
             ": error: " + error->message + '\n';
      ++totals.failed;
      continue;
    }
    Result<SyntaxTree> tree = parse_file(tokens, options.edition);
    if (!tree) {
      append_error(out, path, map, tree.error().span(), tree.error().message());
      ++totals.failed;
      continue;
    }
    if (roundtrip || wire) {
      SpanId where = kCallSite;
      std::string problem =
          check_functions(*tree, options.edition, where, totals, wire);
      if (!problem.empty()) {
        append_error(out, path, map, where, problem);
        ++totals.failed;
        continue;
      }
    }
    out += path;
    out += ": ok\n";
    if (out.size() > (1u << 16)) {
      if (!write_stdout(out)) return 1;
      out.clear();
    }
  }
  if (!write_stdout(out)) return 1;
  if (stats) {
    std::fprintf(stderr, "files: %zu, failed: %zu, functions: %zu\n",
                 totals.files, totals.failed, totals.functions);
    if (wire) {
      std::fprintf(stderr,
                   "wire: %zu expansions compared, %zu asked for the whole "
                   "body\n",
                   totals.wire_checked, totals.wire_full);
    }
  }
  return totals.failed == 0 ? 0 : 1;
}

}  // namespace ferrow::cli
