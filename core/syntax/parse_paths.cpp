// Paths: expression paths (turbofish generics), type paths (generics and
// parenthesized arguments), module paths, qualified paths and the simple
// paths of attributes and macros.
#include "syntax/parser_internal.h"

namespace ferrow::parsing {

namespace {

bool is_path_keyword(const Token& t) {
  return t.is_ident("self") || t.is_ident("Self") || t.is_ident("super") ||
         t.is_ident("crate");
}

bool is_segment_start(const Token* t, Edition edition) {
  return t && t->is_ident() && !t->is_ident("_") &&
         (!is_reserved(*t, edition) || is_path_keyword(*t));
}

}  // namespace

// Edition 2015 code uses `try` as an identifier: `try!(...)`, `try::f()`.
// Followed by `::` or `!` it cannot start a try block (that needs `{`), so
// it is read as a name there.
bool at_try_as_ident(const Cursor& c) {
  if (!c.is_ident("try") || c.token().raw) return false;
  Cursor n = c;
  n.advance();
  return n.is_op("::") || (n.is_punct('!') && !n.is_op("!="));
}

namespace {

// Whether a path segment starts at `c`.
bool at_segment_start(const Cursor& c, Edition edition) {
  return is_segment_start(c.peek(), edition) || at_try_as_ident(c);
}

}  // namespace

bool Parser::at_path_start(const Cursor& c) const {
  if (c.eof()) return false;
  if (c.is_op("::")) return true;
  return at_segment_start(c, edition_);
}

// Path = QSelf `::` PathSegment (`::` PathSegment)*
//      | `::`? PathSegment (`::` PathSegment)*
bool Parser::parse_path(PathStyle style) {
  Nest nest(*this);
  if (!nest.add()) return false;
  NodeId path = start(NodeKind::Path);
  if (at_punct('<') && style != PathStyle::Mod) {
    if (!parse_qself()) return false;
    if (!expect_op("::")) return false;
  } else {
    eat_op("::");
  }
  if (!parse_path_segment(style)) return false;
  // Generic arguments after `::` belong to the segment before it, so a
  // `::` here must be followed by a segment: `Level::` alone is an error.
  while (at_op("::")) {
    cur_.advance_op("::");
    if (!parse_path_segment(style)) return false;
  }
  finish(path);
  return true;
}

// PathSegment = Name (GenericArgList | ParenArgs)?
// ParenArgs = `(` Type,* `)` RetType?
bool Parser::parse_path_segment(PathStyle style) {
  NodeId seg = start(NodeKind::PathSegment);
  if (!at_segment_start(cur_, edition_)) {
    if (!expect_name()) return false;
  } else {
    bump_name();
  }
  // `Name::(A) -> B` is read in every style, as rustc does (it is an
  // error later unless the path names an `Fn` trait).
  bool paren_turbofish = style != PathStyle::Mod && at_op("::") && peek(2) &&
                         peek(2)->is_open(Delimiter::Paren);
  if (paren_turbofish) cur_.advance_op("::");
  if (style == PathStyle::Expr && !paren_turbofish) {
    if (at_op("::") && peek_punct(2, '<') && !parse_generic_arg_list()) {
      return false;
    }
  } else if (style != PathStyle::Mod) {
    if (at_op("::") && peek_punct(2, '<') && !paren_turbofish) {
      if (!parse_generic_arg_list()) return false;
    } else if (at_punct('<') && !at_op("<=") && !at_op("<-") &&
               !paren_turbofish) {
      if (!parse_generic_arg_list()) return false;
    } else if (at_group(Delimiter::Paren)) {
      NodeId args = start(NodeKind::ParenArgs);
      enter_group();
      while (!eof()) {
        if (!parse_type()) return false;
        if (eof()) break;
        if (!expect_op(",")) return false;
      }
      if (!leave_group()) return false;
      if (!parse_ret_type_opt(false)) return false;
      finish(args);
    }
  }
  finish(seg);
  return true;
}

// QSelf = `<` Type (`as` Path)? `>`
bool Parser::parse_qself() {
  NodeId q = start(NodeKind::QSelf);
  bump();  // `<`
  if (!parse_type()) return false;
  if (eat_kw("as")) {
    if (!parse_path(PathStyle::Type)) return false;
  }
  if (!expect_op(">")) return false;
  finish(q);
  return true;
}

// SimplePath = `::`? Name (`::` Name)*       no generic arguments
bool Parser::parse_simple_path() {
  NodeId path = start(NodeKind::Path);
  eat_op("::");
  while (true) {
    NodeId seg = start(NodeKind::PathSegment);
    if (at_segment_start(cur_, edition_)) {
      bump_name();
    } else if (!expect_name()) {
      return false;
    }
    finish(seg);
    if (!at_op("::") || !peek(2) || !peek(2)->is_ident()) break;
    cur_.advance_op("::");
  }
  finish(path);
  return true;
}

bool Parser::at_simple_path_then_bang(Cursor c) const {
  if (c.is_op("::")) c.advance_op("::");
  while (true) {
    if (!at_segment_start(c, edition_)) return false;
    c.advance();
    if (!c.is_op("::")) break;
    c.advance_op("::");
  }
  return c.is_punct('!') && !c.is_op("!=");
}

}  // namespace ferrow::parsing
