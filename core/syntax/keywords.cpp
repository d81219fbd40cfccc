// Rust's keywords by edition. Apart from the lexer because the parser asks
// for every identifier of a signature: the macro builds this file optimised
// and the lexer, which an expansion barely runs, at the cheapest level.
#include <string_view>

#include "syntax/algorithms.h"
#include "syntax/lexer.h"

namespace ferrow {

bool is_keyword(std::string_view text, Edition edition) {
  // The keywords of every edition, sorted for binary search.
  static constexpr std::string_view kKeywords[] = {
      "Self",   "abstract", "as",       "become",  "box",   "break",
      "const",  "continue", "crate",    "do",      "else",  "enum",
      "extern", "final",    "fn",       "for",     "if",    "impl",
      "in",     "let",      "loop",     "macro",   "match", "mod",
      "move",   "mut",      "override", "priv",    "pub",   "ref",
      "return", "self",     "static",   "struct",  "super", "trait",
      "type",   "typeof",   "unsafe",   "unsized", "use",   "virtual",
      "where",  "while",    "yield"};
  if (sorted_contains(std::begin(kKeywords), std::end(kKeywords), text)) {
    return true;
  }
  if (edition >= Edition::k2018 &&
      (text == "async" || text == "await" || text == "dyn" || text == "try")) {
    return true;
  }
  return edition >= Edition::k2024 && text == "gen";
}

}  // namespace ferrow
