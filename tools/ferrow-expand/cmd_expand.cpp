// `ferrow-expand expand [--raw] [--verbose] FILE`: runs the macro on every
// `#[instrument]`, `#[instrument(...)]` and
// `#[ferrow_instrument::instrument(...)]` attribute of FILE, as rustc would.
//
// The file is lexed in the edition of --edition, else of its crate; the
// macro reads what it is given as it does inside rustc, in any edition. The
// file is lexed, not parsed: attributes are found by scanning its token
// trees at every depth (free functions, methods in impl and trait blocks,
// functions nested in bodies and modules), so a file that does not parse
// still expands. The item an attribute stands on runs from its first outer
// attribute to its body (the first brace group at its level after the
// signature) or its `;`. Like rustc, an expansion's output is scanned again,
// so an attribute that the macro passed through is expanded in turn. The
// arguments of macro invocations and `macro_rules!` bodies are left alone.
//
// Output: the file with each annotated item replaced by its expansion,
// pretty-printed; with `--raw`, each output stream exactly as the macro
// returned it (tokens separated by blanks), one line per attribute, in the
// order rustc would expand them. The errors and warnings that the output
// would make rustc print (its `compile_error!` invocations and its
// deprecated-constant notes) go to standard error as
// `FILE:LINE:COL: error: MESSAGE` / `FILE:LINE:COL: warning: MESSAGE`.
//
// With `--verbose`, standard error also tells the route of each expansion,
// at its attribute: `FILE:LINE:COL: route: NAME: ROUTE; DETAIL`, where the
// detail of the precise route is the async-wrapper detection step that
// declined the function, and that of the speculative route the error that
// stopped the full parse (with its position).
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "instrument/instrument.h"
#include "syntax/lexer.h"
#include "syntax/literal_value.h"
#include "syntax/walk.h"

