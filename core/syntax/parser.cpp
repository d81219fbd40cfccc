// The public entries of the parser (see parser.h): each sets up a Parser
// over a range of a stream and runs one production.
#include "syntax/parser.h"

#include "syntax/parser_internal.h"

namespace ferrow {

namespace {

using parsing::Parser;

// Runs `production` on a fresh tree; returns the tree, or the first error.
// A plain function pointer, not a template: one copy of this body serves
// every entry.
Result<SyntaxTree> run(const TokenStream& tokens, Cursor cursor,
                       Edition edition, bool (*production)(Parser&)) {
  SyntaxTree tree(tokens);
  Parser p(tokens, tree, cursor, edition);
  if (!production(p) || p.failed()) {
    if (!p.failed()) return ParseError::at(kCallSite, "parse failed");
    return p.take_error();
  }
  return tree;
}

}  // namespace

Result<SyntaxTree> parse_file(const TokenStream& tokens, Edition edition) {
  return run(tokens, Cursor(tokens), edition,
             [](Parser& p) { return p.parse_source_file(); });
}

Result<SyntaxTree> parse_fn_item(const TokenStream& tokens, Edition edition) {
  return run(tokens, Cursor(tokens), edition,
             [](Parser& p) { return p.parse_fn_item_entry(); });
}

Result<SyntaxTree> parse_fn_head(const TokenStream& tokens, Edition edition) {
  return run(tokens, Cursor(tokens), edition,
             [](Parser& p) { return p.parse_fn_head_entry(); });
}

Result<SyntaxTree> parse_expr_at(const Cursor& cursor, Edition edition) {
  // The tree covers the cursor's whole stream, so its token positions count from the stream's
  // start, not from `cursor`.
  return run(cursor.stream(), cursor, edition,
             [](Parser& p) { return p.parse_expr(); });
}

Result<SyntaxTree> parse_path_at(const Cursor& cursor, Edition edition) {
  return run(cursor.stream(), cursor, edition,
             [](Parser& p) { return p.parse_path(Parser::PathStyle::Type); });
}

Result<SyntaxTree> parse_type_at(const Cursor& cursor, Edition edition) {
  // `allow_plus` defaults to true, so `A + B` is read whole as one trait object instead of ending
  // at `+`.
  return run(cursor.stream(), cursor, edition,
             [](Parser& p) { return p.parse_type(); });
}

Result<SyntaxTree> parse_expr(const TokenStream& tokens, Edition edition) {
  // For `a b`, parse_expr() succeeds on `a` and expect_eof() then fails at `b`.
  return run(tokens, Cursor(tokens), edition,
             [](Parser& p) { return p.parse_expr() && p.expect_eof(); });
}

Result<SyntaxTree> parse_type(const TokenStream& tokens, Edition edition) {
  return run(tokens, Cursor(tokens), edition,
             [](Parser& p) { return p.parse_type() && p.expect_eof(); });
}

Result<SyntaxTree> parse_block_contents(const TokenStream& tokens,
                                        Edition edition) {
  // No expect_eof() is needed, since the statement loop succeeds only at the end of the stream.
  return run(tokens, Cursor(tokens), edition,
             [](Parser& p) { return p.parse_stmt_list_entry(); });
}

}  // namespace ferrow
