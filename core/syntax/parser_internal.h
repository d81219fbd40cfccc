// The parser's shared machinery: the Parser class that every parse_*.cpp
// file adds productions to. Not part of the public interface (see
// parser.h).
//
// Conventions. Every production is a member function returning `bool`:
// true when it parsed, false after recording the first error (later errors
// are ignored, the parse unwinds). Productions that build an expression,
// type or pattern report the node they built through an out parameter when
// the caller needs to wrap it. The cursor `cur_` reads one level of the
// stream; entering a group pushes the outer cursor, leaving checks that the
// group was read to its end and pops it.
#ifndef FERROW_SYNTAX_PARSER_INTERNAL_H
#define FERROW_SYNTAX_PARSER_INTERNAL_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/cursor.h"
#include "syntax/edition.h"
#include "syntax/parser.h"
#include "syntax/tree.h"

namespace ferrow::parsing {

using node_flags::kAsync;
using node_flags::kBlockLike;
using node_flags::kConst;
using node_flags::kDefault;
using node_flags::kInner;
using node_flags::kMove;
using node_flags::kMut;
using node_flags::kNegative;
using node_flags::kRaw;
using node_flags::kRef;
using node_flags::kSemi;
using node_flags::kStatic;
using node_flags::kTry;
using node_flags::kUnsafe;

// Restrictions on an expression, passed down the expression productions.
namespace restrict {
  inline constexpr unsigned kNone = 0;
  // No struct literal at the top level (the heads of `if`, `while`, `match`,
  // `for`): `if x == S {}` reads `S` as a path and `{}` as the block.
  inline constexpr unsigned kNoStruct = 1 << 0;
  // `let` may stand here (conditions of `if` and `while`).
  inline constexpr unsigned kAllowLet = 1 << 1;
}  // namespace restrict

// Binding powers of the binary operators, loosest first.
enum Prec : int {
  kPrecAny = 0,
  kPrecAssign = 1,   // `=` and compound assignment, right-associative
  kPrecRange = 2,    // `..` `..=`, non-associative
  kPrecOr = 3,       // `||`
  kPrecAnd = 4,      // `&&`
  kPrecCompare = 5,  // `==` `!=` `<` `>` `<=` `>=`, non-associative
  kPrecBitOr = 6,
  kPrecBitXor = 7,
  kPrecBitAnd = 8,
  kPrecShift = 9,
  kPrecSum = 10,
  kPrecProduct = 11,
  kPrecCast = 12,  // `as`
};

// A binary operator found at the cursor: its precedence and length in
// characters (0 when there is none).
struct BinOp {
  int prec = -1;
  int len = 0;
  bool is_cast = false;
};

// Whether `t` is a keyword in `edition` and not raw: no name.
bool is_reserved(const Token& t, Edition edition);

class Parser {
 public:
  Parser(const TokenStream& tokens, SyntaxTree& tree, Cursor cursor,
         Edition edition)
      : ts_(tokens), tree_(tree), cur_(cursor), edition_(edition) {}

  // The first error, once a production has failed.
  bool failed() const { return failed_; }
  ParseError take_error() { return std::move(error_); }
  const Cursor& cursor() const { return cur_; }

  // ---- Entries (parse_items.cpp)
  bool parse_source_file();
  bool parse_fn_item_entry();
  bool parse_fn_head_entry();
  // Fails with "unexpected token" unless the cursor is at its end.
  bool expect_eof();

  // ---- Items (parse_items.cpp)
  bool parse_item();
  bool parse_items_until_eof();
  bool at_item_start(const Cursor& c) const;
  bool parse_visibility_opt();
  bool parse_pub();  // `pub` and its restriction, no node
  bool parse_fn(NodeId item, bool head_only);
  bool parse_signature();
  bool parse_abi();
  bool parse_param_list();
  bool parse_param();
  bool parse_self_param();
  bool parse_ret_type_opt(bool allow_plus);
  bool parse_struct(NodeId item);
  bool parse_enum(NodeId item);
  bool parse_union(NodeId item);
  bool parse_trait(NodeId item);
  bool parse_impl(NodeId item);
  bool parse_module(NodeId item);
  bool parse_use(NodeId item);
  bool parse_use_tree();
  bool parse_const(NodeId item);
  bool parse_static(NodeId item);
  bool parse_type_alias(NodeId item);
  bool parse_extern_crate(NodeId item);
  bool parse_extern_block(NodeId item);
  bool parse_macro_item(NodeId item);
  bool parse_macro_def(NodeId item);
  bool parse_assoc_items();
  bool parse_named_fields();
  bool parse_tuple_fields();
  bool parse_variant();

  // ---- Attributes (parse_items.cpp)
  bool at_outer_attr(const Cursor& c) const;
  bool at_inner_attr(const Cursor& c) const;
  bool parse_outer_attrs();
  bool parse_inner_attrs();
  bool parse_attr(bool inner);
  // The cursor past any outer attributes at `c`.
  Cursor skip_outer_attrs(Cursor c) const;

