// The lexer's main loop: whitespace and comments, identifiers and
// lifetimes, punctuation spacing, doc comments, and group matching. The
// literal forms live in lex_literal.cpp.
#include "syntax/lexer.h"

#include <array>
#include <cstring>

#include "syntax/algorithms.h"
#include "syntax/lex_literal.h"
#include "syntax/shared.h"
#include "syntax/unicode.h"

namespace ferrow {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// The names that cannot follow `r#`, as an identifier or a lifetime.
bool can_be_raw(std::string_view word) {
  return word != "_" && word != "crate" && word != "self" && word != "Self" &&
         word != "super";
}

bool is_ascii_whitespace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string describe_char(char32_t c) {
  std::string out;
  if (c >= 0x21 && c < 0x7F) {
    out += static_cast<char>(c);
  } else {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (char32_t v = c; v != 0 || hex.empty(); v >>= 4) {
      hex.insert(hex.begin(), kHex[v & 0xF]);
    }
    out = "\\u{";
    out += hex;
    out += '}';
  }
  return out;
}

// Appends `c` the way `char::escape_debug` writes it; rustc renders doc
// comment text into a string literal this way.
void append_escape_debug(char32_t c, std::string& out) {
  switch (c) {
    case '\0': out += "\\0"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\\': out += "\\\\"; return;
    case '\'': out += "\\'"; return;
    case '"': out += "\\\""; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7F || needs_unicode_escape(c)) {
    out += describe_char(c);
    return;
  }
  append_utf8(c, out);
}

// Maps offsets in the CRLF-normalized text back to the original text:
// `removed` holds, in increasing order, the normalized offsets at which a
// carriage return was dropped (the offset of the line feed that followed
// it).
struct OffsetMap {
  std::vector<uint32_t> removed;

  // The original offset of the character at `normalized`: a line feed
  // moves past its dropped carriage return.
  uint32_t start(size_t normalized) const {
    return shift(normalized,
                 first_greater(removed.begin(), removed.end(), normalized));
  }
  // The original offset for a range ending (exclusively) at `normalized`:
  // a range ending before a line feed ends before its carriage return.
  uint32_t end(size_t normalized) const {
    return shift(normalized,
                 first_not_less(removed.begin(), removed.end(), normalized));
  }

 private:
  uint32_t shift(size_t normalized,
                 std::vector<uint32_t>::const_iterator dropped_before) const {
    return static_cast<uint32_t>(normalized +
                                 (dropped_before - removed.begin()));
  }
};

// The byte length of a shebang line at the start of `text`, or 0. As in
// rustc, `#!` followed (after whitespace and ordinary comments) by `[`
// starts an inner attribute instead.
size_t shebang_length(std::string_view text) {
  if (text.substr(0, 2) != "#!") return 0;
  size_t pos = 2;
  while (pos < text.size()) {
    const DecodedChar c = char_at(text, pos);
    if (is_rust_whitespace(c.value)) {
      pos += c.length;
      continue;
    }
    if (text.compare(pos, 2, "//") == 0) {
      const char third = pos + 2 < text.size() ? text[pos + 2] : '\0';
      const char fourth = pos + 3 < text.size() ? text[pos + 3] : '\0';
      if (third == '!' || (third == '/' && fourth != '/')) break;
      pos = smaller(text.find('\n', pos), text.size());
      continue;
    }
    if (text.compare(pos, 2, "/*") == 0) {
      const char third = pos + 2 < text.size() ? text[pos + 2] : '\0';
      const char fourth = pos + 3 < text.size() ? text[pos + 3] : '\0';
      if (third == '!' || (third == '*' && fourth != '*' && fourth != '/')) {
        break;
      }
      size_t depth = 1;
      pos += 2;
      while (pos < text.size() && depth > 0) {
        if (text.compare(pos, 2, "/*") == 0) {
          ++depth;
          pos += 2;
        } else if (text.compare(pos, 2, "*/") == 0) {
          --depth;
          pos += 2;
        } else {
          ++pos;
        }
      }
      continue;
    }
    break;
  }
  if (pos < text.size() && text[pos] == '[') return 0;
  return smaller(text.find('\n'), text.size());
}

class Lexer {
 public:
  Lexer(std::string_view text, const OffsetMap& offsets, TokenStream& out,
        SourceMap* map, Edition edition)
      : text_(text),
        offsets_(offsets),
        tokens_(out.mutable_tokens()),
        map_(map),
        edition_(edition) {}

