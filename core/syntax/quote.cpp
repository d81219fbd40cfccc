/*
 * Lexes Rust text once into a stored token stream, then replays it into output streams. The
 * constructor turns each `#name` pair into a marked identifier, and emit() swaps these marks for
 * the caller's token ranges. Both passes rebuild group links through a stack of open indices.
 */
#include "syntax/quote.h"

#include <vector>

#include "syntax/lexer.h"

namespace ferrow {

namespace {
// Must differ from kNoOrigin, which the constructor gives to ordinary tokens; emit() finds
// placeholders by this value alone.
constexpr uint32_t kPlaceholder = kNoOrigin - 1;
}  // namespace

Template::Template(std::string_view text) {
  TokenStream lexed;
  LexOptions options;
  options.file_start = false;
  // A failed lex leaves tokens_ empty and valid_ false, so emit() then adds no tokens.
  if (lex(text, lexed, nullptr, options)) return;
  // Fold `#name` into one placeholder token; rebuild the partner links,
  // which change as the tokens move.
  std::vector<size_t> open;
  const auto& in = lexed.tokens();
  for (size_t i = 0; i < in.size(); ++i) {
    const Token& t = in[i];
    if (t.is_punct('#') && i + 1 < in.size() && in[i + 1].is_ident()) {
      Token p = in[i + 1];
      p.origin = kPlaceholder;
      tokens_.push_token(p);
      ++i;
      continue;
    }
    if (t.is_open()) {
      open.push_back(tokens_.open_group(t.delimiter, kCallSite));
    } else if (t.is_close()) {
      tokens_.close_group(open.back(), kCallSite);
      open.pop_back();
    } else {
      Token copy = t;
      copy.origin = kNoOrigin;
      tokens_.push_token(copy);
    }
  }
  // The lexed stream owns the text the tokens point at.
  tokens_.adopt_storage(lexed);
  valid_ = true;
}

void Template::emit(TokenStream& out, SpanId span,
                    std::initializer_list<Splice> splices) const {
  out.adopt_storage(tokens_);
  out.reserve_more(tokens_.size());
  std::vector<size_t> open;
  for (const Token& t : tokens_.tokens()) {
    if (t.origin == kPlaceholder) {
      for (const Splice& s : splices) {
        if (s.name == t.text) {
          out.append(*s.stream, s.begin, s.end);
          break;
        }
      }
      continue;
    }
    if (t.is_open()) {
      // Splices change group lengths, so offsets are computed afresh: `(#a)` has partner 2 in the
      // template, but 4 once `a` brings three tokens.
      open.push_back(out.open_group(t.delimiter, span));
    } else if (t.is_close()) {
      out.close_group(open.back(), span);
      open.pop_back();
    } else {
      Token copy = t;
      copy.span = span;
      out.push_token(copy);
    }
  }
}

}  // namespace ferrow
