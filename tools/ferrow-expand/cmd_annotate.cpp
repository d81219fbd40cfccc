// `ferrow-expand annotate FILE`: parses FILE as a whole Rust source file (in
// the edition of --edition, else of its crate) and
// prints, for every function item that an instrument attribute can stand
// on, the byte offset where that attribute goes: after the function's outer
// attributes (doc comments included), before its visibility and
// qualifiers. One line per function, in source order:
//
//   insert OFFSET NAME      a function with a body
//   skip OFFSET NAME const  a `const fn`, which the macro rejects
//
// Functions at every depth are listed: free functions, methods of impl and
// trait blocks (trait methods only with a default body), functions nested
// in bodies, blocks and inline modules. Functions inside macro invocations
// and `macro_rules!` bodies are not: those stay token trees. A file that
// does not lex or parse prints `FILE:LINE:COL: error: MESSAGE` on standard
// error and nothing on standard output, and the command exits 1.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace ferrow::cli {

namespace {

// The index of the first token after the outer attributes of `fn`.
size_t after_outer_attrs(NodeRef fn) {
  size_t at = fn.first_token();
  for (NodeRef child : fn.children()) {
    if (!child.is(NodeKind::Attr) || child.has_flag(node_flags::kInner)) break;
    at = child.end_token();
  }
  return at;
}

std::string name_of(NodeRef sig) {
  NodeRef name = sig.child(NodeKind::Name);
  if (!name) return "?";
  const Token& t = name.first();
  return (t.raw ? "r#" : "") + std::string(t.text);
}

}  // namespace

int run_annotate(const std::vector<std::string_view>& arguments) {
  std::vector<std::string_view> args = arguments;
  std::optional<Edition> given;
  if (!take_edition(args, given) || args.size() != 1) {
    return usage_error(command_named("annotate"));
  }
  const std::string_view path = args[0];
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
  Result<SyntaxTree> tree = parse_file(tokens, options.edition);
  if (!tree) {
    report_error(path, text, map.range(tree.error().span()).first,
                 tree.error().message());
    return 1;
  }

  struct Line {
    uint32_t offset;
    std::string text;
  };
  std::vector<Line> lines;
  for (NodeId id = 0; id < tree->nodes().size(); ++id) {
    NodeRef fn = tree->node(id);
    if (!fn.is(NodeKind::Fn)) continue;
    NodeRef sig = fn.child(NodeKind::Signature);
    if (!sig || !fn.child(NodeKind::Block)) continue;
    size_t at = after_outer_attrs(fn);
    uint32_t offset = map.range(tokens[at].span).first;
    bool is_const = sig.has_flag(node_flags::kConst);
    std::string line = is_const ? "skip " : "insert ";
    line += std::to_string(offset);
    line += ' ';
    line += name_of(sig);
    line += is_const ? " const\n" : "\n";
    lines.push_back({offset, std::move(line)});
  }
  std::stable_sort(
      lines.begin(), lines.end(),
      [](const Line& a, const Line& b) { return a.offset < b.offset; });
  std::string out;
  for (const Line& line : lines) out += line.text;
  if (!write_stdout(out)) {
    std::fprintf(stderr, "ferrow-expand: error: cannot write output\n");
    return 1;
  }
  return 0;
}

}  // namespace ferrow::cli
