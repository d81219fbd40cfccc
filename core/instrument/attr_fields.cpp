// Custom span fields, `fields(user.id = %id, total = 0, ?request, state)`,
// and the string-literal-or-identifier value of `name` and `target`.
#include <string>

#include "instrument/attr_grammar.h"
#include "syntax/lexer.h"

namespace ferrow {

namespace {

// Value prints nothing, so callers need no check of their own before calling this.
void print_kind(FieldKind kind, TokenStream& out) {
  switch (kind) {
    case FieldKind::Debug:
      out.push_punct('?', Spacing::Alone, kCallSite);
      break;
    case FieldKind::Display:
      out.push_punct('%', Spacing::Alone, kCallSite);
      break;
    case FieldKind::Value: break;
  }
}

}  // namespace

// The parser builds the name as identifiers with dots between, so both its ends are identifiers:
// `user.id` is three tokens, giving `user` here and `id` from last_segment. An empty name gives an
// empty view.
std::string_view Field::first_segment() const {
  return name.empty() ? std::string_view() : name[0].text;
}

std::string_view Field::last_segment() const {
  return name.empty() ? std::string_view() : name[name.size() - 1].text;
}

// Prints one of three forms: `id = %x` when there is a value, `state = ferrow::field::Empty` for a
// bare name, and `?request` unchanged for a name with only a sigil.
void Field::print(TokenStream& out) const {
  if (value) {
    out.append(name);
    out.push_punct('=', Spacing::Alone, kCallSite);
    print_kind(kind, out);
    out.append(*value);
  } else if (kind == FieldKind::Value) {
    out.append(name);
    out.push_punct('=', Spacing::Alone, kCallSite);
    out.push_ident("ferrow", kCallSite);
    out.push_op("::", kCallSite);
    out.push_ident("field", kCallSite);
    out.push_op("::", kCallSite);
    out.push_ident("Empty", kCallSite);
  } else {
    print_kind(kind, out);
    out.append(name);
  }
  // Only a comma the user wrote is printed, so the last entry of `a, b` ends without a separator.
  if (comma) out.push_token(*comma);
}

namespace attr {

namespace {

// Reads any identifier, keywords included, into `name`; fails with
// "expected ident".
bool read_any_ident(Cursor& c, TokenStream& name) {
  // On failure neither the cursor nor `name` has changed, so the caller's error is raised at the
  // offending token.
  if (c.eof() || !c.token().is_ident()) return false;
  name.append(c.stream(), c.pos(), c.pos() + 1);
  c.advance();
  return true;
}

}  // namespace

// Field := (`%` | `?`)? Ident (`.` Ident)* (`=` (`%` | `?`)? Expr)?
Result<Field> parse_field(Cursor& c) {
  Field field;
  if (c.is_punct('%')) {
    field.kind = FieldKind::Display;
    c.advance();
  } else if (c.is_punct('?')) {
    field.kind = FieldKind::Debug;
    c.advance();
  }

  if (!read_any_ident(c, field.name)) return c.error("expected ident");
  // Each dot must be followed by an identifier, so `user.` fails and a parsed name never ends in a
  // dot.
  while (c.is_punct('.')) {
    field.name.append(c.stream(), c.pos(), c.pos() + 1);
    c.advance();
    if (!read_any_ident(c, field.name)) return c.error("expected ident");
  }

  // A sigil after the `=` replaces one before the name: `?id = %x` ends up as Display. With none
  // here, the leading one stays in force.
  if (c.is_punct('=')) {
    c.advance();
    if (c.is_punct('%')) {
      field.kind = FieldKind::Display;
      c.advance();
    } else if (c.is_punct('?')) {
      field.kind = FieldKind::Debug;
      c.advance();
    }
    // The expression ends at a top-level comma, which stays unread for the loop in parse_fields.
    Result<TokenStream> value = parse_expression(c);
    if (!value) return std::move(value.error());
    field.value = value.take();
  }
  return field;
}

// Fields := `fields` `(` (Field (`,` Field)* `,`?)? `)`
Result<Fields> parse_fields(Cursor& c) {
  if (auto keyword = kw::parse(c, kw::fields); !keyword) {
    return std::move(keyword.error());
  }
  if (!c.is_group(Delimiter::Paren)) return c.error("expected parentheses");
  Cursor group = c.group_contents();
  c.advance();

  Fields fields;
  // `fields()` gives an empty list, and a trailing comma is accepted because the loop tests for
  // the end again after reading it. In `a,,b` the second comma reaches parse_field, which fails
  // with "expected ident".
  while (!group.eof()) {
    Result<Field> field = parse_field(group);
    if (!field) return std::move(field.error());
    fields.field_list.push_back(field.take());
    if (group.eof()) break;
    if (!group.is_punct(',')) {
      return ParseError::at(group.span(), "expected `,`");
    }
    fields.field_list.back().comma = group.token();
    group.advance();
  }
  return fields;
}

// LitStrOrIdent := string literal | Ident
Result<LitStrOrIdent> parse_lit_str_or_ident(Cursor& c) {
  LitStrOrIdent value;
  if (peek_str_literal(c)) {
    value.kind = LitStrOrIdent::Kind::LitStr;
  } else if (peek_plain_ident(c)) {
    // A raw identifier such as `r#type` is accepted here, so only an unescaped keyword gets the
    // keyword message below.
    value.kind = LitStrOrIdent::Kind::Ident;
  } else if (!c.eof() && c.token().is_ident() && is_keyword(c.token().text)) {
    std::string message = "expected identifier, found keyword `";
    message += c.token().text;
    message += '`';
    return c.error(message);
  } else {
    return c.error("expected identifier");
  }
  value.token.append(c.stream(), c.pos(), c.pos() + 1);
  c.advance();
  return value;
}

}  // namespace attr

}  // namespace ferrow
