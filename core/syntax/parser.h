// The Rust parser: token streams to syntax trees (see tree.h). Keywords
// are those of the edition given (see edition.h). The macro passes none,
// so it reads its input by 2021's rules, whatever its caller's edition.
//
// Each entry parses one production from a range of a stream and returns the
// tree, whose root is the node of that production, or the first error. The
// tree borrows `tokens`. Entries that take a whole stream require every
// token to be consumed; the range entries stop where the production ends,
// and the caller reads root().end_token() to see how far that is.
//
// Nesting deeper than kMaxDepth (groups, unary operators, right operands,
// generic arguments, closures, blocks, patterns, types) is an error, never a
// stack overflow. Chains that the parser reads in a loop (left-associative
// binary operators and casts, postfix operators, `else if`) take no depth,
// only one tree level per link; one longer than kMaxChain links is the
// same "nesting too deep" error. Tree consumers therefore must not recurse
// per tree level (see walk.h).
#ifndef FERROW_SYNTAX_PARSER_H
#define FERROW_SYNTAX_PARSER_H

#include "syntax/cursor.h"
#include "syntax/edition.h"
#include "syntax/tree.h"

namespace ferrow {

inline constexpr int kMaxDepth = 256;
inline constexpr int kMaxChain = 1 << 15;

// A whole source file: inner attributes, then items. Root: SourceFile.
Result<SyntaxTree> parse_file(const TokenStream& tokens,
                              Edition edition = kDefaultEdition);

// A whole function item, body included; all tokens consumed. Root: Fn.
// Inner attributes at the head of the body are children of the Block.
Result<SyntaxTree> parse_fn_item(const TokenStream& tokens,
                                 Edition edition = kDefaultEdition);

// A function item up to its body: outer attributes, visibility, signature,
// then any inner attributes that follow the signature. Root: FnHead, whose
// end_token() is where the unparsed body begins. Fails when there is no
// signature (for instance at `struct`). With a braced body, the head ends
// inside the braces, after the body's inner attributes (the `{` token is
// at the Signature's end_token()); a bodiless function's head ends at its
// `;`.
Result<SyntaxTree> parse_fn_head(const TokenStream& tokens,
                                 Edition edition = kDefaultEdition);

// One expression starting at `cursor` (the longest that parses; a top-level
// `,` ends it). Root: the expression node.
Result<SyntaxTree> parse_expr_at(const Cursor& cursor,
                                 Edition edition = kDefaultEdition);

// One path starting at `cursor`, generic arguments allowed with or without
// `::` (type-path style). Root: Path.
Result<SyntaxTree> parse_path_at(const Cursor& cursor,
                                 Edition edition = kDefaultEdition);

// One type starting at `cursor`. Root: the type node.
Result<SyntaxTree> parse_type_at(const Cursor& cursor,
                                 Edition edition = kDefaultEdition);

// A whole stream as one expression / one statement list (a block's
// contents). Used by tests and by the expansion for small fragments.
Result<SyntaxTree> parse_expr(const TokenStream& tokens,
                              Edition edition = kDefaultEdition);
Result<SyntaxTree> parse_type(const TokenStream& tokens,
                              Edition edition = kDefaultEdition);
// A block's contents: inner attributes and statements. Root: Block (its
// range is the whole stream, without braces).
Result<SyntaxTree> parse_block_contents(const TokenStream& tokens,
                                        Edition edition = kDefaultEdition);

}  // namespace ferrow

#endif  // FERROW_SYNTAX_PARSER_H