namespace ferrow::cli {

namespace {

// Nested re-expansion deeper than this stops (the output is kept as the
// macro returned it).
constexpr int kMaxReexpansion = 32;

struct Diag {
  bool error;
  SpanId span;
  std::string message;
};

// One macro call as the tool made it.
struct Expansion {
  SpanId call_site;  // the attribute
  TokenStream output;
  // The route taken; for explaining an expansion.
  ExpandTrace trace;
  // The annotated function's name, for --verbose.
  std::string fn_name;
};

struct Context {
  SourceMap* map;
  std::vector<Expansion> expansions;  // in expansion order
  std::vector<Diag> diags;
};

// The argument tokens of an instrument attribute whose `#` is at `i`, or
// false when the attribute at `i` is something else.
bool instrument_attr(const TokenStream& ts, size_t i, size_t end,
                     size_t& args_begin, size_t& args_end) {
  if (i + 1 >= end || !ts[i].is_punct('#') ||
      !ts[i + 1].is_open(Delimiter::Bracket)) {
    return false;
  }
  size_t p = i + 2;
  size_t close = i + 1 + static_cast<size_t>(ts[i + 1].partner);
  auto op = [&](size_t at) {
    return at + 1 < close && ts[at].is_punct(':') && ts[at].is_joint() &&
           ts[at + 1].is_punct(':');
  };
  if (op(p)) p += 2;
  if (p < close && ts[p].is_ident("ferrow_instrument") && op(p + 1)) p += 3;
  if (p >= close || !ts[p].is_ident("instrument")) return false;
  ++p;
  if (p == close) {
    args_begin = args_end = p;
    return true;
  }
  if (!ts[p].is_open(Delimiter::Paren) || ts.tree_end(p) != close) return false;
  args_begin = p + 1;
  args_end = ts.tree_end(p) - 1;
  return true;
}

// Whether an outer attribute `#[...]` ends just before `i`; its `#` is
// then at `start`.
bool attr_before(const TokenStream& ts, size_t begin, size_t i, size_t& start) {
  if (i < begin + 2 || !ts[i - 1].is_close()) return false;
  size_t open = i - 1 - static_cast<size_t>(-ts[i - 1].partner);
  if (!ts[open].is_open(Delimiter::Bracket) || open == begin ||
      !ts[open - 1].is_punct('#')) {
    return false;
  }
  start = open - 1;
  return true;
}

// One past the item that starts at `i`: its attributes, its signature up to
// the first `;` or brace group at its level (outside generic brackets).
size_t item_end(const TokenStream& ts, size_t i, size_t end) {
  int angle = 0;
  bool signature = false;
  while (i < end) {
    const Token& t = ts[i];
    if (t.is_punct('#') && i + 1 < end &&
        ts[i + 1].is_open(Delimiter::Bracket) && !signature) {
      i = ts.tree_end(i + 1);
      continue;
    }
    signature = true;
    if (t.is_punct('-') && t.is_joint() && i + 1 < end &&
        ts[i + 1].is_punct('>')) {
      i += 2;  // `->`
      continue;
    }
    if (t.is_punct('<')) ++angle;
    if (t.is_punct('>') && angle > 0) --angle;
    if (angle == 0 && (t.is_punct(';') || t.is_open(Delimiter::Brace))) {
      return ts.tree_end(i);
    }
    i = ts.tree_end(i);
  }
  return end;
}

TokenStream expand_all(const TokenStream& in, Context& ctx, int depth);

// The identifier after the item's top-level `fn`, or `?`.
std::string fn_name_in(const TokenStream& item) {
  for (size_t i = 0; i + 1 < item.size(); i = item.tree_end(i)) {
    if (item[i].is_ident("fn") && item[i + 1].is_ident()) {
      return (item[i + 1].raw ? "r#" : "") + std::string(item[i + 1].text);
    }
  }
  return "?";
}

// `FILE:LINE:COL: route: NAME: ROUTE; DETAIL` for one expansion.
void report_route(std::string_view path, const SourceMap& map,
                  const Expansion& e) {
  const auto [line, column] = map.line_col(map.range(e.call_site).first);
  std::string detail;
  const ExpandTrace& t = e.trace;
  if (t.route == ExpandRoute::Precise && !t.async_declined.empty()) {
    detail = "; not an async wrapper: " + t.async_declined;
  } else if ((t.route == ExpandRoute::Speculative ||
              t.route == ExpandRoute::SpeculativeError) &&
             !t.precise_error.messages.empty()) {
    const auto [eline, ecol] =
        map.line_col(map.range(t.precise_error.span()).first);
    detail = "; the full parse failed at " + std::to_string(eline) + ":" +
             std::to_string(ecol) + ": " + t.precise_error.message();
  }
  std::fprintf(stderr, "%.*s:%u:%u: route: %s: %s%s\n",
               static_cast<int>(path.size()), path.data(), line, column,
               e.fn_name.c_str(), route_name(t.route), detail.c_str());
}

// Runs the macro for the attribute at `attr` on the item [start, end) of
// `ts`, and expands what it returns in turn.
TokenStream expand_one(const TokenStream& ts, size_t start, size_t attr,
                       size_t end, size_t args_begin, size_t args_end,
                       Context& ctx, int depth) {
  TokenStream args;
  args.append(ts, args_begin, args_end);
  TokenStream item;
  item.append(ts, start, attr);
  size_t after = ts.tree_end(attr + 1);
  item.append(ts, after, end);

  // The call site is the attribute, `#` to `]`.
  const auto [lo, unused_hi] = ctx.map->range(ts[attr].span);
  const auto [unused_lo, hi] =
      ctx.map->range(ts[ts.tree_end(attr + 1) - 1].span);
  (void)unused_hi;
  (void)unused_lo;
  SpanId call_site = ctx.map->add(lo, hi);

  Expansion e;
  e.call_site = call_site;
  e.output = instrument(args, item, &e.trace);
  e.fn_name = fn_name_in(item);
  for (Token& t : e.output.mutable_tokens()) {
    if (t.span == kCallSite) t.span = call_site;
  }
  TokenStream output = e.output;
  ctx.expansions.push_back(std::move(e));
  if (depth >= kMaxReexpansion) return output;
  return expand_all(output, ctx, depth + 1);
}

// Calls `on_item(start, attr, end, args_begin, args_end)` for every
// instrument attribute of `ts`, at any depth, in order: `attr` is its `#`,
// [start, end) the item it stands on with all its attributes. Scanning goes
// on after the item.
template <class OnItem>
void scan_items(const TokenStream& ts, OnItem on_item) {
  // A linear scan visits every depth; the stacks hold where the contents
  // of each open group begin and end.
  std::vector<size_t> group_begin{0};
  std::vector<size_t> group_end{ts.size()};
  size_t i = 0;
  while (i < ts.size()) {
    while (i >= group_end.back() && group_end.size() > 1) {
      group_begin.pop_back();
      group_end.pop_back();
    }
    const Token& t = ts[i];
    if (t.is_close()) {
      ++i;
      continue;
    }
    size_t args_begin = 0;
    size_t args_end = 0;
    if (instrument_attr(ts, i, group_end.back(), args_begin, args_end)) {
      size_t start = i;
      size_t prev = 0;
      while (attr_before(ts, group_begin.back(), start, prev)) start = prev;
      size_t end = item_end(ts, i, group_end.back());
      on_item(start, i, end, args_begin, args_end);
      i = end;
      continue;
    }
    if (t.is_open()) {
      // Macro arguments and `macro_rules!` bodies are no items yet: what
      // they hold is expanded, if at all, where the macro puts it.
      bool macro_args =
          i >= 2 &&
          ((ts[i - 1].is_punct('!') && ts[i - 2].is_ident()) ||
           (i >= 3 && ts[i - 1].is_ident() && ts[i - 2].is_punct('!') &&
            ts[i - 3].is_ident("macro_rules")));
      if (macro_args) {
        i = ts.tree_end(i);
        continue;
      }
      group_begin.push_back(i + 1);
      group_end.push_back(ts.tree_end(i) - 1);
    }
    ++i;
  }
}

// `in` with every annotated item replaced by its expansion.
TokenStream expand_all(const TokenStream& in, Context& ctx, int depth) {
  Edits edits;
  scan_items(in, [&](size_t start, size_t attr, size_t end, size_t args_begin,
                     size_t args_end) {
    edits.replace(
        start, end,
        expand_one(in, start, attr, end, args_begin, args_end, ctx, depth));
  });
  TokenStream out;
  print_with_edits(in, 0, in.size(), edits, out);
  return out;
}

// The value of a string literal's source text, or false when it is none.
bool string_value(std::string_view lit, std::string& out) {
  std::optional<std::string> value = string_literal_value(lit);
  if (!value) return false;
  out = std::move(*value);
  return true;
}

// The diagnostics that rustc would print for one macro output: each
// `compile_error!` invocation (at its first token) and each deprecation
// note of a warning block (at the `#` of its `#[deprecated(...)]`).
void collect_diags(const TokenStream& out, std::vector<Diag>& diags) {
  for (size_t i = 0; i + 3 < out.size(); ++i) {
    const Token& t = out[i];
    if (t.is_ident("compile_error") && out[i + 1].is_punct('!') &&
        out[i + 2].is_open() && out[i + 3].is_literal()) {
      size_t first = i;
      // `::core::compile_error!` is reported at its leading `::`.
      if (i >= 5 && out[i - 1].is_punct(':') && out[i - 3].is_ident("core") &&
          out[i - 4].is_punct(':') && out[i - 5].is_punct(':')) {
        first = i - 5;
      }
      std::string message;
      if (string_value(out[i + 3].text, message)) {
        diags.push_back({true, out[first].span, std::move(message)});
      }
      continue;
    }
    if (t.is_punct('#') && out[i + 1].is_open(Delimiter::Bracket) &&
        out[i + 2].is_ident("deprecated") &&
        out[i + 3].is_open(Delimiter::Paren)) {
      size_t close = out.tree_end(i + 3) - 1;
      for (size_t k = i + 4; k + 2 < close; ++k) {
        if (out[k].is_ident("note") && out[k + 1].is_punct('=') &&
            out[k + 2].is_literal()) {
          std::string message;
          if (string_value(out[k + 2].text, message)) {
            diags.push_back({false, out[i].span, std::move(message)});
          }
        }
      }
    }
  }
}

// ---- Pretty printing

class Printer {
 public:
  Printer(size_t indent, Edition edition)
      : indent_(indent), edition_(edition) {}

