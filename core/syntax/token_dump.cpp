// The text forms of tokens and trees that the tools and the tests print:
// the line-per-token dump (token_dump.h), tokens as text (to_text, declared
// in token.h) and the tree dump (dump_tree, declared in tree.h). The macro
// prints none of them, and its build leaves this file out.
#include "syntax/token_dump.h"

#include <string>

#include "syntax/algorithms.h"
#include "syntax/tree.h"

namespace ferrow {

namespace {

const char* delimiter_text(Delimiter d, bool open) {
  switch (d) {
    case Delimiter::Paren: return open ? "(" : ")";
    case Delimiter::Brace: return open ? "{" : "}";
    case Delimiter::Bracket: return open ? "[" : "]";
    case Delimiter::None: return "none";
  }
  return "none";
}

char open_char(Delimiter d) {
  switch (d) {
    case Delimiter::Paren: return '(';
    case Delimiter::Brace: return '{';
    case Delimiter::Bracket: return '[';
    case Delimiter::None: return 0;
  }
  return 0;
}

char close_char(Delimiter d) {
  switch (d) {
    case Delimiter::Paren: return ')';
    case Delimiter::Brace: return '}';
    case Delimiter::Bracket: return ']';
    case Delimiter::None: return 0;
  }
  return 0;
}

}  // namespace

void dump_tokens(const TokenStream& ts, std::string& out) {
  for (const Token& t : ts.tokens()) {
    switch (t.kind) {
      case TokenKind::Ident:
        out += "Ident ";
        if (t.raw) out += "r#";
        out += t.text;
        break;
      case TokenKind::Punct:
        out += "Punct ";
        out += t.ch;
        out += t.is_joint() ? " joint" : " alone";
        break;
      case TokenKind::Literal:
        out += "Literal ";
        // Escaping the backslash as well keeps a real line feed, written `\n`, distinct from a
        // backslash followed by `n`, written `\\n`.
        for (char c : t.text) {
          switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c; break;
          }
        }
        break;
      case TokenKind::Open:
        out += "Open ";
        out += delimiter_text(t.delimiter, true);
        break;
      case TokenKind::Close:
        out += "Close ";
        out += delimiter_text(t.delimiter, false);
        break;
    }
    out += '\n';
  }
}

// ---- Tokens as text

std::string to_text(const TokenStream& ts, size_t begin, size_t end) {
  std::string out;
  // Whether the next token needs a separating blank.
  bool want_space = false;
  for (size_t i = begin; i < end; ++i) {
    const Token& t = ts[i];
    // Invisible groups print as their contents.
    if ((t.kind == TokenKind::Open || t.kind == TokenKind::Close) &&
        t.delimiter == Delimiter::None) {
      continue;
    }
    bool glue_to_previous =
        t.kind == TokenKind::Close && t.delimiter != Delimiter::Brace;
    if (want_space && !glue_to_previous) out += ' ';
    want_space = true;
    switch (t.kind) {
      case TokenKind::Ident:
        if (t.raw) out += "r#";
        out += t.text;
        break;
      case TokenKind::Literal: out += t.text; break;
      case TokenKind::Punct:
        out += t.ch;
        // Joint punctuation is glued to the punctuation that follows it.
        if (t.spacing == Spacing::Joint && i + 1 < end &&
            ts[i + 1].kind == TokenKind::Punct) {
          want_space = false;
        }
        break;
      case TokenKind::Open:
        out += open_char(t.delimiter);
        want_space = t.delimiter == Delimiter::Brace;
        break;
      case TokenKind::Close:
        if (t.delimiter == Delimiter::Brace && ts[i - 1].is_open()) {
          // `{}` prints without the blank inside.
          if (!out.empty() && out.back() == ' ') out.pop_back();
        }
        out += close_char(t.delimiter);
        break;
    }
  }
  return out;
}

// ---- Trees

namespace {

void dump_into(NodeRef root, std::string& out) {
  // Iterative: trees can be deeper than the parser's nesting limit (long
  // method-call, operator and else-if chains). Each entry is a node to
  // print, or (node == none) a `)` to close.
  struct Entry {
    NodeRef node;
    bool space_before;
  };
  std::vector<Entry> todo{{root, false}};
  while (!todo.empty()) {
    Entry e = todo.back();
    todo.pop_back();
    if (!e.node) {
      out += ')';
      continue;
    }
    if (e.space_before) out += ' ';
    out += kind_name(e.node.kind());
    NodeRef c = e.node.first_child();
    if (!c) continue;
    out += '(';
    todo.push_back({NodeRef(), false});
    size_t mark = todo.size();
    for (bool first = true; c; c = c.next_sibling(), first = false) {
      todo.push_back({c, !first});
    }
    reverse_range(todo.begin() + static_cast<std::ptrdiff_t>(mark), todo.end());
  }
}

}  // namespace

std::string dump_tree(NodeRef node) {
  std::string out;
  if (node) dump_into(node, out);
  return out;
}

}  // namespace ferrow
