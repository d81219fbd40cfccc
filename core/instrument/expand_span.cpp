// The span expression: one `ferrow::span!` invocation naming the target, the
// optional parent, the level, the name, one field per recorded parameter and
// the custom fields, whose values are first rewritten to refer to what the
// generated code holds.
#include <string>
#include <utility>
#include <vector>

#include "instrument/expand.h"
#include "syntax/parser.h"
#include "syntax/quote.h"
#include "syntax/walk.h"

namespace ferrow {

namespace {

// Identifiers are equal when they print alike: same text, both raw or both
// plain.
bool same_ident(const Ident& a, const Ident& b) {
  return a.raw == b.raw && a.text == b.text;
}
bool same_ident(const Token& a, const Ident& b) {
  return a.is_ident() && a.raw == b.raw && a.text == b.text;
}

void push_ident(TokenStream& out, const Ident& id) {
  out.push_ident(out.intern(id.text), id.span, id.raw);
}

// Rewrites the value expression of a custom field: parameter names take the
// text and span of the variable that holds them, and a type that is exactly
// `Self` becomes the self type.
class IdentAndTypesRenamer : public MutVisitor {
 public:
  // (path text, type path tokens): empty, or ("Self", self type).
  std::vector<std::pair<std::string, TokenStream>> type_replacements;
  // (user_name, real_name) of every parameter entry, in list order.
  std::vector<std::pair<Ident, Ident>> ident_renames;

  void visit_ident(NodeRef name, Edits& edits) override {
    const Token& t = name.first();
    if (!t.is_ident()) return;
    Ident current = Ident::from_token(t);
    bool renamed = false;
    for (const auto& [from, to] : ident_renames) {
      if (same_ident(current, from)) {
        current = to;
        renamed = true;
      }
    }
    if (!renamed) return;
    TokenStream replacement;
    push_ident(replacement, current);
    edits.replace(name, std::move(replacement));
  }

  // Never descends: a `Self` nested in another type stays, and so does every
  // identifier inside a type.
  void visit_type(NodeRef type, Edits& edits) override {
    if (!type.is(NodeKind::PathType)) return;
    NodeRef path = type.child(NodeKind::Path);
    if (!path) return;
    std::string text = path_to_string(path);
    for (const auto& [from, to] : type_replacements) {
      if (text == from) {
        edits.replace(type, to);
        return;
      }
    }
  }
};

// Walks one value expression and stores the rewritten tokens back. A value
// that does not parse as an expression is left as written; the compiler
// reports it where it stands.
void rewrite_value(IdentAndTypesRenamer& renamer, TokenStream& value) {
  Result<SyntaxTree> tree = parse_expr(value);
  if (!tree.ok()) return;
  Edits edits;
  renamer.walk(tree->root(), edits);
  if (edits.empty()) return;
  TokenStream rewritten;
  rewritten.adopt_storage(value);
  for (const Edit& e : edits.list()) rewritten.adopt_storage(e.replacement);
  print_with_edits(value, 0, value.size(), edits, rewritten);
  value = std::move(rewritten);
}

// The first and last identifiers of a dotted field name.
const Token* first_ident(const TokenStream& name) {
  for (const Token& t : name.tokens()) {
    if (t.is_ident()) return &t;
  }
  return nullptr;
}
const Token* last_ident(const TokenStream& name) {
  for (size_t i = name.size(); i > 0; --i) {
    if (name[i - 1].is_ident()) return &name[i - 1];
  }
  return nullptr;
}

// Whether a custom field takes the place of the parameter shown as `user`:
// its name's first and last segments read alike and name the parameter
// (`x`, `x.y.x`; not `x.len`).
bool displaced_by_field(const Fields& fields, const Ident& user) {
  for (const Field& f : fields.field_list) {
    const Token* first = first_ident(f.name);
    const Token* last = last_ident(f.name);
    if (first == nullptr || last == nullptr) continue;
    if (first->raw == last->raw && first->text == last->text &&
        same_ident(*first, user)) {
      return true;
    }
  }
  return false;
}

bool in_skips(const InstrumentArgs& args, const Ident& user) {
  for (const Ident& s : args.skips) {
    if (same_ident(s, user)) return true;
  }
  return false;
}

// `compile_error!("attempting to skip non-existent parameter")`, all four
// token trees at the span of the name as written in skip(...).
TokenStream skip_error(SpanId span) {
  TokenStream out;
  out.push_ident("compile_error", span);
  out.push_punct('!', Spacing::Alone, span);
  size_t open = out.open_group(Delimiter::Paren, span);
  out.push_string_literal("attempting to skip non-existent parameter", span);
  out.close_group(open, span);
  return out;
}

}  // namespace

TokenStream gen_span(NodeRef params, const TokenStream* self_type,
                     InstrumentArgs& args, const Level& level,
                     const TokenStream& span_name) {
  std::vector<ParamName> names = param_name_list(params, self_type);

  for (const Ident& skip : args.skips) {
    bool found = false;
    for (const ParamName& p : names) {
      if (same_ident(p.user_name, skip)) {
        found = true;
        break;
      }
    }
    if (!found) return skip_error(skip.span);
  }

  TokenStream target = args.target_tokens();

  TokenStream parent;
  if (args.parent) {
    static const Template kParent("parent: #parent,");
    kParent.emit(parent, kCallSite, {{"parent", *args.parent}});
  }

  static const Template kValueField("#user = #real,");
  static const Template kDebugField("#user = ferrow::field::debug(& #real),");
  TokenStream param_fields;
  for (const ParamName& p : names) {
    if (args.skip_all || in_skips(args, p.user_name)) continue;
    if (args.fields && displaced_by_field(*args.fields, p.user_name)) continue;
    TokenStream user;
    push_ident(user, p.user_name);
    TokenStream real;
    push_ident(real, p.real_name);
    const Template& t =
        p.record_type == RecordType::Value ? kValueField : kDebugField;
    t.emit(param_fields, kCallSite, {{"user", user}, {"real", real}});
  }

  TokenStream custom_fields;
  if (args.fields) {
    IdentAndTypesRenamer renamer;
    if (self_type != nullptr) {
      renamer.type_replacements.emplace_back("Self", *self_type);
    }
    for (const ParamName& p : names) {
      renamer.ident_renames.emplace_back(p.user_name, p.real_name);
    }
    for (Field& f : args.fields->field_list) {
      if (f.value) rewrite_value(renamer, *f.value);
    }
    args.fields->print(custom_fields);
  }

  TokenStream level_tokens;
  level.print(level_tokens);

  static const Template kSpan(
      "ferrow::span!(target: #target, #parent #level, #span_name, "
      "#param_fields #custom_fields)");
  TokenStream out;
  kSpan.emit(out, kCallSite,
             {{"target", target},
              {"parent", parent},
              {"level", level_tokens},
              {"span_name", span_name},
              {"param_fields", param_fields},
              {"custom_fields", custom_fields}});
  return out;
}

}  // namespace ferrow