  void print(const TokenStream& ts) {
    // The delimiters of the groups open around the current token.
    std::vector<Delimiter> open;
    for (size_t i = 0; i < ts.size(); ++i) {
      const Token& t = ts[i];
      const Token* next = i + 1 < ts.size() ? &ts[i + 1] : nullptr;
      bool in_braces = open.empty() || open.back() == Delimiter::Brace;
      switch (t.kind) {
        case TokenKind::Open:
          open.push_back(t.delimiter);
          if (t.delimiter == Delimiter::None) break;
          if (t.delimiter == Delimiter::Brace) {
            if (next && next->is_close()) {
              word("{}", space_before(t));
              ++i;
              open.pop_back();
              after_close(ts, i, open);
              break;
            }
            word("{", space_before(t));
            ++indent_;
            newline();
          } else {
            word(t.delimiter == Delimiter::Paren ? "(" : "[", space_before(t));
            glue_next_ = true;
          }
          break;
        case TokenKind::Close:
          open.pop_back();
          if (t.delimiter == Delimiter::None) break;
          if (t.delimiter == Delimiter::Brace) {
            if (indent_ > 0) --indent_;
            newline();
            word("}", true);
          } else {
            word(t.delimiter == Delimiter::Paren ? ")" : "]", false);
          }
          after_close(ts, i, open);
          break;
        case TokenKind::Ident: {
          std::string text = t.raw ? "r#" : "";
          text += t.text;
          word(text, space_before(t));
          break;
        }
        case TokenKind::Literal:
          word(std::string(t.text), space_before(t));
          break;
        case TokenKind::Punct: punct(ts, i, in_braces); break;
      }
      prev_ = &t;
    }
  }

