// A line-per-token text dump of a token stream, used by
// `ferrow-expand tokens`, the rustc lexer oracle (crates/token-oracle, which
// prints the same format) and tests. One line per token, in preorder:
//
//   Ident foo            Ident r#foo
//   Punct : joint        Punct ; alone
//   Literal "abc"        Literal 1.0e5f64
//   Open (   Close )     Open {   Close }   Open [   Close ]
//   Open none            Close none           (invisible groups)
//
// In literal text, `\`, line feed and carriage return are written as `\\`,
// `\n` and `\r`, so that every token stays on its line.
#ifndef FERROW_SYNTAX_TOKEN_DUMP_H
#define FERROW_SYNTAX_TOKEN_DUMP_H

#include <string>

#include "syntax/token.h"

namespace ferrow {

// Appends the dump of `ts` to `out`.
void dump_tokens(const TokenStream& ts, std::string& out);

}  // namespace ferrow

#endif  // FERROW_SYNTAX_TOKEN_DUMP_H
