/*
 * Writes a stream as text in one flat walk, with no nesting depth to track, because Open and Close
 * tokens each carry their own delimiter. Spans, origins and partner offsets are left out, so
 * streams that differ only in these dump alike.
 */
#include "syntax/token_dump.h"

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

}  // namespace ferrow