  bool run(size_t pos);

  // Doc comment literals are built while lexing; their tokens are pointed
  // at the final buffer once it stops growing.
  struct PendingText {
    size_t token;
    size_t offset;
    size_t length;
  };
  std::string& doc_text() { return doc_text_; }
  // The error after run() returned false.
  LexError& error() { return error_; }
  const std::vector<PendingText>& pending() const { return pending_; }

 private:
  char at(size_t pos) const { return pos < text_.size() ? text_[pos] : '\0'; }

  // Records the error at `pos` (the message is the pieces joined) and
  // returns false. The lexer's functions return whether they succeeded;
  // the one error is kept here rather than returned by value through every
  // call.
  bool fail(size_t pos, std::string_view a, std::string_view b = {},
            std::string_view c = {}) {
    error_.message.clear();
    error_.message.reserve(a.size() + b.size() + c.size());
    error_.message += a;
    error_.message += b;
    error_.message += c;
    error_.offset = offsets_.start(pos);
    return false;
  }
  // A scan of lex_literal.h failed and wrote its message and offset (in the
  // normalized text) into error_: maps the offset back and returns false.
  bool scan_failed() {
    error_.offset = offsets_.start(error_.offset);
    return false;
  }

  SpanId span(size_t lo, size_t hi) {
    if (map_ == nullptr) return kCallSite;
    return map_->add(offsets_.start(lo), offsets_.end(hi));
  }

  // Tokens are built in place: this is the lexer's innermost loop.
  Token& emit(TokenKind kind, SpanId span) {
    Token& t = tokens_.emplace_back();
    t.kind = kind;
    t.span = span;
    return t;
  }
  void emit_punct(char c, Spacing spacing, SpanId span) {
    Token& t = emit(TokenKind::Punct, span);
    t.ch = c;
    t.spacing = spacing;
  }

  // Every token but a punctuation character ends a run of joint
  // punctuation.
  void push_ident(size_t lo, size_t hi, size_t name_lo, bool raw) {
    Token& t = emit(TokenKind::Ident, span(lo, hi));
    t.text = text_.substr(name_lo, hi - name_lo);
    t.raw = raw;
    last_punct_ = kNone;
  }
  void push_literal(size_t lo, size_t hi) {
    emit(TokenKind::Literal, span(lo, hi)).text = text_.substr(lo, hi - lo);
    last_punct_ = kNone;
  }
  // A punctuation character is joint exactly when another one follows it
  // with nothing in between; `'` of a lifetime does not count, as rustc
  // lexes the lifetime as one token.
  void push_punct(size_t pos) {
    if (last_punct_ != kNone && last_punct_end_ == pos) {
      tokens_[last_punct_].spacing = Spacing::Joint;
    }
    emit_punct(text_[pos], Spacing::Alone, span(pos, pos + 1));
    last_punct_ = tokens_.size() - 1;
    last_punct_end_ = pos + 1;
  }

  bool lex_ident_or_prefix(size_t start, size_t& pos);
  bool reject_guarded(size_t start);
  bool lex_lifetime_or_char(size_t start, size_t& pos);
  bool lex_line_comment(size_t start, size_t& pos);
  bool lex_block_comment(size_t start, size_t& pos);
  bool push_doc(size_t lo, size_t hi, size_t content_lo, size_t content_hi,
                bool inner);
  void open_group(size_t pos, Delimiter d);
  bool close_group(size_t pos, Delimiter d);
  // The start of the line holding `pos` and the blanks it begins with.
  // Calls come in increasing `pos` order, so finding line starts scans the
  // text once in all, and a line's blanks are counted once.
  struct LineIndent {
    size_t line_start;
    size_t blanks;
  };
  LineIndent line_indent(size_t pos);

  std::string_view text_;
  const OffsetMap& offsets_;
  std::vector<Token>& tokens_;
  SourceMap* map_;
  const Edition edition_;

  // The last token, when it is a punctuation character, and where it ends.
  size_t last_punct_ = kNone;
  size_t last_punct_end_ = 0;

