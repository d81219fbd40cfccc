// Items: the entries, attributes, visibility, every item kind, function
// signatures and their parameters.
#include "syntax/lexer.h"
#include "syntax/parser_internal.h"

namespace ferrow::parsing {

// Parses items, from attributes and visibility through keyword dispatch to bodies, with entries
// for a source file, a run of items, one function or a function head. parse_item() opens the node
// before the kind is known, reads attributes, visibility and `default` into it, then passes its id
// to a method that sets the kind and finishes it. Choices rest on looking ahead rather than
// undoing work, so the order of tests matters. Inside a delimited group eof() means the end of
// that group, so lists run to eof() and then call leave_group().
bool is_reserved(const Token& t, Edition edition) {
  return t.is_ident() && !t.raw && is_keyword(t.text, edition);
}

// `_` is an identifier token to the lexer, so it has to be excluded by hand along with the words
// reserved in the current edition.
bool Parser::at_plain_ident() const {
  return !eof() && cur_.token().is_ident() && !reserved(cur_.token()) &&
         !cur_.token().is_ident("_");
}

bool Parser::expect_kw(std::string_view kw) {
  if (eat_kw(kw)) return true;
  std::string m = "expected `";
  m += kw;
  m += '`';
  return fail_here(m);
}

bool Parser::expect_op(std::string_view op) {
  if (eat_op(op)) return true;
  std::string m = "expected `";
  m += op;
  m += '`';
  return fail_here(m);
}

bool Parser::expect_name() {
  if (at_plain_ident()) return bump_name();
  // A reserved word gets a message that names it; `_` and tokens that are not identifiers get the
  // plain one below.
  if (at_ident_any() && !cur_.token().is_ident("_")) {
    std::string m = "expected identifier, found keyword `";
    m += cur_.token().text;
    m += '`';
    return fail_here(m);
  }
  return fail_here("expected identifier");
}

// Lets `try` be a name although newer editions reserve it. Modules, use paths and `macro_rules!`
// names rely on this.
bool Parser::expect_name_or_try() {
  if (at_kw("try")) return bump_name();
  return expect_name();
}

// Accepts reserved words and `_` too, so it suits places where a word like `Self` is legal.
bool Parser::expect_name_any() {
  if (at_ident_any()) return bump_name();
  return fail_here("expected identifier");
}

// On success the cursor is inside the group, and the caller must pair this with leave_group().
bool Parser::expect_group(Delimiter d) {
  if (at_group(d)) {
    enter_group();
    return true;
  }
  switch (d) {
    case Delimiter::Paren: return fail_here("expected parentheses");
    case Delimiter::Brace: return fail_here("expected curly braces");
    case Delimiter::Bracket: return fail_here("expected square brackets");
    case Delimiter::None: break;
  }
  return fail_here("expected invisible group");
}

bool Parser::expect_eof() {
  if (!eof()) return fail_here("unexpected token");
  return true;
}

// ---- Entries

// SourceFile = Attr(inner)* Item*
bool Parser::parse_source_file() {
  NodeId file = start(NodeKind::SourceFile);
  // Inner attributes have to come first, because parse_item() reads only the outer form.
  if (!parse_inner_attrs()) return false;
  if (!parse_items_until_eof()) return false;
  finish(file);
  return true;
}

bool Parser::parse_items_until_eof() {
  // Each successful parse_item() consumes at least one token, so the loop makes progress.
  while (!eof()) {
    if (!parse_item()) return false;
  }
  return true;
}

// Fn = Attr* Visibility? `default`? Signature (Block | `;`)
bool Parser::parse_fn_item_entry() {
  // Reads exactly one function with a body or a `;`, and anything left after it is an error.
  NodeId item = start(NodeKind::Fn);
  if (!parse_outer_attrs() || !parse_visibility_opt()) return false;
  // `default` is an ordinary name outside this position, so `default!` and `default::` are not
  // taken as the qualifier.
  if (at_kw("default") && !peek_punct(1, '!') && !peek_punct(1, ':')) {
    bump();
    set_flag(item, kDefault);
  }
  if (!parse_fn(item, false)) return false;
  return expect_eof();
}

// FnHead = Attr* Visibility? `default`? Signature Attr(inner)*
bool Parser::parse_fn_head_entry() {
  // Stops where the body's statements start and therefore makes no end-of-input check; parse_fn()
  // leaves the groups it entered open for the caller.
  NodeId item = start(NodeKind::FnHead);
  if (!parse_outer_attrs() || !parse_visibility_opt()) return false;
  if (at_kw("default") && !peek_punct(1, '!') && !peek_punct(1, ':')) {
    bump();
    set_flag(item, kDefault);
  }
  return parse_fn(item, true);
}

// ---- Attributes

bool Parser::at_outer_attr(const Cursor& c) const {
  // Both tokens are needed, since a `#` alone does not make an attribute.
  if (!c.is_punct('#')) return false;
  const Token* t = c.peek(1);
  return t && t->is_open(Delimiter::Bracket);
}

bool Parser::at_inner_attr(const Cursor& c) const {
  if (!c.is_punct('#')) return false;
  const Token* bang = c.peek(1);
  const Token* t = c.peek(2);
  return bang && bang->is_punct('!') && t && t->is_open(Delimiter::Bracket);
}

// Works on its own copy, so nothing is consumed. The bracket group counts as one token, so two
// advances pass over `#` and `[...]`.
Cursor Parser::skip_outer_attrs(Cursor c) const {
  while (at_outer_attr(c)) {
    c.advance();
    c.advance();
  }
  return c;
}

bool Parser::parse_outer_attrs() {
  while (at_outer_attr(cur_)) {
    if (!parse_attr(false)) return false;
  }
  return true;
}

bool Parser::parse_inner_attrs() {
  while (at_inner_attr(cur_)) {
    if (!parse_attr(true)) return false;
  }
  return true;
}

// Attr = `#` `!`? `[` `unsafe`? SimplePath TokenTrees? `]`
bool Parser::parse_attr(bool inner) {
  // The caller must have matched at_outer_attr() or at_inner_attr() already, as the marker tokens
  // are bumped without a test.
  NodeId attr = start(NodeKind::Attr);
  if (inner) set_flag(attr, kInner);
  bump();             // `#`
  if (inner) bump();  // `!`
  enter_group();
  // The parenthesis is required, so `unsafe` without one is passed to the ordinary path parser.
  if (at_kw("unsafe") && peek(1) && peek(1)->is_open(Delimiter::Paren)) {
    // `#[unsafe(no_mangle)]`: the keyword stands as the path.
    NodeId path = start(NodeKind::Path);
    NodeId seg = start(NodeKind::PathSegment);
    bump_name();
    finish(seg);
    finish(path);
  } else if (!parse_simple_path()) {
    return false;
  }
  // The arguments: none, `= tokens`, or one delimited group.
  if (!eof()) {
    bool eq = at_punct('=');
    if (!eq && (!at_any_group() || cur_.token().delimiter == Delimiter::None)) {
      return fail_here("expected one of: `(`, `[`, `{`, `=`");
    }
    NodeId rest = start(NodeKind::TokenTrees);
    // One bump takes either the `=` or a whole group. After `=` the loop below gathers the
    // remaining tokens of `#[path = "x"]`, while `#[derive(A)]` is already complete.
    bump();
    while (eq && !eof()) bump();
    finish(rest);
  }
  if (!leave_group()) return false;
  finish(attr);
  return true;
}

// ---- Visibility

// Visibility = `pub` (`(` (`crate` | `self` | `super` | `in` Path) `)`)?
//            | an invisible group holding one of those, or nothing (`$vis`)
bool Parser::parse_visibility_opt() {
  // A macro fragment such as `$vis` arrives wrapped in an invisible group, which may be empty.
  if (at_group(Delimiter::None)) {
    Cursor inner = cur_.group_contents();
    // The group holds something else, for example a substituted field type, so it is left alone
    // and the item has no visibility.
    if (!inner.eof() && !inner.is_ident("pub")) return true;
    NodeId vis = start(NodeKind::Visibility);
    enter_group();
    // An empty group still gets a Visibility node, one with nothing in it.
    if (at_kw("pub") && !parse_pub()) return false;
    if (!leave_group()) return false;
    finish(vis);
    return true;
  }
  if (!at_kw("pub")) return true;
  NodeId vis = start(NodeKind::Visibility);
  if (!parse_pub()) return false;
  finish(vis);
  return true;
}

// Parentheses after `pub` may be a restriction or the type of a tuple field. `pub (crate)` is a
// restriction, but in `pub (crate::A)` more tokens follow `crate`, so the group is left for the
// type parser.
bool Parser::parse_pub() {
  bump();
  if (at_group(Delimiter::Paren)) {
    Cursor inner = cur_.group_contents();
    bool restricted = false;
    if (inner.is_ident("in")) {
      restricted = true;
    } else if (inner.is_ident("crate") || inner.is_ident("self") ||
               inner.is_ident("super")) {
      Cursor after = inner;
      after.advance();
      // The word must be alone in the group for it to be a restriction.
      restricted = after.eof();
    }
    if (restricted) {
      enter_group();
      if (eat_kw("in")) {
        if (!parse_path(PathStyle::Mod)) return false;
      } else {
        bump();
      }
      if (!leave_group()) return false;
    }
  }
  return true;
}

// ---- Item dispatch

namespace {

// Skips the qualifiers of a function signature and tells whether `fn`
// follows them.
bool at_fn_start_from(Cursor c) {
  // The qualifiers are tried in the order parse_signature() reads them, each optional. The cursor
  // is a copy, so a negative answer costs the caller nothing.
  if (c.is_ident("const")) c.advance();
  if (c.is_ident("async")) c.advance();
  if (c.is_ident("unsafe") || c.is_ident("safe")) c.advance();
  if (c.is_ident("extern")) {
    c.advance();
    if (c.is_literal()) c.advance();
  }
  return c.is_ident("fn");
}

// A missing token gives false, so callers can pass the result of peek() directly.
bool is_plain_ident_token(const Token* t, Edition edition) {
  return t && t->is_ident() && !is_reserved(*t, edition) && !t->is_ident("_");
}

}  // namespace

// Guesses from a few tokens whether an item begins, without consuming or reporting anything. Keep
// it in step with the dispatch in parse_item(). Macro calls other than `macro_rules!` with a name
// answer false, and attributes are not skipped here.
bool Parser::at_item_start(const Cursor& c0) const {
  Cursor c = c0;
  if (c.is_ident("pub")) return true;
  if (c.is_ident("default")) {
    const Token* t = c.peek(1);
    // `default` can be a plain variable name, so it is passed over only when a word that it may
    // qualify comes next.
    if (t && t->is_ident() &&
        (t->is_ident("fn") || t->is_ident("unsafe") || t->is_ident("async") ||
         t->is_ident("const") || t->is_ident("type") || t->is_ident("impl") ||
         t->is_ident("extern"))) {
      c.advance();
    }
  }
  if (at_fn_start_from(c)) return true;
  const Token* t = c.peek();
  // Raw identifiers such as `r#struct` are names, never item keywords.
  if (!t || !t->is_ident() || t->raw) return false;
  std::string_view w = t->text;
  const Token* n = c.peek(1);
  if (w == "struct" || w == "enum" || w == "trait" || w == "impl" ||
      w == "mod" || w == "use" || w == "type") {
    return true;
  }
  if (w == "extern") return true;  // `extern crate`, `extern {}`, fn above
  // `const _` counts because `_` is an identifier token, and `const move` is refused because it
  // begins a closure.
  if (w == "const") {
    // `const {}` is a block expression.
    return n && (n->is_ident() && !n->is_ident("move"));
  }
  if (w == "static") {
    // `static ||` and `static move ||` are closures.
    return n && n->is_ident() && !n->is_ident("move");
  }
  // `unsafe {` opens a block expression, so the next word has to name an item kind.
  if (w == "unsafe") {
    return n && (n->is_ident("impl") || n->is_ident("trait") ||
                 n->is_ident("auto") || n->is_ident("extern") ||
                 n->is_ident("mod") || n->is_ident("static"));
  }
  if (w == "auto") return n && n->is_ident("trait");
  // `union` is no reserved word: `union U` starts an item but `union = 1` does not, hence the
  // check for a name after it.
  if (w == "union") return is_plain_ident_token(n, edition_);
  if (w == "macro") return is_plain_ident_token(n, edition_);
  if (w == "macro_rules") {
    // Index 2 is the token after the `!`; without a name there, this is treated as an ordinary
    // macro call.
    const Token* m = c.peek(2);
    return n && n->is_punct('!') &&
           (is_plain_ident_token(m, edition_) || (m && m->is_ident("try")));
  }
  if (w == "safe") return n && (n->is_ident("static") || n->is_ident("fn"));
  return false;
}

// Item = Attr* Visibility? ItemKind
bool Parser::parse_item() {
  // Modules, traits and impls come back here for their contents, so each level is counted against
  // the nesting limit.
  Nest nest(*this);
  if (!nest.add()) return false;
  // Verbatim is a placeholder. The node must be open before the attributes and visibility so that
  // they become its children, and the chosen method sets the real kind.
  NodeId item = start(NodeKind::Verbatim);
  if (!parse_outer_attrs() || !parse_visibility_opt()) return false;
  if (at_kw("default") && !peek_punct(1, '!') && !peek_punct(1, ':') &&
      peek(1) && peek(1)->is_ident()) {
    bump();
    set_flag(item, kDefault);
  }
  // Functions are tested first because `const`, `unsafe` and `extern` also start other items.
  if (at_fn_start_from(cur_)) return parse_fn(item, false);
  if (at_kw("unsafe")) {
    if (peek_kw(1, "impl")) return parse_impl(item);
    if (peek_kw(1, "trait") || peek_kw(1, "auto")) return parse_trait(item);
    if (peek_kw(1, "extern")) return parse_extern_block(item);
    if (peek_kw(1, "mod")) return parse_module(item);
    if (peek_kw(1, "static")) return parse_static(item);
  }
  if (at_kw("safe") && peek_kw(1, "static")) return parse_static(item);
  // `extern "C" fn` was caught above, so what remains is a crate import or a block.
  if (at_kw("extern")) {
    if (peek_kw(1, "crate")) return parse_extern_crate(item);
    return parse_extern_block(item);
  }
  // Must come before the plain `const` test, which would read `impl` as the constant's name and
  // fail.
  if (at_kw("const") &&
      (peek_kw(1, "impl") || (peek_kw(1, "unsafe") && peek_kw(2, "impl")))) {
    return parse_impl(item);
  }
  if (at_kw("const")) return parse_const(item);
  if (at_kw("static")) return parse_static(item);
  if (at_kw("struct")) return parse_struct(item);
  if (at_kw("enum")) return parse_enum(item);
  // Without a name after it, `union` falls through and can still be the path of a macro call.
  if (at_kw("union") && is_plain_ident_token(peek(1), edition_)) {
    return parse_union(item);
  }
  if (at_kw("trait") || (at_kw("auto") && peek_kw(1, "trait"))) {
    return parse_trait(item);
  }
  if (at_kw("impl")) return parse_impl(item);
  if (at_kw("mod")) return parse_module(item);
  if (at_kw("use")) return parse_use(item);
  if (at_kw("type")) return parse_type_alias(item);
  if (at_kw("macro") && is_plain_ident_token(peek(1), edition_)) {
    return parse_macro_def(item);
  }
  // Tried last so that the keywords above win; contextual words such as `union!` still reach it.
  if (at_simple_path_then_bang(cur_)) return parse_macro_item(item);
  return fail_here("expected item");
}

// ---- Functions

// Fn = ... Signature (Block | `;`)
bool Parser::parse_fn(NodeId item, bool head_only) {
  // The caller has opened the item and read its attributes and visibility. This method finishes it
  // on both the full and the head-only route.
  set_kind(item, head_only ? NodeKind::FnHead : NodeKind::Fn);
  if (!parse_signature()) return false;
  if (head_only) {
    // The head ends where the body's statements begin: after the inner
    // attributes inside the braces, or at the `;` of a bodiless function.
    if (at_block_start()) {
      // A substituted block has an invisible group around its braces, so two groups must be
      // entered to reach the statements.
      if (at_group(Delimiter::None)) enter_group();  // `$b:block`
      enter_group();
      if (!parse_inner_attrs()) return false;
    } else if (!at_punct(';')) {
      return fail_here("expected `{` or `;`");
    }
    finish(item);
    return true;
  }
  if (eat_punct(';')) {
    finish(item);
    return true;
  }
  if (!at_block_start()) return fail_here("expected `{` or `;`");
  if (!parse_block()) return false;
  finish(item);
  return true;
}

// Signature = `const`? `async`? (`unsafe` | `safe`)? Abi? `fn` Name
//             GenericParamList? ParamList RetType? WhereClause?
bool Parser::parse_signature() {
  // Qualifiers have one fixed order, and the flags record those present. The return type precedes
  // the where clause, so swapping those calls would break `fn f<T>() -> T where T: A`.
  NodeId sig = start(NodeKind::Signature);
  if (eat_kw("const")) set_flag(sig, kConst);
  if (at_kw("async")) {
    // rustc reads the qualifier in 2015 too, to refuse it.
    if (!at_least_2018()) {
      return fail_here("`async fn` is not permitted in Rust 2015");
    }
    bump();
    set_flag(sig, kAsync);
  }
  // `unsafe` and `safe` exclude each other; `safe` is consumed without setting a flag.
  if (eat_kw("unsafe"))
    set_flag(sig, kUnsafe);
  else
    eat_kw("safe");
  if (at_kw("extern") && !parse_abi()) return false;
  if (!expect_kw("fn") || !expect_name()) return false;
  if (!parse_generic_param_list_opt() || !parse_param_list()) return false;
  if (!parse_ret_type_opt(true) || !parse_where_clause_opt()) return false;
  finish(sig);
  return true;
}

// Abi = `extern` Literal?
bool Parser::parse_abi() {
  // `extern` alone is valid, and the node then has no Literal child. The caller must have seen
  // `extern`, because it is bumped untested.
  NodeId abi = start(NodeKind::Abi);
  bump();  // `extern`
  if (at_literal()) {
    NodeId lit = start(NodeKind::Literal);
    bump();
    finish(lit);
  }
  finish(abi);
  return true;
}

// ParamList = `(` (SelfParam | Param | Variadic),* `)`
bool Parser::parse_param_list() {
  NodeId list = start(NodeKind::ParamList);
  if (!expect_group(Delimiter::Paren)) return false;
  bool first = true;
  while (!eof()) {
    // A receiver can only be the first parameter, so later ones go straight to parse_param().
    if (first) {
      // Looks through attributes, `mut` or `&`, a lifetime and another `mut` on a copy. For `&'a
      // mut self` it steps over four tokens, the lifetime being two of them, and lands on `self`.
      Cursor c = skip_outer_attrs(cur_);
      bool is_self = false;
      if (c.is_ident("mut"))
        c.advance();
      else if (c.is_punct('&')) {
        c.advance();
        if (at_lifetime(c)) {
          c.advance();
          c.advance();
        }
        if (c.is_ident("mut")) c.advance();
      }
      if (c.is_ident("self") && !c.is_op("::")) {
        // `self::A` is a path in a pattern, so a `::` after `self` means an ordinary parameter.
        Cursor n = c;
        n.advance();
        is_self = !n.is_op("::");
      }
      if (is_self) {
        if (!parse_self_param()) return false;
      } else if (!parse_param()) {
        return false;
      }
    } else if (!parse_param()) {
      return false;
    }
    first = false;
    if (eof()) break;
    // Parameters need a comma between them, and the eof() test above lets the last one do without.
    if (!expect_op(",")) return false;
  }
  if (!leave_group()) return false;
  finish(list);
  return true;
}

// SelfParam = Attr* (`&` Lifetime? `mut`? | `mut`?) `self` (`:` Type)?
bool Parser::parse_self_param() {
  NodeId p = start(NodeKind::SelfParam);
  if (!parse_outer_attrs()) return false;
  if (eat_punct('&')) {
    set_flag(p, kRef);
    if (at_lifetime() && !parse_lifetime()) return false;
  }
  if (eat_kw("mut")) set_flag(p, kMut);
  // parse_param_list() has already checked the shape, so `self` is taken without a test.
  bump_name();  // `self`
  if (eat_punct(':')) {
    if (!parse_type()) return false;
  }
  finish(p);
  return true;
}

// Param = Attr* (Pat `:`)? (Type | `...`)      Variadic when `...`
bool Parser::parse_param() {
  NodeId p = start(NodeKind::Param);
  if (!parse_outer_attrs()) return false;
  // A bare `...` has no pattern, so it is tested before parse_pat_no_top_alt() could reject it.
  if (at_op("...")) {
    set_kind(p, NodeKind::Variadic);
    // The dots are three tokens, so advance_op() is used to pass them together.
    cur_.advance_op("...");
    finish(p);
    return true;
  }
  if (!parse_pat_no_top_alt()) return false;
  if (!expect_op(":")) return false;
  // This is the named form, `args: ...`; the node already holds the pattern when its kind changes.
  if (at_op("...")) {
    set_kind(p, NodeKind::Variadic);
    cur_.advance_op("...");
  } else if (!parse_type()) {
    return false;
  }
  finish(p);
  return true;
}

// RetType = `->` Type
bool Parser::parse_ret_type_opt(bool allow_plus) {
  // No arrow means success without a node. allow_plus is passed on to parse_type(), where it
  // matters for types such as `impl A + B`.
  if (!at_op("->")) return true;
  NodeId r = start(NodeKind::RetType);
  cur_.advance_op("->");
  if (!parse_type(allow_plus)) return false;
  finish(r);
  return true;
}

// ---- Structs, enums, unions

// Struct = `struct` Name GenericParamList?
//          (WhereClause? (`{` Field,* `}` | `;`) | `(` Field,* `)` WhereClause?
//          `;`)
bool Parser::parse_struct(NodeId item) {
  set_kind(item, NodeKind::Struct);
  bump();
  if (!expect_name() || !parse_generic_param_list_opt()) return false;
  // The where clause changes place with the form: `struct S<T>(T) where T: A;` has it after the
  // fields, `struct S<T> where T: A { x: T }` before them.
  if (at_group(Delimiter::Paren)) {
    if (!parse_tuple_fields() || !parse_where_clause_opt()) return false;
    // The tuple form ends in `;`, while the braced form needs none.
    if (!expect_op(";")) return false;
  } else {
    if (!parse_where_clause_opt()) return false;
    if (at_group(Delimiter::Brace)) {
      if (!parse_named_fields()) return false;
    } else if (!eat_punct(';')) {
      return fail_here("expected `where`, `{`, `(` or `;`");
    }
  }
  finish(item);
  return true;
}

// NamedFields = `{` (Attr* Visibility? Name `:` Type),* `}`
bool Parser::parse_named_fields() {
  // The caller must be at a brace group, because it is entered without a test. No list node is
  // made, so the fields sit directly under the struct, union or variant.
  enter_group();
  while (!eof()) {
    NodeId f = start(NodeKind::Field);
    if (!parse_outer_attrs() || !parse_visibility_opt()) return false;
    if (!expect_name() || !expect_op(":") || !parse_type()) return false;
    finish(f);
    // The last field needs no comma, and a trailing one is accepted because the loop tests eof()
    // again.
    if (eof()) break;
    if (!expect_op(",")) return false;
  }
  return leave_group();
}

// TupleFields = `(` (Attr* Visibility? Type),* `)`
bool Parser::parse_tuple_fields() {
  // Also requires the caller to have seen the parenthesis group. For `(pub (A, B))` it depends on
  // parse_pub() leaving the inner parentheses for parse_type().
  enter_group();
  while (!eof()) {
    NodeId f = start(NodeKind::Field);
    if (!parse_outer_attrs() || !parse_visibility_opt()) return false;
    if (!parse_type()) return false;
    finish(f);
    if (eof()) break;
    if (!expect_op(",")) return false;
  }
  return leave_group();
}

// Enum = `enum` Name GenericParamList? WhereClause? `{` Variant,* `}`
bool Parser::parse_enum(NodeId item) {
  set_kind(item, NodeKind::Enum);
  bump();
  if (!expect_name() || !parse_generic_param_list_opt()) return false;
  if (!parse_where_clause_opt() || !expect_group(Delimiter::Brace)) {
    return false;
  }
  // An enum with no variants is accepted, since the loop body is then never entered.
  while (!eof()) {
    if (!parse_variant()) return false;
    if (eof()) break;
    if (!expect_op(",")) return false;
  }
  if (!leave_group()) return false;
  finish(item);
  return true;
}

// Variant = Attr* Visibility? Name (NamedFields | TupleFields)? (`=` Expr)?
bool Parser::parse_variant() {
  NodeId v = start(NodeKind::Variant);
  if (!parse_outer_attrs() || !parse_visibility_opt()) return false;
  if (!expect_name()) return false;
  if (at_group(Delimiter::Brace)) {
    if (!parse_named_fields()) return false;
  } else if (at_group(Delimiter::Paren)) {
    if (!parse_tuple_fields()) return false;
  }
  // A value may follow any variant form, so `A = 1` and `A(u8) = 1` both get here after the
  // optional fields.
  if (at_punct('=') && !at_op("==") && !at_op("=>")) {
    bump();
    if (!parse_expr()) return false;
  }
  finish(v);
  return true;
}

// Union = `union` Name GenericParamList? WhereClause? NamedFields
bool Parser::parse_union(NodeId item) {
  set_kind(item, NodeKind::Union);
  bump();
  if (!expect_name() || !parse_generic_param_list_opt()) return false;
  if (!parse_where_clause_opt()) return false;
  // parse_named_fields() enters the group blindly, so the brace has to be confirmed first.
  if (!at_group(Delimiter::Brace)) return fail_here("expected curly braces");
  if (!parse_named_fields()) return false;
  finish(item);
  return true;
}

// ---- Traits and impls

// Trait = `unsafe`? `auto`? `trait` Name GenericParamList?
//         (`:` TypeBoundList?)? WhereClause? AssocItems
// TraitAlias = `trait` Name GenericParamList? `=` TypeBoundList? WhereClause?
// `;`
bool Parser::parse_trait(NodeId item) {
  set_kind(item, NodeKind::Trait);
  if (eat_kw("unsafe")) set_flag(item, kUnsafe);
  // `auto` is consumed but sets no flag on the node.
  eat_kw("auto");
  if (!expect_kw("trait") || !expect_name()) return false;
  if (!parse_generic_param_list_opt()) return false;
  // The `=` after the generics is what separates an alias from a trait, so the kind can only be
  // corrected at this point.
  if (at_punct('=') && !at_op("==")) {
    set_kind(item, NodeKind::TraitAlias);
    bump();
    // The bounds may be empty: `trait A = ;`, `trait A = where Self: B;`.
    bool bounds = !at_punct(';') && !at_kw("where");
    if ((bounds && !parse_type_bound_list(true)) || !parse_where_clause_opt()) {
      return false;
    }
    if (!expect_op(";")) return false;
    finish(item);
    return true;
  }
  if (at_punct(':') && !at_op("::")) {
    bump();
    // Bounds may be empty after the colon, as in `trait A: {}`, and the list parser would fail on
    // that.
    if (!at_kw("where") && !at_group(Delimiter::Brace) &&
        !parse_type_bound_list(true)) {
      return false;
    }
  }
  if (!parse_where_clause_opt() || !parse_assoc_items()) return false;
  finish(item);
  return true;
}

// Impl = `const`? `unsafe`? `impl` GenericParamList? `const`? `!`? Type
//        (`for` Type)? WhereClause? AssocItems
bool Parser::parse_impl(NodeId item) {
  set_kind(item, NodeKind::Impl);
  // `const impl Trait for T`, the newer spelling of `impl const Trait`.
  if (eat_kw("const")) set_flag(item, kConst);
  // The flags set here, together with kDefault from parse_item(), are read again below when no
  // `for` follows.
  if (eat_kw("unsafe")) set_flag(item, kUnsafe);
  bump();  // `impl`
  // `impl<` starts generics unless it is a qualified path `impl <T>::X`.
  if (at_punct('<')) {
    const Token* a = peek(1);
    const Token* b = peek(2);
    // `impl<T: A>` has a name followed by `:` and so opens generics. In `impl <T as A>::X` the
    // name is followed by `as`, so the `<` is left for parse_type().
    bool generics = a && (a->is_punct('>') || a->is_punct('\'') ||
                          a->is_punct('#') || a->is_ident("const") ||
                          (a->is_ident() && !reserved(*a) && b &&
                           (b->is_punct(':') || b->is_punct(',') ||
                            b->is_punct('>') || b->is_punct('='))));
    if (generics && !parse_generic_param_list_opt()) return false;
  }
  // The older position of `const` sets the same flag as the leading one.
  if (eat_kw("const")) set_flag(item, kConst);
  // `impl !Trait for T`; but `impl ! {}` implements on the never type.
  if (at_punct('!') && !at_op("!=") && peek(1) &&
      !peek(1)->is_open(Delimiter::Brace) && !peek_kw(1, "where")) {
    bump();
    set_flag(item, kNegative);
  }
  // Saved so that a later error points at the type rather than at the token after it.
  Cursor self_type = cur_;
  if (at_kw("impl")) return fail_here("unexpected `impl` keyword");
  // This first type is the trait when `for` follows and the implementing type otherwise; both are
  // parsed alike.
  if (!parse_type()) return false;
  if (eat_kw("for")) {
    if (!parse_type()) return false;
  } else {
    // Only trait implementations may be negative, default or unsafe.
    const Node& n = tree_.nodes()[item];
    // The first matching flag names the error, so an impl that is both default and unsafe is
    // reported as default. kConst is not part of this test.
    const char* what = (n.flags & kNegative)  ? "negative"
                       : (n.flags & kDefault) ? "default"
                       : (n.flags & kUnsafe)  ? "unsafe"
                                              : nullptr;
    if (what) {
      return fail(
          self_type.error(std::string("inherent impls cannot be ") + what));
    }
  }
  if (!parse_where_clause_opt() || !parse_assoc_items()) return false;
  finish(item);
  return true;
}

// AssocItems = `{` Attr(inner)* Item* `}`
bool Parser::parse_assoc_items() {
  // Shared by traits, impls, extern blocks and inline modules, which is why members go through the
  // full parse_item() and inner attributes are read first.
  NodeId list = start(NodeKind::AssocItems);
  if (!expect_group(Delimiter::Brace)) return false;
  if (!parse_inner_attrs()) return false;
  while (!eof()) {
    if (!parse_item()) return false;
  }
  if (!leave_group()) return false;
  finish(list);
  return true;
}

// ---- Modules and uses

// Module = `unsafe`? `mod` Name (`;` | AssocItems)
bool Parser::parse_module(NodeId item) {
  set_kind(item, NodeKind::Module);
  if (eat_kw("unsafe")) set_flag(item, kUnsafe);
  bump();  // `mod`
  if (!expect_name_or_try()) return false;
  // `mod a;` ends here without an AssocItems child, while `mod a { ... }` gets one.
  if (!eat_punct(';')) {
    if (!at_group(Delimiter::Brace)) return fail_here("expected `{` or `;`");
    if (!parse_assoc_items()) return false;
  }
  finish(item);
  return true;
}

// Use = `use` UseTree `;`
bool Parser::parse_use(NodeId item) {
  set_kind(item, NodeKind::Use);
  bump();
  if (!parse_use_tree() || !expect_op(";")) return false;
  finish(item);
  return true;
}

// UseTree = (Path? `::`)? (`*` | `{` UseTree,* `}`) | Path (`as` (Name | `_`))?
bool Parser::parse_use_tree() {
  // Braced groups contain further use trees, so this method recurses.
  Nest nest(*this);
  if (!nest.add()) return false;
  NodeId tree = start(NodeKind::UseTree);
  bool need_tail = false;
  // `::` is two tokens, so index 2 is the one after it. `::*` and `::{a}` are not leading paths
  // and take the else branch.
  bool leading = at_op("::") && peek(2) && peek(2)->is_ident();
  if (at_ident_any() || leading) {
    NodeId path = start(NodeKind::Path);
    eat_op("::");
    // Path keywords are accepted in any segment, and other reserved words except `try` are refused
    // by expect_name_or_try().
    auto segment = [this] {
      NodeId seg = start(NodeKind::PathSegment);
      bool ok =
          at_kw("self") || at_kw("super") || at_kw("crate") || at_kw("Self")
              ? bump_name()
              : expect_name_or_try();
      finish(seg);
      return ok;
    };
    if (!segment()) return false;
    // The path takes a `::` only if an identifier follows. For `a::b::{c}` it reads `a` and `b`,
    // stops at the second `::`, and that separator then sets need_tail.
    while (at_op("::")) {
      const Token* t = peek(2);
      if (!t || !t->is_ident()) break;
      cur_.advance_op("::");
      if (!segment()) return false;
    }
    finish(path);
    if (eat_op("::")) {
      need_tail = true;
    } else if (eat_kw("as")) {
      // `as _` imports without binding a name; `_` must be tried first because expect_name()
      // refuses it.
      if (!eat_kw("_") && !expect_name()) return false;
    }
  } else {
    // With no path at all, a `*` or a brace group is required, after an optional `::`.
    eat_op("::");
    need_tail = true;
  }
  if (need_tail) {
    // The star gets no node of its own; it is only covered by the enclosing UseTree.
    if (eat_punct('*')) {
    } else if (at_group(Delimiter::Brace)) {
      enter_group();
      // Empty braces and a trailing comma are both accepted.
      while (!eof()) {
        if (!parse_use_tree()) return false;
        if (eof()) break;
        if (!expect_op(",")) return false;
      }
      if (!leave_group()) return false;
    } else {
      return fail_here("expected one of: identifier, `*`, `{`");
    }
  }
  finish(tree);
  return true;
}

// ---- Consts, statics, type aliases

// Const = `const` (Name | `_`) GenericParamList? `:` Type (`=` Expr)?
//         WhereClause? `;`
bool Parser::parse_const(NodeId item) {
  set_kind(item, NodeKind::Const);
  bump();
  // `_` is tried first, since expect_name() does not accept it.
  if (!eat_kw("_") && !expect_name()) return false;
  if (!parse_generic_param_list_opt()) return false;
  if (!expect_op(":") || !parse_type()) return false;
  // The value is optional, which allows declarations such as `const A: T;` inside a trait.
  if (at_punct('=') && !at_op("==")) {
    bump();
    if (!parse_expr()) return false;
  }
  // Here the where clause comes after the value, unlike in a braced struct where it precedes the
  // body.
  if (!parse_where_clause_opt() || !expect_op(";")) return false;
  finish(item);
  return true;
}

// Static = (`unsafe` | `safe`)? `static` `mut`? Name `:` Type (`=` Expr)? `;`
bool Parser::parse_static(NodeId item) {
  set_kind(item, NodeKind::Static);
  if (eat_kw("unsafe")) set_flag(item, kUnsafe);
  eat_kw("safe");
  // `static` is bumped without a test, so the caller must have seen it, directly or after `unsafe`
  // or `safe`.
  bump();  // `static`
  if (eat_kw("mut")) set_flag(item, kMut);
  if (!expect_name() || !expect_op(":") || !parse_type()) return false;
  // The value may be missing, as it is for statics declared in an extern block.
  if (at_punct('=') && !at_op("==")) {
    bump();
    if (!parse_expr()) return false;
  }
  if (!expect_op(";")) return false;
  finish(item);
  return true;
}

// TypeAlias = `type` Name GenericParamList? (`:` TypeBoundList)?
//             WhereClause? (`=` Type)? WhereClause? `;`
bool Parser::parse_type_alias(NodeId item) {
  set_kind(item, NodeKind::TypeAlias);
  bump();
  if (!expect_name() || !parse_generic_param_list_opt()) return false;
  if (at_punct(':') && !at_op("::")) {
    bump();
    // Associated types can have bounds, and these may be empty before `where`, `=` or `;`.
    if (!at_kw("where") && !at_punct(';') && !at_punct('=') &&
        !parse_type_bound_list(true)) {
      return false;
    }
  }
  // The where clause can stand on either side of the `=`. This first call stops at the `=`, and
  // the second below picks up a clause written after the type.
  if (!parse_where_clause_opt()) return false;
  if (at_punct('=') && !at_op("==")) {
    bump();
    if (!parse_type()) return false;
  }
  if (!parse_where_clause_opt() || !expect_op(";")) return false;
  finish(item);
  return true;
}

// ---- Extern

// ExternCrate = `extern` `crate` Name (`as` (Name | `_`))? `;`
bool Parser::parse_extern_crate(NodeId item) {
  set_kind(item, NodeKind::ExternCrate);
  // The two bumps take `extern` and `crate`, which parse_item() has already matched.
  bump();
  bump();
  // `self` is reserved, so expect_name() would refuse the form `extern crate self as a;`.
  if (at_kw("self")) {
    bump_name();
  } else if (!expect_name()) {
    return false;
  }
  if (eat_kw("as")) {
    if (!eat_kw("_") && !expect_name()) return false;
  }
  if (!expect_op(";")) return false;
  finish(item);
  return true;
}

// ExternBlock = `unsafe`? Abi AssocItems
bool Parser::parse_extern_block(NodeId item) {
  set_kind(item, NodeKind::ExternBlock);
  if (eat_kw("unsafe")) set_flag(item, kUnsafe);
  // parse_abi() bumps `extern` untested, so any `unsafe` has to be consumed before it. The block's
  // declarations are ordinary items.
  if (!parse_abi() || !parse_assoc_items()) return false;
  finish(item);
  return true;
}

// ---- Macros

// MacroItem = MacroCall `;`?     the `;` is required unless braces
// MacroCall = SimplePath `!` Name? TokenTrees
bool Parser::parse_macro_item(NodeId item) {
  // Keeps the call's arguments as raw tokens. The MacroCall node ends at the closing delimiter,
  // and a required `;` belongs to the surrounding item.
  set_kind(item, NodeKind::MacroItem);
  NodeId call = start(NodeKind::MacroCall);
  if (!parse_simple_path()) return false;
  if (!at_punct('!')) return fail_here("expected `!`");
  bump();
  // `macro_rules! name { ... }`
  const Node& path = tree_.nodes()[call + 1];
  // The path is the first node started after the call, so it sits at index call + 1. It must span
  // one token, so `a::macro_rules!` does not count.
  bool rules = path.end_token == path.first_token + 1 &&
               ts_[path.first_token].is_ident("macro_rules");
  if (rules && at_ident_any() && !expect_name_or_try()) return false;
  // An invisible group is a group too, but it cannot delimit macro arguments.
  if (!at_any_group() || cur_.token().delimiter == Delimiter::None) {
    return fail_here("expected one of: `(`, `[`, `{`");
  }
  // Must be noted before bump_token_trees() moves the cursor past the group.
  bool brace = at_group(Delimiter::Brace);
  bump_token_trees();
  finish(call);
  // `m!(...)` and `m![...]` need a `;`, while `m! { ... }` is complete without one.
  if (!brace && !expect_op(";")) return false;
  finish(item);
  return true;
}

// MacroDef = `macro` Name TokenTrees? TokenTrees      (`macro` 2.0)
bool Parser::parse_macro_def(NodeId item) {
  set_kind(item, NodeKind::MacroDef);
  bump();
  if (!expect_name()) return false;
  // The parenthesised parameters are optional, so both `macro m($x) { ... }` and `macro m { ... }`
  // are accepted, and both groups stay raw tokens.
  if (at_group(Delimiter::Paren)) bump_token_trees();
  if (!at_group(Delimiter::Brace)) return fail_here("expected curly braces");
  bump_token_trees();
  finish(item);
  return true;
}

}  // namespace ferrow::parsing