  // ---- Generics (parse_generics.cpp)
  bool parse_generic_param_list_opt();
  bool parse_generic_param();
  bool parse_where_clause_opt();
  bool parse_where_pred();
  bool parse_type_bound_list(bool allow_plus);
  bool parse_type_bound();
  bool at_bound_start() const;
  bool parse_for_lifetimes();
  bool parse_lifetime_param();
  bool parse_lifetime();
  bool at_lifetime() const;
  bool at_lifetime(const Cursor& c) const;
  bool parse_generic_arg_list();
  bool parse_generic_arg();
  bool parse_const_arg();

  // ---- Paths (parse_paths.cpp)
  enum class PathStyle { Expr, Type, Mod };
  bool at_path_start() const { return at_path_start(cur_); }
  bool at_path_start(const Cursor& c) const;
  bool parse_path(PathStyle style);
  bool parse_path_segment(PathStyle style);
  bool parse_qself();
  bool parse_simple_path();  // attribute and macro paths
  // Whether a simple path followed by `!` starts at `c` (a macro call).
  bool at_simple_path_then_bang(Cursor c) const;

  // ---- Types (parse_types.cpp)
  bool parse_type(bool allow_plus = true);
  bool parse_type_inner(bool allow_plus);
  bool parse_paren_or_tuple_type(bool allow_plus);
  bool parse_fn_ptr_type(NodeId ty);
  bool parse_fn_ptr_params();
  bool can_begin_type() const;
  bool at_dyn_type() const;

  // ---- Patterns (parse_patterns.cpp)
  // `|`? PatNoTopAlt (`|` PatNoTopAlt)*
  bool parse_pat_top(bool allow_leading_vert);
  bool parse_pat_no_top_alt(NodeId* out = nullptr);
  bool parse_pat_single(NodeId* out);
  bool parse_pat_range_end();
  bool parse_pat_list_in_group();  // contents of `( )` / `[ ]`
  bool parse_record_pat_fields();
  bool at_range_pat_op() const;
  bool can_begin_pat_range_end() const;

  // ---- Expressions (parse_exprs.cpp)
  bool parse_expr(unsigned r = restrict ::kNone, NodeId* out = nullptr);
  bool parse_expr_bp(int min_prec, unsigned r, NodeId* out);
  bool parse_binary_rest(NodeId lhs, int min_prec, unsigned r, NodeId* out);
  bool parse_prefix(unsigned r, NodeId* out);
  bool parse_unary(unsigned r, NodeId* out);
  bool parse_postfix_rest(NodeId lhs, NodeId* out);
  bool parse_primary(unsigned r, NodeId expr);
  bool parse_path_expr(unsigned r, NodeId expr);
  bool parse_paren_expr(NodeId expr);
  bool parse_array_expr(NodeId expr);
  bool parse_struct_fields();
  bool parse_arg_list();
  bool parse_closure(NodeId expr, unsigned r);
  bool parse_if(NodeId expr);
  bool parse_match(NodeId expr);
  bool parse_match_arm();
  bool parse_label_opt();
  bool parse_cond();
  bool parse_let_expr(NodeId expr);
  bool parse_jump(NodeId expr, unsigned r);
  bool can_begin_expr(unsigned r) const;
  bool can_begin_expr_after_box() const;
  BinOp peek_binop() const;
  bool at_block_like_start(const Cursor& c) const;
  bool parse_macro_call();  // path `!` group, as a MacroCall node
  bool parse_token_trees_group();

  // ---- Statements (parse_stmts.cpp)
  bool parse_block();
  // A `{` group, or an invisible group holding exactly one.
  bool at_block_start() const;
  bool parse_block_expr(NodeId expr);
  bool parse_stmt_list();  // until the end of the current group
  bool parse_stmt_list_entry();
  bool parse_stmt(bool* needs_end);
  bool parse_let_stmt();
  // An expression in statement position: a block-like expression ends it
  // unless `.` or `?` follows. Sets *block_like when it ended that way.
  bool parse_stmt_expr(NodeId* out, bool* block_like);
  bool at_macro_stmt(const Cursor& c) const;

  // ---- Machinery
  const TokenStream& ts_;
  SyntaxTree& tree_;
  Cursor cur_;
  const Edition edition_;
  std::vector<Cursor> outer_;  // cursors of the enclosing groups
  int depth_ = 0;
  bool failed_ = false;
  ParseError error_;

  bool fail(ParseError e) {
    if (!failed_) {
      failed_ = true;
      error_ = std::move(e);
    }
    return false;
  }
  bool fail_here(std::string_view message) { return fail(cur_.error(message)); }
  bool fail_expected(std::string_view what) {
    std::string m = "expected ";
    m += what;
    return fail_here(m);
  }

  // Depth accounting: every recursive production holds a Nest while it
  // runs. Loops that wrap a node in a new parent (binary chains, postfix
  // operators, `else if`) do not recurse and count their links with a
  // Chain instead.
  struct Nest {
    Parser& p;
    int n = 0;
    explicit Nest(Parser& parser) : p(parser) {}
    ~Nest() { p.depth_ -= n; }
    bool add() {
      ++n;
      if (++p.depth_ > kMaxDepth) {
        return p.fail(p.cur_.error("nesting too deep"));
      }
      return true;
    }
  };