  // Open groups: the index of the Open token and the offset of its
  // delimiter.
  struct OpenGroup {
    size_t token;
    size_t offset;
    size_t indent;  // of the line of a `{`
  };
  std::vector<OpenGroup> open_;
  // line_indent's progress: the text before `newline_scan_` has been
  // searched for line feeds; the blanks of the line at `indent_line_`.
  size_t newline_scan_ = 0;
  size_t line_start_ = 0;
  size_t indent_line_ = kNone;
  size_t indent_ = 0;
  // The first `}` that begins its line at another indentation than the
  // line of its `{`. When the file ends with a group left open, a `}` is
  // most likely missing just before it (this is rustc's hint too), which is
  // a far better place for the error than the outermost open brace.
  size_t misindented_close_ = kNone;

  std::string doc_text_;
  std::vector<PendingText> pending_;
  LexError error_;
};

bool Lexer::run(size_t pos) {
  const size_t size = text_.size();
  while (pos < size) {
    const size_t start = pos;
    const char c = text_[pos];
    switch (c) {
      // clang-format off
      case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
        // clang-format on
        // Indentation comes in runs.
        do {
          ++pos;
        } while (pos < size && is_ascii_whitespace(text_[pos]));
        continue;
      case '/':
        if (at(pos + 1) == '/') {
          if (!lex_line_comment(start, pos)) return false;
          continue;
        }
        if (at(pos + 1) == '*') {
          if (!lex_block_comment(start, pos)) return false;
          continue;
        }
        push_punct(pos++);
        continue;
      // clang-format off
      case '(': open_group(pos++, Delimiter::Paren); continue;
      case '[': open_group(pos++, Delimiter::Bracket); continue;
      case '{': open_group(pos++, Delimiter::Brace); continue;
      case ')': if (!close_group(pos++, Delimiter::Paren)) return false; continue;
      case ']': if (!close_group(pos++, Delimiter::Bracket)) return false; continue;
      case '}': if (!close_group(pos++, Delimiter::Brace)) return false; continue;
      // clang-format on
      case '\'':
        if (!lex_lifetime_or_char(start, pos)) return false;
        continue;
      case '"': {
        pos = scan_quoted(text_, start, start, QuoteKind::Str, error_);
        if (pos == 0) return scan_failed();
        push_literal(start, pos);
        continue;
      }
      case 'r': {
        const char next = at(pos + 1);
        if (next == '#' && is_ident_start(char_at(text_, pos + 2).value)) {
          const size_t name = pos + 2;
          pos = scan_ident_continue(text_, name + char_at(text_, name).length);
          const std::string_view word = text_.substr(name, pos - name);
          if (!can_be_raw(word)) {
            return fail(start, "`", word, "` cannot be a raw identifier");
          }
          push_ident(start, pos, name, /*raw=*/true);
          continue;
        }
        if (next == '#' || next == '"') {
          pos = scan_raw(text_, start, pos + 1, RawKind::Str, error_);
          if (pos == 0) return scan_failed();
          push_literal(start, pos);
          continue;
        }
        break;
      }
      case 'b':
      case 'c': {
        // C string literals came with edition 2021: before it, `c"x"` is an
        // identifier and a string.
        if (c == 'c' && edition_ < Edition::k2021) break;
        const char next = at(pos + 1);
        if (next == '\'' && c == 'b') {
          pos = scan_quoted(text_, start, pos + 1, QuoteKind::Byte, error_);
        } else if (next == '"') {
          pos = scan_quoted(text_, start, pos + 1,
                            c == 'b' ? QuoteKind::ByteStr : QuoteKind::CStr,
                            error_);
        } else if (next == 'r' && (at(pos + 2) == '"' || at(pos + 2) == '#')) {
          pos = scan_raw(text_, start, pos + 2,
                         c == 'b' ? RawKind::ByteStr : RawKind::CStr, error_);
        } else {
          break;
        }
        if (pos == 0) return scan_failed();
        push_literal(start, pos);
        continue;
      }
      // clang-format off
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        // clang-format on
        pos = scan_number(text_, start, error_);
        if (pos == 0) return scan_failed();
        push_literal(start, pos);
        continue;
      }
      case '#':
        if (edition_ >= Edition::k2024 &&
            (at(pos + 1) == '"' || at(pos + 1) == '#')) {
          return reject_guarded(start);
        }
        push_punct(pos++);
        continue;
      default:
        if (is_operator_char(c)) {
          push_punct(pos++);
          continue;
        }
        break;
    }
    // Identifiers (including those starting with r, b or c), non-ASCII
    // whitespace, and everything else.
    const DecodedChar d = char_at(text_, pos);
    if (is_ident_start(d.value)) {
      pos += d.length;
      if (!lex_ident_or_prefix(start, pos)) return false;
      continue;
    }
    if (d.value >= 0x80 && is_rust_whitespace(d.value)) {
      pos += d.length;
      continue;
    }
    return fail(start, "unknown start of token: ", describe_char(d.value));
  }
  if (!open_.empty() && misindented_close_ != kNone) {
    return fail(misindented_close_,
                "this file contains an unclosed delimiter; this `}` is "
                "indented unlike the `{` it closes, so one may be missing "
                "before it");
  }
  if (!open_.empty()) {
    return fail(open_.back().offset,
                "this file contains an unclosed delimiter");
  }
  return true;
}

