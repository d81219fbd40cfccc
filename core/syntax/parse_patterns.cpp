// Patterns: identifiers and wildcards, rest and ranges, literals, paths,
// structs and tuple structs, tuples and slices, references, or-patterns,
// macros, `const` blocks, `box` and invisible groups.
#include "syntax/parser_internal.h"

namespace ferrow::parsing {

// True at an operator that can turn the pattern just parsed into the lower bound of a range. It
// only looks; parse_pat_no_top_alt consumes the operator.
bool Parser::at_range_pat_op() const {
  return at_op("..=") || at_op("...") || at_op("..");
}

// Decides whether a range has an upper bound: `0..5` does, while `0..` before `,` or at the end of
// a group stays open. The tokens accepted here must match the forms parse_pat_range_end handles,
// because a true answer makes a missing bound an error. The end check comes first, as the token is
// read right after it.
bool Parser::can_begin_pat_range_end() const {
  if (eof()) return false;
  const Token& t = cur_.token();
  if (t.is_literal() || t.is_punct('-') || t.is_punct('<')) return true;
  if (t.is_open(Delimiter::None)) return true;
  if (t.is_ident("true") || t.is_ident("false")) return true;
  return at_path_start();
}

// Pat = `|`? PatNoTopAlt (`|` PatNoTopAlt)*
bool Parser::parse_pat_top(bool allow_leading_vert) {
  Nest nest(*this);
  if (!nest.add()) return false;
  // A `|` that begins `||` or `|=` is not a separator, so the alternatives stop there and the
  // caller sees the operator.
  auto at_vert = [this] {
    return at_punct('|') && !at_op("||") && !at_op("|=");
  };
  // A leading `|` yields an OrPat even with one alternative, so `| a` is an OrPat holding `a`.
  // When the caller disallows it, the `|` falls through and fails as "expected pattern".
  if (allow_leading_vert && at_vert()) {
    NodeId orp = start(NodeKind::OrPat);
    bump();
    if (!parse_pat_no_top_alt()) return false;
    while (at_vert()) {
      bump();
      if (!parse_pat_no_top_alt()) return false;
    }
    finish(orp);
    return true;
  }
  NodeId first;
  if (!parse_pat_no_top_alt(&first)) return false;
  if (!at_vert()) return true;
  // The first alternative is already built, so the OrPat is wrapped around it afterwards. `a | b |
  // c` becomes one flat OrPat with three children, and a single pattern gets no wrapper.
  NodeId orp = precede(first, NodeKind::OrPat);
  while (at_vert()) {
    bump();
    if (!parse_pat_no_top_alt()) return false;
  }
  finish(orp);
  return true;
}

// PatNoTopAlt = PatSingle | RangePat
// RangePat = RangeEnd? (`..=` | `...` | `..`) RangeEnd?
bool Parser::parse_pat_no_top_alt(NodeId* out) {
  Nest nest(*this);
  if (!nest.add()) return false;
  NodeId pat;
  if (!parse_pat_single(&pat)) return false;
  NodeKind k = kind_of(pat);
  // Only literals and paths can be a lower bound. For `A..=5`, parse_pat_single returns a PathPat
  // for `A` because it sees the operator behind it; that node is then wrapped in a RangePat and
  // `5` is added as a LiteralPat.
  if ((k == NodeKind::LiteralPat || k == NodeKind::PathPat) &&
      at_range_pat_op()) {
    NodeId range = precede(pat, NodeKind::RangePat);
    // The longer operators are tried first, so that `..=` is not taken as `..` with a stray `=`
    // behind it.
    if (!eat_op("..=") && !eat_op("...")) eat_op("..");
    if (can_begin_pat_range_end() && !parse_pat_range_end()) return false;
    finish(range);
    pat = range;
  }
  // Callers that don't need the node pass no pointer. parse_pat_single has no such check and must
  // be given one.
  if (out) *out = pat;
  return true;
}

// RangeEnd = Literal | `-` Literal | Path | ConstBlock
bool Parser::parse_pat_range_end() {
  if (at_path_start() || at_punct('<')) {
    NodeId p = start(NodeKind::PathPat);
    if (!parse_path(PathStyle::Expr)) return false;
    finish(p);
    return true;
  }
  if (at_group(Delimiter::None)) {
    NodeId p = start(NodeKind::GroupPat);
    enter_group();
    // The group must hold a whole pattern, but a leading `|` is refused here, unlike in the
    // GroupPat branch of parse_pat_single.
    if (!parse_pat_top(false) || !leave_group()) return false;
    finish(p);
    return true;
  }
  NodeId p = start(NodeKind::LiteralPat);
  NodeId lit = start(NodeKind::Literal);
  bool neg = eat_punct('-');
  // After a minus sign only a literal token will do, so `-true` is rejected while `true` alone is
  // accepted.
  if (at_literal() || (!neg && (at_kw("true") || at_kw("false")))) {
    bump();
  } else {
    return fail_here("expected literal");
  }
  finish(lit);
  finish(p);
  return true;
}

// Picks the form from the next token or two and stores the node in `out` only on success, so that
// the caller can wrap it. Ranges with a lower bound and `|` are left to the callers. The order of
// the branches matters: `_`, `true`, `box` and `const` are identifier tokens too and must be
// caught before the plain-name case.
bool Parser::parse_pat_single(NodeId* out) {
  if (eof()) return fail_here("expected pattern");
  const Token& t = cur_.token();
  // WildcardPat = `_`
  if (t.is_ident("_")) {
    NodeId p = start(NodeKind::WildcardPat);
    bump();
    finish(p);
    *out = p;
    return true;
  }
  // RestPat = `..`;  half-open ranges `..=b`, `..b`
  if (at_op("..=") || at_op("..")) {
    bool inclusive = at_op("..=");
    NodeId p = start(NodeKind::RestPat);
    if (inclusive) {
      cur_.advance_op("..=");
    } else {
      cur_.advance_op("..");
    }
    // The node starts as RestPat and changes kind once a bound is due. `..` before `,` stays
    // RestPat and `..5` becomes a RangePat, while `..=` must have a bound and fails without one.
    if (inclusive || (can_begin_pat_range_end() && !at_op("::"))) {
      set_kind(p, NodeKind::RangePat);
      if (!parse_pat_range_end()) return false;
    }
    finish(p);
    *out = p;
    return true;
  }
  // RefPat = `&` `mut`? PatSingle
  if (t.is_punct('&')) {
    NodeId p = start(NodeKind::RefPat);
    bump();
    if (eat_kw("mut")) set_flag(p, kMut);
    // This branch recurses straight into parse_pat_single, bypassing the guard in
    // parse_pat_no_top_alt, so a long run of `&` needs its own.
    Nest nest(*this);
    if (!nest.add()) return false;
    NodeId inner;
    // A range is not joined under the `&`: `&0..=9` stops after `&0`, whereas `&(0..=9)` takes the
    // whole range.
    if (!parse_pat_single(&inner)) return false;
    finish(p);
    *out = p;
    return true;
  }
  // TuplePat = `(` (Pat `,`)* Pat? `)`     ParenPat = `(` Pat `)`
  // SlicePat = `[` (Pat `,`)* Pat? `]`
  if (t.is_open(Delimiter::Paren) || t.is_open(Delimiter::Bracket)) {
    bool paren = t.is_open(Delimiter::Paren);
    NodeId p = start(paren ? NodeKind::TuplePat : NodeKind::SlicePat);
    enter_group();
    int count = 0;
    bool trailing = false;
    bool only_rest = false;
    while (!eof()) {
      only_rest = at_op("..") && !at_op("..=");
      if (!parse_pat_top(true)) return false;
      ++count;
      trailing = false;
      if (eof()) break;
      if (!expect_op(",")) return false;
      trailing = true;
    }
    if (!leave_group()) return false;
    // `(a)` is a ParenPat, but `(a,)`, `()` and `(..)` stay tuples. With a count of one,
    // `only_rest` describes that sole element.
    if (paren && count == 1 && !trailing && !only_rest) {
      set_kind(p, NodeKind::ParenPat);
    }
    finish(p);
    *out = p;
    return true;
  }
  // GroupPat = an invisible group holding a pattern
  if (t.is_open(Delimiter::None)) {
    NodeId p = start(NodeKind::GroupPat);
    enter_group();
    if (!parse_pat_top(true) || !leave_group()) return false;
    finish(p);
    *out = p;
    return true;
  }
  // LiteralPat = `-`? Literal
  if (t.is_literal() || t.is_punct('-') || t.is_ident("true") ||
      t.is_ident("false")) {
    NodeId p = start(NodeKind::LiteralPat);
    NodeId lit = start(NodeKind::Literal);
    bool neg = eat_punct('-');
    if (!at_literal() && (neg || !(at_kw("true") || at_kw("false")))) {
      return fail_here("expected literal");
    }
    bump();
    finish(lit);
    finish(p);
    *out = p;
    return true;
  }
  if (t.is_ident()) {
    // IdentPat = `ref`? `mut`? Name (`@` PatNoTopAlt)?
    bool by_ref = t.is_ident("ref");
    bool is_mut = t.is_ident("mut");
    if (by_ref || is_mut) {
      NodeId p = start(NodeKind::IdentPat);
      // The order is fixed: in `mut ref x` the `ref` is left standing where the name must be.
      if (eat_kw("ref")) set_flag(p, kRef);
      if (eat_kw("mut")) set_flag(p, kMut);
      if (at_kw("self")) {
        bump_name();
      } else if (!expect_name()) {
        return false;
      }
      if (eat_punct('@')) {
        // The subpattern excludes `|`, so `x @ 1 | 2` is an OrPat of `x @ 1` and `2`. A range does
        // belong to it, as in `x @ 1..=5`.
        if (!parse_pat_no_top_alt()) return false;
      }
      finish(p);
      *out = p;
      return true;
    }
    // BoxPat = `box` PatSingle
    if (t.is_ident("box")) {
      NodeId p = start(NodeKind::BoxPat);
      bump();
      if (!parse_pat_no_top_alt()) return false;
      finish(p);
      *out = p;
      return true;
    }
    // ConstBlockPat = `const` Block
    if (t.is_ident("const")) {
      NodeId p = start(NodeKind::ConstBlockPat);
      bump();
      if (!parse_block()) return false;
      finish(p);
      *out = p;
      return true;
    }
    // A lone identifier binds, unless a path or range continues it.
    if (at_plain_ident() || (t.raw && !t.is_ident("_"))) {
      const Token* n = peek(1);
      bool continues =
          n && (n->is_open(Delimiter::Paren) || n->is_open(Delimiter::Brace) ||
                (n->is_punct('!') && peek(2) && peek(2)->is_open()));
      // Looks ahead on a copy, leaving the parser's own position alone. A name before a range
      // operator must go on to become a PathPat, since an IdentPat is not accepted as a lower
      // bound.
      Cursor c = cur_;
      c.advance();
      if (c.is_op("::") || c.is_op("..") || c.is_op("...") || c.is_op("..=")) {
        continues = true;
      }
      // Syntax alone can't tell a constant from a new binding, so a bare `None` also becomes an
      // IdentPat.
      if (!continues) {
        NodeId p = start(NodeKind::IdentPat);
        bump_name();
        if (eat_punct('@')) {
          if (!parse_pat_no_top_alt()) return false;
        }
        finish(p);
        *out = p;
        return true;
      }
    }
  }
  // PathPat = Path    TupleStructPat = Path `(` ... `)`
  // RecordPat = Path `{` RecordPatField,* `}`    MacroPat = MacroCall
  if (at_path_start() || t.is_punct('<')) {
    NodeId p = start(NodeKind::PathPat);
    if (!parse_path(PathStyle::Expr)) return false;
    // The path node is kept so a macro call can be wrapped around it alone, giving a MacroPat that
    // holds a MacroCall that holds the Path. The arguments stay raw token trees.
    NodeId path = tree_.nodes()[p].first_child;
    if (at_punct('!') && peek(1) && peek(1)->is_open() &&
        peek(1)->delimiter != Delimiter::None) {
      set_kind(p, NodeKind::MacroPat);
      NodeId call = precede(path, NodeKind::MacroCall);
      bump();
      bump_token_trees();
      finish(call);
    } else if (at_group(Delimiter::Paren)) {
      set_kind(p, NodeKind::TupleStructPat);
      enter_group();
      while (!eof()) {
        if (!parse_pat_top(true)) return false;
        if (eof()) break;
        if (!expect_op(",")) return false;
      }
      if (!leave_group()) return false;
    } else if (at_group(Delimiter::Brace)) {
      set_kind(p, NodeKind::RecordPat);
      if (!parse_record_pat_fields()) return false;
    }
    finish(p);
    *out = p;
    return true;
  }
  // Reached only by identifiers that no branch above took, such as `if`, so the message can name
  // the keyword.
  if (t.is_ident() && reserved(t)) {
    std::string m = "expected pattern, found keyword `";
    m += t.text;
    m += '`';
    return fail_here(m);
  }
  return fail_here("expected pattern");
}

// RecordPatField = Attr* ((Name | Literal) `:` Pat | `box`? `ref`? `mut`? Name)
//                | Attr* `..`
bool Parser::parse_record_pat_fields() {
  enter_group();
  while (!eof()) {
    NodeId f = start(NodeKind::RecordPatField);
    if (!parse_outer_attrs()) return false;
    if (at_op("..")) {
      cur_.advance_op("..");
      finish(f);
      // `..` must close the list: `{ .., a }` and even `{ .., }` are errors.
      if (!eof()) return fail_here("unexpected token");
      break;
    }
    Cursor c = cur_;
    c.advance();
    // One token of lookahead separates `x: pat` and `0: pat` from the shorthand `x`. A `::` is not
    // mistaken for the colon.
    bool named =
        (at_ident_any() || at_literal()) && c.is_punct(':') && !c.is_op("::");
    if (named) {
      if (at_literal()) {
        NodeId lit = start(NodeKind::Literal);
        bump();
        finish(lit);
      } else if (!expect_name()) {
        return false;
      }
      bump();  // `:`
      if (!parse_pat_top(true)) return false;
    } else {
      bool boxed = at_kw("box");
      // In the shorthand `box ref x` the BoxPat is opened first and finished last, so that it
      // encloses the IdentPat.
      NodeId box = boxed ? start(NodeKind::BoxPat) : kNoNode;
      if (boxed) bump();
      NodeId p = start(NodeKind::IdentPat);
      if (eat_kw("ref")) set_flag(p, kRef);
      if (eat_kw("mut")) set_flag(p, kMut);
      if (!expect_name()) return false;
      finish(p);
      if (boxed) finish(box);
    }
    finish(f);
    if (eof()) break;
    if (!expect_op(",")) return false;
  }
  return leave_group();
}

}  // namespace ferrow::parsing