  // The links of one chain read in a loop; more than kMaxChain is an error.
  struct Chain {
    Parser& p;
    int n = 0;
    explicit Chain(Parser& parser) : p(parser) {}
    bool add() {
      if (++n > kMaxChain) return p.fail(p.cur_.error("nesting too deep"));
      return true;
    }
  };

  // ---- Token tests
  bool eof() const { return cur_.eof(); }
  // A keyword of the parser's edition (raw identifiers never are).
  bool reserved(const Token& t) const { return is_reserved(t, edition_); }
  // 2015 lacks `async` blocks and closures, `.await`, `try` blocks and
  // `async` bounds; the words are plain identifiers there.
  bool at_least_2018() const { return edition_ >= Edition::k2018; }
  const Token* peek(size_t n = 0) const { return cur_.peek(n); }
  bool at_kw(std::string_view kw) const { return cur_.is_ident(kw); }
  bool peek_kw(size_t n, std::string_view kw) const {
    const Token* t = cur_.peek(n);
    return t && t->is_ident(kw);
  }
  bool at_punct(char c) const { return cur_.is_punct(c); }
  bool peek_punct(size_t n, char c) const {
    const Token* t = cur_.peek(n);
    return t && t->is_punct(c);
  }
  bool at_op(std::string_view op) const { return cur_.is_op(op); }
  bool at_group(Delimiter d) const { return cur_.is_group(d); }
  bool at_any_group() const { return !eof() && cur_.token().is_open(); }
  bool at_literal() const { return cur_.is_literal(); }
  // An identifier that is not a reserved word (raw identifiers always are).
  bool at_plain_ident() const;
  bool at_ident_any() const { return !eof() && cur_.token().is_ident(); }

  // ---- Consuming
  void bump() { cur_.advance(); }
  bool eat_kw(std::string_view kw) {
    if (!at_kw(kw)) return false;
    bump();
    return true;
  }
  bool eat_punct(char c) {
    if (!at_punct(c)) return false;
    bump();
    return true;
  }
  bool eat_op(std::string_view op) {
    if (!at_op(op)) return false;
    cur_.advance_op(op);
    return true;
  }
  bool expect_kw(std::string_view kw);
  bool expect_op(std::string_view op);
  // A Name leaf for a non-keyword identifier; "expected identifier" or
  // "expected identifier, found keyword `x`" otherwise.
  bool expect_name();
  // A Name leaf for any identifier, keywords included.
  bool expect_name_any();
  // expect_name(), but also taking `try` (not raw): edition 2015 names a
  // module or a macro `try`, and no try block can stand where a name does.
  bool expect_name_or_try();
  bool bump_name() {
    NodeId n = start(NodeKind::Name);
    bump();
    finish(n);
    return true;
  }
  // One token tree as a TokenTrees leaf.
  void bump_token_trees() {
    NodeId n = start(NodeKind::TokenTrees);
    bump();
    finish(n);
  }

  // ---- Groups
  // Enters the group at the cursor (which must be one).
  void enter_group() {
    outer_.push_back(cur_);
    cur_ = cur_.group_contents();
  }
  // Leaves the group: every token of it must have been read.
  bool leave_group() {
    if (!cur_.eof()) return fail_here("unexpected token");
    cur_ = outer_.back();
    outer_.pop_back();
    cur_.advance();
    return true;
  }
  // Expects a group with delimiter `d` and enters it.
  bool expect_group(Delimiter d);

  // ---- Tree building
  NodeId start(NodeKind k) { return tree_.start(k, cur_.pos()); }
  void finish(NodeId id) { tree_.finish(id, cur_.pos()); }
  NodeId precede(NodeId done, NodeKind k) { return tree_.precede(done, k); }
  void set_flag(NodeId id, uint16_t f) { tree_.set_flag(id, f); }
  void set_kind(NodeId id, NodeKind k) { tree_.set_kind(id, k); }
  NodeKind kind_of(NodeId id) const { return tree_.nodes()[id].kind; }

  // A backtracking point for the few productions that need to try one
  // reading and fall back to another.
  struct Snapshot {
    Cursor cur;
    size_t outer;
    SyntaxTree::Checkpoint tree;
  };
  Snapshot snapshot() const {
    return {cur_, outer_.size(), tree_.checkpoint()};
  }
  void restore(const Snapshot& s) {
    cur_ = s.cur;
    outer_.erase(outer_.begin() + static_cast<std::ptrdiff_t>(s.outer),
                 outer_.end());
    tree_.restore(s.tree);
    failed_ = false;
    error_ = ParseError();
  }
};

// Whether `c` is at a `try` that edition 2015 code uses as an identifier:
// followed by `::` or `!`, where no try block can start (parse_paths.cpp).
bool at_try_as_ident(const Cursor& c);

}  // namespace ferrow::parsing

#endif  // FERROW_SYNTAX_PARSER_INTERNAL_H