bool Lexer::lex_ident_or_prefix(size_t start, size_t& pos) {
  pos = scan_ident_continue(text_, pos);
  // Since the 2021 edition an identifier directly followed by `#`, `"` or
  // `'` is a reserved prefix (the known ones, like `r` and `b`, were taken
  // above). Before, the identifier ends there and the rest lexes on its own.
  const char next = at(pos);
  if ((next == '#' || next == '"' || next == '\'') &&
      edition_ >= Edition::k2021) {
    return fail(start, "prefix `", text_.substr(start, pos - start),
                "` is unknown");
  }
  push_ident(start, pos, start, /*raw=*/false);
  return true;
}

bool Lexer::lex_lifetime_or_char(size_t start, size_t& pos) {
  const DecodedChar first = char_at(text_, pos + 1);
  const size_t second_pos = pos + 1 + first.length;
  const bool can_be_lifetime = first.length != 0 && at(second_pos) != '\'' &&
                               (is_ident_start(first.value) ||
                                (first.value >= '0' && first.value <= '9'));
  if (!can_be_lifetime) {
    pos = scan_quoted(text_, start, start, QuoteKind::Char, error_);
    if (pos == 0) return scan_failed();
    push_literal(start, pos);
    return true;
  }
  // `'r#name`: a raw lifetime, since edition 2021 (before, `'r#a` is the
  // lifetime `'r`, `#` and `a`).
  if (first.value == 'r' && at(second_pos) == '#' &&
      edition_ >= Edition::k2021 &&
      is_ident_start(char_at(text_, second_pos + 1).value)) {
    const size_t name = second_pos + 1;
    pos = scan_ident_continue(text_, name + char_at(text_, name).length);
    const std::string_view word = text_.substr(name, pos - name);
    if (!can_be_raw(word)) {
      return fail(start, "`", word, "` cannot be a raw lifetime");
    }
    emit_punct('\'', Spacing::Joint, span(start, pos));
    push_ident(start, pos, name, /*raw=*/true);
    return true;
  }
  const bool starts_with_number = first.value >= '0' && first.value <= '9';
  const size_t name = pos + 1;
  pos = scan_ident_continue(text_, name + first.length);
  if (at(pos) == '\'') {
    // A quote after the name: a character literal of several characters,
    // which the check rejects.
    if (!check_char_body(text_, name, pos, QuoteKind::Char, error_)) {
      return scan_failed();
    }
    push_literal(start, ++pos);
    return true;
  }
  if (at(pos) == '#' && !starts_with_number && edition_ >= Edition::k2021) {
    return fail(start, "prefix `", text_.substr(start, pos - start),
                "` is unknown");
  }
  if (starts_with_number) {
    return fail(start, "lifetimes cannot start with a number");
  }
  // rustc hands a lifetime to a macro as a joint `'` and an identifier.
  // The lifetime is one token to rustc, so it never makes the punctuation
  // before it joint.
  emit_punct('\'', Spacing::Joint, span(start, pos));
  push_ident(start, pos, name, /*raw=*/false);
  return true;
}

