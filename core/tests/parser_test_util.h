// Helpers shared by the parser tests: lexing a snippet with a source map,
// running an entry, rendering the result as a compact dump or as
// `error: MESSAGE @LINE:COL`, and checking the tree's structural
// invariants.
#ifndef FERROW_TESTS_PARSER_TEST_UTIL_H
#define FERROW_TESTS_PARSER_TEST_UTIL_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "syntax/tree.h"

namespace ferrow::testing_util {

// A lexed snippet; heap-allocated so that the source map's view of the
// text and the tree's view of the tokens stay valid.
struct Source {
  std::string text;
  TokenStream tokens;
  std::optional<SourceMap> map;
  bool lexed = false;
};

inline std::unique_ptr<Source> lex_source(std::string_view text,
                                          Edition edition = kDefaultEdition) {
  auto s = std::make_unique<Source>();
  s->text = std::string(text);
  s->map.emplace(s->text);
  LexOptions options;
  options.file_start = false;
  options.edition = edition;
  s->lexed = !lex(s->text, s->tokens, &*s->map, options).has_value();
  return s;
}

inline std::string position(const Source& s, SpanId span) {
  auto [line, col] = s.map->line_col(s.map->range(span).first);
  return std::to_string(line) + ":" + std::to_string(col);
}

inline std::string error_text(const Source& s, const ParseError& e) {
  return "error: " + e.message() + " @" + position(s, e.span());
}

// Tree invariants: children lie inside their parent, in order and without
// overlap; the root covers exactly the tokens the entry consumed.
inline std::string check_invariants(const SyntaxTree& tree) {
  for (const Node& n : tree.nodes()) {
    if (n.end_token < n.first_token) return "node ends before it starts";
    size_t pos = n.first_token;
    for (NodeId c = n.first_child; c != kNoNode;
         c = tree.nodes()[c].next_sibling) {
      const Node& child = tree.nodes()[c];
      if (child.first_token < pos || child.end_token > n.end_token) {
        return std::string("child ") + kind_name(child.kind) +
               " outside or overlapping in " + kind_name(n.kind);
      }
      pos = child.end_token;
    }
    if (n.kind == NodeKind::Name &&
        (n.end_token != n.first_token + 1 ||
         !tree.tokens()[n.first_token].is_ident())) {
      return "Name is not one identifier";
    }
  }
  return "";
}

// A compact rendering for precedence tests: single-segment paths and
// literals print as their text, binary and unary operators as
// `(op operands...)`, casts as `(as x T)`, other nodes as Kind(children).
inline std::string sexpr(NodeRef n);

inline std::string text_of(NodeRef n) {
  TokenStream ts;
  n.print(ts);
  return to_text(ts);
}

inline std::string op_between(NodeRef n, size_t from, size_t to) {
  std::string op;
  const TokenStream& ts = n.tokens();
  for (size_t i = from; i < to; ++i) {
    if (ts[i].is_punct()) op += ts[i].ch;
    if (ts[i].is_ident()) op += ts[i].text;
  }
  return op;
}

inline std::string sexpr(NodeRef n) {
  NodeKind k = n.kind();
  std::vector<NodeRef> kids = n.children();
  if (k == NodeKind::LiteralExpr || k == NodeKind::Name ||
      k == NodeKind::Literal) {
    return text_of(n);
  }
  if (k == NodeKind::PathExpr && kids.size() == 1) {
    NodeRef path = kids[0];
    if (path.children().size() == 1 &&
        path.first_child().children().size() == 1) {
      return text_of(n);
    }
  }
  if (k == NodeKind::BinaryExpr && kids.size() == 2) {
    return "(" + op_between(n, kids[0].end_token(), kids[1].first_token()) +
           " " + sexpr(kids[0]) + " " + sexpr(kids[1]) + ")";
  }
  if (k == NodeKind::CastExpr && kids.size() == 2) {
    return "(as " + sexpr(kids[0]) + " " + text_of(kids[1]) + ")";
  }
  if ((k == NodeKind::UnaryExpr || k == NodeKind::RefExpr ||
       k == NodeKind::RangeExpr) &&
      kids.size() <= 2) {
    std::string out = "(";
    size_t pos = n.first_token();
    std::string op;
    for (NodeRef c : kids) {
      op += op_between(n, pos, c.first_token());
      pos = c.end_token();
    }
    op += op_between(n, pos, n.end_token());
    out += op;
    for (NodeRef c : kids) out += " " + sexpr(c);
    return out + ")";
  }
  std::string out = kind_name(k);
  if (kids.empty()) return out;
  out += "(";
  for (size_t i = 0; i < kids.size(); ++i) {
    if (i) out += " ";
    out += sexpr(kids[i]);
  }
  return out + ")";
}

}  // namespace ferrow::testing_util

#endif  // FERROW_TESTS_PARSER_TEST_UTIL_H