  std::string take() { return std::move(out_); }

 private:
  bool space_before(const Token& t) const {
    if (glue_next_ || prev_ == nullptr) return false;
    if (t.is_open(Delimiter::Paren) || t.is_open(Delimiter::Bracket)) {
      // Calls, macro invocations and indexing: `f(x)`, `m!(x)`, `a[0]`,
      // `f<>()`; but `match (a, b)`.
      if (prev_->is_ident()) {
        return prev_->text != "self" && prev_->text != "Self" &&
               prev_->text != "super" && prev_->text != "crate" &&
               !prev_->raw && is_keyword(prev_->text, edition_);
      }
      return !(prev_->is_close() || prev_->is_punct('!') ||
               prev_->is_punct('#') || closed_generic_);
    }
    return true;
  }

  void punct(const TokenStream& ts, size_t i, bool in_braces) {
    const Token& t = ts[i];
    const Token* prev = i > 0 ? &ts[i - 1] : nullptr;
    bool continues = prev && prev->is_punct() && prev->is_joint();
    std::string text(1, t.ch);
    bool space = !continues && space_before(t);
    switch (t.ch) {
      case ',':
      case ';':
      case '.':
      case '?': space = false; break;
      case ':':
        // `x: u8`, but `a::b`.
        if (!continues &&
            !(t.is_joint() && i + 1 < ts.size() && ts[i + 1].is_punct(':'))) {
          space = false;
        } else if (!continues && prev && prev->is_ident()) {
          space = false;
        }
        break;
      case '<':
        // Generic arguments: `Vec<u8>`, `f::<T>`.
        if (prev && (prev->is_ident() || (prev->is_punct(':') && continues))) {
          space = false;
          ++generic_;
          glue_after_ = true;
        }
        break;
      case '>':
        if (generic_ > 0 && (!continues || prev->is_punct('<'))) {
          --generic_;
          space = false;
          closed_generic_ = true;
        }
        break;
      case '!':
        // A macro invocation: `name!(...)`.
        if (prev && prev->is_ident() && i + 1 < ts.size() &&
            ts[i + 1].is_open()) {
          space = false;
        }
        break;
      case '\'': glue_after_ = true; break;
      default: break;
    }
    if (continues) space = false;
    bool closed_generic = closed_generic_;
    word(text, space);
    closed_generic_ = closed_generic;
    bool joint_op = t.is_joint() && i + 1 < ts.size() && ts[i + 1].is_punct();
    if (t.ch == '.' || t.ch == '#' || joint_op || (t.ch == ':' && continues) ||
        glue_after_ ||
        (t.ch == '!' && i + 1 < ts.size() && ts[i + 1].is_open() && prev &&
         prev->is_ident())) {
      glue_next_ = true;
    }
    if (t.ch == '&' && !t.is_joint()) glue_next_ = true;
    glue_after_ = false;
    if ((t.ch == ';' || (t.ch == ',' && generic_ == 0)) && in_braces) {
      newline();
    }
  }

  // After a closing delimiter: a new line after a block or an attribute
  // that ends a statement-level construct.
  void after_close(const TokenStream& ts, size_t i,
                   const std::vector<Delimiter>& open) {
    bool in_braces = open.empty() || open.back() == Delimiter::Brace;
    if (!in_braces) return;
    const Token* next = i + 1 < ts.size() ? &ts[i + 1] : nullptr;
    const Token& t = ts[i];
    size_t o = i - static_cast<size_t>(-t.partner);
    if (t.delimiter == Delimiter::Bracket) {
      // `#[...]` and `#![...]` stand on their own line.
      bool attr =
          o > 0 &&
          (ts[o - 1].is_punct('#') ||
           (ts[o - 1].is_punct('!') && o > 1 && ts[o - 2].is_punct('#')));
      if (attr) newline();
      return;
    }
    if (t.delimiter != Delimiter::Brace) return;
    if (next &&
        (next->is_punct(',') || next->is_punct(';') || next->is_punct('.') ||
         next->is_punct('?') || next->is_ident("else") || next->is_close() ||
         next->is_punct(')'))) {
      return;
    }
    newline();
  }

