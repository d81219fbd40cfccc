// Quasi-quotation: token streams built from templates written as Rust text.
//
// A template is lexed once, when it is first constructed (make it a
// function-local `static const`), and emitted any number of times. `#name`
// marks a splice; every other token is written with the span passed to
// emit(). A `#` followed by anything but an identifier (as in `#[allow(..)]`)
// is an ordinary token.
//
//   static const Template kEnter("__ferrow_attr_guard = #span.enter();");
//   kEnter.emit(out, kCallSite, {{"span", span_tokens}});
#ifndef FERROW_SYNTAX_QUOTE_H
#define FERROW_SYNTAX_QUOTE_H

#include <initializer_list>
#include <string_view>

#include "syntax/token.h"

namespace ferrow {

// A named piece to splice: tokens [begin, end) of a stream (whole trees).
struct Splice {
  Splice(std::string_view name, const TokenStream& stream)
      : name(name), stream(&stream), begin(0), end(stream.size()) {}
  Splice(std::string_view name, const TokenStream& stream, size_t begin,
         size_t end)
      : name(name), stream(&stream), begin(begin), end(end) {}

  std::string_view name;
  const TokenStream* stream;
  size_t begin;
  size_t end;
};

// Lexes `text`, a template's Rust text, into `out` as lex() would, for the
// tokens templates are written with: identifiers, punctuation, groups and
// plain string literals. Anything else (numbers, lifetimes, escapes,
// prefixes, comments, non-ASCII text) and unbalanced groups fail: the
// templates need nothing more, and the macro's build then leaves the whole
// lexer out (its input comes lexed by rustc).
bool lex_template(std::string_view text, TokenStream& out);

class Template {
 public:
  // `text` must lex; a template that does not is a programming error and
  // yields an empty template (tests cover every template in the core).
  explicit Template(std::string_view text);

  // Appends the template to `out`. Written tokens carry `span`; a splice
  // name without a matching entry in `splices` emits nothing.
  void emit(TokenStream& out, SpanId span,
            std::initializer_list<Splice> splices = {}) const;

  bool valid() const { return valid_; }
  const TokenStream& tokens() const { return tokens_; }

 private:
  TokenStream tokens_;
  // Placeholders are stored as Ident tokens whose `origin` field is set to
  // kPlaceholder (templates have no origins otherwise).
  bool valid_ = false;
};

}  // namespace ferrow

#endif  // FERROW_SYNTAX_QUOTE_H