// Edition 2024 reserves guarded strings, `#"x"#` with any number of `#`,
// and runs of two or more `#` for future syntax. As in rustc, a string in
// there that never ends is reported as unterminated instead.
bool Lexer::reject_guarded(size_t start) {
  size_t quote = start;
  while (at(quote) == '#') ++quote;
  if (at(quote) != '"') {
    return fail(start,
                "reserved multi-hash token is forbidden: `##` is reserved "
                "since edition 2024");
  }
  for (size_t i = quote + 1; i < text_.size(); ++i) {
    if (text_[i] == '\\') {
      ++i;
    } else if (text_[i] == '"') {
      return fail(start,
                  "invalid string literal: `#\"` is reserved since edition "
                  "2024");
    }
  }
  return fail(quote, "unterminated double quote string");
}

bool Lexer::lex_line_comment(size_t start, size_t& pos) {
  const size_t end = smaller(text_.find('\n', start), text_.size());
  pos = end;
  // `///` and `//!` are doc comments; `////` is not.
  const char third = at(start + 2);
  const bool inner = third == '!';
  const bool outer = third == '/' && at(start + 3) != '/';
  if (!inner && !outer) return true;
  return push_doc(start, end, start + 3, end, inner);
}

bool Lexer::lex_block_comment(size_t start, size_t& pos) {
  // `/**` and `/*!` start doc comments; `/***` and `/**/` do not.
  const char third = at(start + 2);
  const char fourth = at(start + 3);
  const bool inner = third == '!';
  const bool outer = third == '*' && fourth != '*' && fourth != '/';
  size_t depth = 1;
  size_t i = start + 2;
  while (depth > 0) {
    i = text_.find_first_of("/*", i);
    if (i == std::string_view::npos || i + 1 >= text_.size()) {
      return fail(start, inner || outer ? "unterminated block doc-comment"
                                        : "unterminated block comment");
    }
    if (text_[i] == '/' && text_[i + 1] == '*') {
      ++depth;
      i += 2;
    } else if (text_[i] == '*' && text_[i + 1] == '/') {
      --depth;
      i += 2;
    } else {
      ++i;
    }
  }
  pos = i;
  if (!inner && !outer) return true;
  return push_doc(start, i, start + 3, i - 2, inner);
}

// rustc hands a doc comment to a macro as `#[doc = "..."]` (`#![...]` for
// an inner one), all tokens alone, the text escaped by `escape_debug`.
bool Lexer::push_doc(size_t lo, size_t hi, size_t content_lo, size_t content_hi,
                     bool inner) {
  const std::string_view content =
      text_.substr(content_lo, content_hi - content_lo);
  const size_t offset = doc_text_.size();
  doc_text_ += '"';
  for (size_t i = 0; i < content.size();) {
    // Runs of printable ASCII other than quotes and backslashes are copied
    // as they are.
    size_t plain = i;
    while (plain < content.size()) {
      const char p = content[plain];
      if (p < 0x20 || p == 0x7F || p == '"' || p == '\'' || p == '\\') break;
      ++plain;
    }
    if (plain != i) {
      doc_text_.append(content.substr(i, plain - i));
      i = plain;
      continue;
    }
    const DecodedChar c = char_at(content, i);
    if (c.value == '\r') {
      return fail(content_lo + i, "bare CR not allowed in doc-comment");
    }
    append_escape_debug(c.value, doc_text_);
    i += c.length;
  }
  doc_text_ += '"';

  const SpanId s = span(lo, hi);
  emit_punct('#', Spacing::Alone, s);
  if (inner) emit_punct('!', Spacing::Alone, s);
  Token& bracket = emit(TokenKind::Open, s);
  bracket.delimiter = Delimiter::Bracket;
  bracket.partner = 4;
  emit(TokenKind::Ident, s).text = "doc";
  emit_punct('=', Spacing::Alone, s);
  pending_.push_back({tokens_.size(), offset, doc_text_.size() - offset});
  emit(TokenKind::Literal, s);
  Token& close = emit(TokenKind::Close, s);
  close.delimiter = Delimiter::Bracket;
  close.partner = -4;
  last_punct_ = kNone;
  return true;
}

Lexer::LineIndent Lexer::line_indent(size_t pos) {
  while (newline_scan_ < pos) {
    const void* found =
        std::memchr(text_.data() + newline_scan_, '\n', pos - newline_scan_);
    if (found == nullptr) {
      newline_scan_ = pos;
      break;
    }
    line_start_ = static_cast<const char*>(found) - text_.data() + 1;
    newline_scan_ = line_start_;
  }
  if (indent_line_ != line_start_) {
    indent_line_ = line_start_;
    size_t end = line_start_;
    while (end < text_.size() && (text_[end] == ' ' || text_[end] == '\t')) {
      ++end;
    }
    indent_ = end - line_start_;
  }
  return {line_start_, indent_};
}