  void word(std::string_view text, bool space) {
    if (at_line_start_) {
      out_.append(indent_ * 4, ' ');
      at_line_start_ = false;
    } else if (space) {
      out_ += ' ';
    }
    out_ += text;
    glue_next_ = false;
    closed_generic_ = false;
  }

  void newline() {
    if (!at_line_start_) out_ += '\n';
    at_line_start_ = true;
    glue_next_ = false;
  }

  std::string out_;
  size_t indent_;
  Edition edition_;
  bool at_line_start_ = false;
  bool glue_next_ = false;
  bool glue_after_ = false;
  int generic_ = 0;
  // The last word closed generic brackets: `f<T>(`.
  bool closed_generic_ = false;
  const Token* prev_ = nullptr;
};

std::string pretty(const TokenStream& ts, size_t indent, Edition edition) {
  Printer printer(indent, edition);
  printer.print(ts);
  std::string out = printer.take();
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
    out.pop_back();
  }
  return out;
}

void report(std::string_view path, const SourceMap& map, const Diag& d) {
  const auto [lo, hi] = map.range(d.span);
  (void)hi;
  const auto [line, column] = map.line_col(lo);
  std::fprintf(stderr, "%.*s:%u:%u: %s: %s\n", static_cast<int>(path.size()),
               path.data(), line, column, d.error ? "error" : "warning",
               d.message.c_str());
}

}  // namespace

int run_expand(const std::vector<std::string_view>& arguments) {
  std::vector<std::string_view> args = arguments;
  std::optional<Edition> given;
  if (!take_edition(args, given)) return usage_error(command_named("expand"));
  bool raw = false;
  bool verbose = false;
  std::string_view path;
  for (std::string_view a : args) {
    if (a == "--raw") {
      raw = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else if (path.empty()) {
      path = a;
    } else {
      return usage_error(command_named("expand"));
    }
  }
  if (path.empty()) return usage_error(command_named("expand"));
  std::string text;
  LexOptions options;
  if (!read_file(path, text) || !edition_for(path, given, options.edition)) {
    return 1;
  }
  const Edition edition = options.edition;

  TokenStream tokens;
  SourceMap map(text);
  if (auto error = lex(text, tokens, &map, options)) {
    report_error(path, text, error->offset, error->message);
    return 1;
  }

  Context ctx;
  ctx.map = &map;
  std::string result;
  // Top level: the file's own text between the annotated items, so that
  // comments and layout outside them stay as written.
  size_t copied = 0;  // byte offset of the text not yet written
  scan_items(tokens, [&](size_t start, size_t attr, size_t end,
                         size_t args_begin, size_t args_end) {
    TokenStream expanded =
        expand_one(tokens, start, attr, end, args_begin, args_end, ctx, 0);
    uint32_t lo = map.range(tokens[start].span).first;
    uint32_t hi = map.range(tokens[end - 1].span).second;
    // Indent as the item's first line is indented.
    size_t line_start = lo == 0 ? std::string::npos : text.rfind('\n', lo - 1);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    size_t indent = (lo - line_start) / 4;
    result.append(text, copied, lo - copied);
    // The first line already stands at the item's column.
    std::string body = pretty(expanded, indent, edition);
    size_t skip = body.find_first_not_of(' ');
    if (skip != std::string::npos) result.append(body, skip, std::string::npos);
    copied = hi;
  });
  result.append(text, copied, std::string::npos);

  for (const Expansion& e : ctx.expansions) {
    collect_diags(e.output, ctx.diags);
  }

  std::string out;
  if (raw) {
    for (const Expansion& e : ctx.expansions) {
      out += to_text(e.output);
      out += '\n';
    }
  } else {
    out = std::move(result);
  }
  if (verbose) {
    for (const Expansion& e : ctx.expansions) report_route(path, map, e);
  }
  bool failed = false;
  for (const Diag& d : ctx.diags) {
    report(path, map, d);
    failed = failed || d.error;
  }
  if (!write_stdout(out)) {
    std::fprintf(stderr, "ferrow-expand: error: cannot write output\n");
    return 1;
  }
  return failed ? 1 : 0;
}

}  // namespace ferrow::cli