void Lexer::open_group(size_t pos, Delimiter d) {
  const size_t indent = d == Delimiter::Brace ? line_indent(pos).blanks : 0;
  open_.push_back({tokens_.size(), pos, indent});
  emit(TokenKind::Open, kCallSite).delimiter = d;
  last_punct_ = kNone;
}

bool Lexer::close_group(size_t pos, Delimiter d) {
  static constexpr std::array<const char*, 3> kClose = {"`)`", "`}`", "`]`"};
  const char* name = kClose[static_cast<size_t>(d)];
  if (open_.empty()) {
    return fail(pos, "unexpected closing delimiter: ", name);
  }
  const OpenGroup group = open_.back();
  Token& open = tokens_[group.token];
  if (open.delimiter != d) {
    return fail(pos, "mismatched closing delimiter: ", name);
  }
  open_.pop_back();
  if (d == Delimiter::Brace && misindented_close_ == kNone) {
    const LineIndent line = line_indent(pos);
    const bool begins_line = line.line_start + line.blanks == pos;
    if (begins_line && line.blanks != group.indent) misindented_close_ = pos;
  }
  const auto offset = static_cast<int32_t>(tokens_.size() - group.token);
  open.partner = offset;
  if (map_ != nullptr) open.span = span(group.offset, pos + 1);
  Token& close = emit(TokenKind::Close, span(pos, pos + 1));
  close.delimiter = d;
  close.partner = -offset;
  last_punct_ = kNone;
  return true;
}

}  // namespace

std::optional<LexError> lex(std::string_view text, TokenStream& out,
                            SourceMap* map, LexOptions options) {
  const size_t invalid = find_invalid_utf8(text);
  if (invalid != text.size()) {
    return LexError{"invalid UTF-8", static_cast<uint32_t>(invalid)};
  }
  if (text.size() > UINT32_MAX - 1) {
    return LexError{"source text too large", 0};
  }

  // rustc turns CRLF into LF before lexing, so literals and doc comments
  // never see the CR. Offsets are mapped back for spans and errors.
  OffsetMap offsets;
  auto buffer = Shared<std::string>::make();
  if (text.find('\r') == std::string_view::npos) {
    buffer->assign(text);
  } else {
    buffer->reserve(text.size());
    size_t copied = 0;
    for (size_t cr = text.find('\r'); cr != std::string_view::npos;
         cr = text.find('\r', cr + 1)) {
      if (cr + 1 < text.size() && text[cr + 1] == '\n') {
        buffer->append(text.substr(copied, cr - copied));
        offsets.removed.push_back(static_cast<uint32_t>(buffer->size()));
        copied = cr + 1;
      }
    }
    buffer->append(text.substr(copied));
  }
  const std::string_view normalized(*buffer);

  size_t start = 0;
  if (options.file_start) {
    if (normalized.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
    start += shebang_length(normalized.substr(start));
  }

  // Most tokens are a few bytes long; reserving avoids regrowth.
  out.mutable_tokens().reserve(out.size() + normalized.size() / 4);
  Lexer lexer(normalized, offsets, out, map, options.edition);
  if (!lexer.run(start)) return std::move(lexer.error());

  out.keep_alive(buffer);
  if (!lexer.pending().empty()) {
    auto docs = Shared<const std::string>::make(std::move(lexer.doc_text()));
    for (const auto& p : lexer.pending()) {
      out[p.token].text = std::string_view(*docs).substr(p.offset, p.length);
    }
    out.keep_alive(std::move(docs));
  }
  return std::nullopt;
}

std::pair<uint32_t, uint32_t> SourceMap::line_col(uint32_t offset) const {
  const size_t end = smaller<size_t>(offset, text_.size());
  uint32_t line = 1;
  uint32_t column = 1;
  for (size_t i = 0; i < end; ++i) {
    const auto b = static_cast<unsigned char>(text_[i]);
    if (b == '\n') {
      ++line;
      column = 1;
    } else if ((b & 0xC0) != 0x80) {
      // Columns count characters: continuation bytes add nothing.
      ++column;
    }
  }
  return {line, column};
}

}  // namespace ferrow
