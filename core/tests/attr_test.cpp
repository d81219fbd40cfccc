// The attribute-argument grammar: what `#[instrument(...)]` arguments parse
// into, which messages the malformed ones give and where those messages go,
// and how the parsed pieces print into generated code.
#include "instrument/attr.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/lexer.h"

namespace ferrow {
namespace {

// Argument text lexed with a span per token, so that an error's span can be
// mapped back to the place in the text where it points.
class Input {
 public:
  // The source map is built from the member `text_`, not from the argument, so it describes the
  // copy that lives as long as this object. A lexing failure is only recorded here, since a
  // constructor cannot use the ASSERT macros; tests ask lexed() for it.
  explicit Input(std::string_view text)
      : text_(text), map_(std::make_unique<SourceMap>(text_)) {
    LexOptions options;
    options.file_start = false;
    // lex() returns a value when it fails and nothing when it succeeds, hence the negation. The
    // same convention is behind the ASSERT_FALSE around the direct lex() calls further down.
    lexed_ = !lex(text_, tokens_, map_.get(), options).has_value();
  }

  bool lexed() const { return lexed_; }
  const TokenStream& tokens() const { return tokens_; }

  // The text from the start of `span` to the end of the input, which names
  // the place unambiguously; "<call site>" for the call-site span.
  std::string at(SpanId span) const {
    // The call site is no place in the text, so it is answered before the map is asked for a
    // range. For other spans the start of the range is used as an offset into the text: in
    // `skip(a, a)` the second `a` comes back as `a)`.
    if (span == kCallSite) return "<call site>";
    return text_.substr(map_->range(span).first);
  }

 private:
  // Must stay declared before `map_`: members are initialised in declaration order, and `map_` is
  // built from this string.
  std::string text_;
  std::unique_ptr<SourceMap> map_;
  TokenStream tokens_;
  bool lexed_ = false;
};

// Token text without blanks, except one between two words (identifiers and
// literals): `ferrow::Level::INFO`, `a=?b,`, `Some(x.y)`.
std::string compact(const TokenStream& ts) {
  // Gives expected strings a spelling that does not depend on the blanks in the input. The space
  // between two words is needed to keep them apart: `a b` would otherwise read like the single
  // identifier `ab`.
  std::string out;
  bool last_was_word = false;
  for (const Token& t : ts.tokens()) {
    bool word = t.is_ident() || t.is_literal();
    if (word && last_was_word) out += ' ';
    // Updated for punctuation and delimiters too, so that in `a, b` the comma clears the flag and
    // no space is put before `b`.
    last_was_word = word;
    switch (t.kind) {
      case TokenKind::Ident:
        // The token's text leaves out the raw prefix, so it is added back here; without it `r#fn`
        // and `fn` would look alike in the records.
        if (t.raw) out += "r#";
        out += t.text;
        break;
      case TokenKind::Literal: out += t.text; break;
      case TokenKind::Punct: out += t.ch; break;
      case TokenKind::Open:
        // A delimiter that is none of the three visible ones prints as nothing. A literal inside
        // an invisible group therefore reads the same as the bare literal, which lets the
        // macro-fragment test at the end use ordinary expected records.
        out += t.delimiter == Delimiter::Paren     ? "("
               : t.delimiter == Delimiter::Brace   ? "{"
               : t.delimiter == Delimiter::Bracket ? "["
                                                   : "";
        break;
      case TokenKind::Close:
        out += t.delimiter == Delimiter::Paren     ? ")"
               : t.delimiter == Delimiter::Brace   ? "}"
               : t.delimiter == Delimiter::Bracket ? "]"
                                                   : "";
        break;
    }
  }
  return out;
}

// Works for each parsed piece with a `print(TokenStream&)` method, such as levels, fields and
// names. Going through print() means the records check the tokens that would reach generated code,
// not just the parsed values.
template <class T>
std::string printed(const T& value) {
  TokenStream out;
  value.print(out);
  return compact(out);
}

// The prefix states which kind the parser chose, so a record checks the stored kind as well as the
// printed tokens: `name = "span"` gives `lit:"span"` and `name = my_span` gives `ident:my_span`.
std::string dump_lit(const LitStrOrIdent& v) {
  return (v.kind == LitStrOrIdent::Kind::LitStr ? "lit:" : "ident:") +
         printed(v);
}

std::string dump_event(const EventArgs& e) {
  // Indexed by the numeric value of `mode`, so the order here must follow the order of that enum's
  // values. A mode added to the enum needs an entry here, or the lookup would run past the array.
  static const char* const kModes[] = {"Default", "Display", "Debug"};
  // A missing level is shown as `-`, so that `err` with no options reads `err(-,Default)` and
  // cannot be confused with one whose level was given.
  return "(" + (e.level ? printed(*e.level) : std::string("-")) + "," +
         kModes[static_cast<int>(e.mode)] + ")";
}

// The record in one line: only the fields that differ from the default, in
// declaration order, separated by " | ".
std::string dump(const InstrumentArgs& a, const Input& in) {
  // Output order is fixed by this function and not by the input, so `follows_from = [a, b], parent
  // = ...` is still reported with the parent first. Warnings come last, in the order they were
  // collected. `in` must be the input the record was parsed from if there are warnings, because
  // their spans are looked up in it.
  std::vector<std::string> parts;
  if (a.level) parts.push_back("level=" + printed(*a.level));
  if (a.name) parts.push_back("name=" + dump_lit(*a.name));
  if (a.target) parts.push_back("target=" + dump_lit(*a.target));
  if (a.parent) parts.push_back("parent=" + compact(*a.parent));
  if (a.follows_from) {
    parts.push_back("follows_from=" + compact(*a.follows_from));
  }
  // An empty skip list leaves no trace, so `skip()` gives the same record as no argument at all.
  // `fields()` differs: its optional is set even with no fields in it, and it is shown as
  // `fields=`.
  if (!a.skips.empty()) {
    std::string s = "skips=";
    for (size_t i = 0; i < a.skips.size(); ++i) {
      if (i) s += ',';
      s += (a.skips[i].raw ? "r#" : "") + a.skips[i].text;
    }
    parts.push_back(s);
  }
  if (a.skip_all) parts.push_back("skip_all");
  if (a.fields) parts.push_back("fields=" + printed(*a.fields));
  if (a.err_args) parts.push_back("err" + dump_event(*a.err_args));
  if (a.ret_args) parts.push_back("ret" + dump_event(*a.ret_args));
  for (const Diagnostic& w : a.parse_warnings) {
    parts.push_back("warning[" + w.message + "]@" + in.at(w.start));
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += " | ";
    out += parts[i];
  }
  return out;
}

// The look-ahead message of the argument loop: its twelve alternatives.
const std::string kArgsExpected =
    "expected one of: `name`, string literal, `target`, `parent`, "
    "`follows_from`, `level`, `skip`, `skip_all`, `fields`, `err`, `ret`, "
    "`,`";
// Reported when the token after `level =` cannot begin a level at all, such as `-`, a float or a
// parenthesis. The error then sits on that token.
const std::string kLevelExpected =
    "expected one of: string literal, integer literal, identifier";
// Reported when the value is a string or an integer, but not one that names a level. The literal
// has been consumed by then, so the error sits on whatever follows it.
const std::string kUnknownLevel =
    "unknown verbosity level, expected one of \"trace\", \"debug\", "
    "\"info\", \"warn\", or \"error\", or a number 1-5";
// Put before a message when the parser ran out of tokens in the list it was reading. The place is
// then the closing parenthesis of the group, or the call site when the outermost list ended.
const std::string kEnd = "unexpected end of input, ";

// `args` is the text between the parentheses of `#[instrument(...)]`, and `record` is the exact
// line that dump() must give for it.
struct Accepted {
  const char* args;
  std::string record;
};

// Parses each text and compares its whole record, so an unexpected extra field or warning fails a
// case just as a missing one does.
void expect_accepted(const std::vector<Accepted>& cases) {
  for (const Accepted& c : cases) {
    Input in(c.args);
    // ASSERT leaves this helper at once, dropping the remaining cases, while the test that called
    // it carries on. A text that does not lex is a mistake in the table itself, not a parser
    // result.
    ASSERT_TRUE(in.lexed()) << c.args;
    Result<InstrumentArgs> args = parse_instrument_args(in.tokens());
    if (!args) {
      // Reported without leaving the loop, so one broken case does not hide the results of those
      // after it. The `continue` is needed because `*args` holds no record to dump here.
      ADD_FAILURE() << "#[instrument(" << c.args
                    << ")] failed: " << args.error().message() << " at "
                    << in.at(args.error().span());
      continue;
    }
    EXPECT_EQ(dump(*args, in), c.record) << "#[instrument(" << c.args << ")]";
  }
}

// Both the wording and the place are part of what is checked. Since `at` runs to the end of the
// input, a case with more arguments after the error must repeat them, as in `, err` for `target,
// err`.
struct Rejected {
  const char* args;
  std::string message;
  // The input from the error's position on, or "<call site>".
  const char* at;
};

// The counterpart of expect_accepted(). A text that parses after all is shown with its record,
// which tells the reader what the parser made of it.
void expect_rejected(const std::vector<Rejected>& cases) {
  for (const Rejected& c : cases) {
    Input in(c.args);
    ASSERT_TRUE(in.lexed()) << c.args;
    Result<InstrumentArgs> args = parse_instrument_args(in.tokens());
    if (args) {
      ADD_FAILURE() << "#[instrument(" << c.args << ")] was accepted as "
                    << dump(*args, in);
      continue;
    }
    EXPECT_EQ(args.error().message(), c.message)
        << "#[instrument(" << c.args << ")]";
    // `c.at` is a C string, but the left side is a std::string, so the contents are compared and
    // not the pointers.
    EXPECT_EQ(in.at(args.error().span()), c.at)
        << "#[instrument(" << c.args << ")]";
  }
}

// ---- The argument loop

TEST(AttrArgs, ArgumentsInAnyOrderWithOptionalCommas) {
  // Commas are optional and may repeat. A second `err` or `ret` replaces the first as a whole
  // instead of being refused: `ret(Display), ret` ends with the default mode, not with Display. An
  // empty `skip()` does not count as an earlier skip, so `skip(), skip(b)` and `skip(), skip_all`
  // are accepted, while two non-empty lists are rejected in the duplicates test.
  expect_accepted({
      {"", ""},
      {"\"span\"", "name=lit:\"span\""},
      {"name = \"span\"", "name=lit:\"span\""},
      {"name = my_span", "name=ident:my_span"},
      {"name = r#my_span", "name=ident:r#my_span"},
      {"target = \"t\", parent = None", "target=lit:\"t\" | parent=None"},
      {"target = r\"raw\"", "target=lit:r\"raw\""},
      {"parent = a, follows_from = b", "parent=a | follows_from=b"},
      {"follows_from = [a, b], parent = Some(x.y())",
       "parent=Some(x.y()) | follows_from=[a,b]"},
      {"skip(a, b)", "skips=a,b"},
      {"skip(self, a,)", "skips=self,a"},
      {"skip(r#a, a)", "skips=r#a,a"},
      {"skip()", ""},
      {"skip(), skip(b)", "skips=b"},
      {"skip(), skip_all", "skip_all"},
      {"skip_all", "skip_all"},
      {"err, err(Debug)", "err(-,Debug)"},
      {"ret(Display), ret", "ret(-,Default)"},
      {"err ret", "err(-,Default) | ret(-,Default)"},
      {"err(Debug) ret", "err(-,Debug) | ret(-,Default)"},
      {",, err,, ", "err(-,Default)"},
      {"level = \"debug\", name = \"n\", target = \"t\", parent = p, "
       "follows_from = f, skip(a), fields(x), err, ret",
       "level=ferrow::Level::DEBUG | name=lit:\"n\" | target=lit:\"t\" | "
       "parent=p | follows_from=f | skips=a | fields=x=ferrow::field::Empty | "
       "err(-,Default) | ret(-,Default)"},
  });
}

// Unknown input does not fail the parse: each skipped token tree adds one warning, and reading
// goes on behind it. `foo(1, 2), err` therefore gives two warnings, one for `foo` and one for the
// group, and still records `err`. Separating commas are consumed silently, so `Err, r#err` gives
// two warnings and not three.
TEST(AttrArgs, UnrecognizedTokenTreesBecomeWarnings) {
  expect_accepted({
      {"foo", "warning[" + kArgsExpected + "]@foo"},
      // The `=` is skipped on its own; the literal is then the span name.
      {"foo = \"bar\"", "name=lit:\"bar\" | warning[" + kArgsExpected +
                            "]@foo = \"bar\" | warning[" + kArgsExpected +
                            "]@= \"bar\""},
      // A group is skipped whole, placed on its opening delimiter.
      {"foo(1, 2), err", "err(-,Default) | warning[" + kArgsExpected +
                             "]@foo(1, 2), err | warning[" + kArgsExpected +
                             "]@(1, 2), err"},
      // Keywords are case-sensitive and never raw.
      {"Err, r#err", "warning[" + kArgsExpected + "]@Err, r#err | warning[" +
                         kArgsExpected + "]@r#err"},
      {"42", "warning[" + kArgsExpected + "]@42"},
  });
}

// The error sits on the first token of the repeated argument, its keyword, and not on its value. A
// bare string literal is a span name, so it collides with `name = ...` in either order. Mixing
// `skip` and `skip_all` has a message of its own, also in either order.
TEST(AttrArgs, DuplicatesAreRejectedAtTheRepeatedArgument) {
  expect_rejected({
      {"name = \"a\", \"b\"", "expected only a single `name` argument",
       "\"b\""},
      {"\"a\", name = \"b\"", "expected only a single `name` argument",
       "name = \"b\""},
      {"\"a\" \"b\"", "expected only a single `name` argument", "\"b\""},
      {"target = a, target = b", "expected only a single `target` argument",
       "target = b"},
      {"parent = a, parent = b", "expected only a single `parent` argument",
       "parent = b"},
      {"follows_from = a, follows_from = b",
       "expected only a single `follows_from` argument", "follows_from = b"},
      {"level = \"info\", level = \"debug\"",
       "expected only a single `level` argument", "level = \"debug\""},
      // The check comes before the malformed second occurrence is read.
      {"level = 1, level", "expected only a single `level` argument", "level"},
      {"fields(), fields(a)", "expected only a single `fields` argument",
       "fields(a)"},
      {"skip(a), skip(b)", "expected only a single `skip` argument", "skip(b)"},
      {"skip_all, skip_all", "expected only a single `skip_all` argument",
       "skip_all"},
      {"skip(a), skip_all", "expected either `skip` or `skip_all` argument",
       "skip_all"},
      {"skip_all, skip(a)", "expected either `skip` or `skip_all` argument",
       "skip(a)"},
      // `::` is skipped one character at a time, then `target` repeats.
      {"target = my::target", "expected only a single `target` argument",
       "target"},
      // A hard error drops the warnings collected before it.
      {"foo, level = 1, level = 2", "expected only a single `level` argument",
       "level = 2"},
  });
}

// Two similar wordings are kept apart: `expected identifier` comes from names and targets,
// `expected ident` from the entries of a skip list. A repeated skip entry is reported on its later
// occurrence: in `skip(a, b, c, b)` that is the last `b`, so the place reads `b)`.
TEST(AttrArgs, MalformedArguments) {
  expect_rejected({
      // A missing `=` at the end of the list goes to the call site without
      // the end-of-input prefix.
      {"name", "expected `=`", "<call site>"},
      {"name \"x\"", "expected `=`", "\"x\""},
      {"target, err", "expected `=`", ", err"},
      {"name =", kEnd + "expected identifier", "<call site>"},
      {"name = 5", "expected identifier", "5"},
      {"name = _", "expected identifier", "_"},
      {"name = self", "expected identifier, found keyword `self`", "self"},
      {"target = fn, err", "expected identifier, found keyword `fn`",
       "fn, err"},
      {"skip", kEnd + "expected parentheses", "<call site>"},
      {"skip, err", "expected parentheses", ", err"},
      {"skip[a]", "expected parentheses", "[a]"},
      {"skip(a, a)", "tried to skip the same field twice", "a)"},
      {"skip(a, b, c, b)", "tried to skip the same field twice", "b)"},
      {"skip(a b)", "expected `,`", "b)"},
      {"skip(1)", "expected ident", "1)"},
      {"skip(a,, b)", "expected ident", ", b)"},
  });
}

// Where the expression and path grammars report their own wording, only the
// placement is fixed: at the end of a list, the enclosing scope with the
// end-of-input prefix.
TEST(AttrArgs, SubGrammarErrorsAtTheEndOfAList) {
  // No wording is stored, since only its start is checked. `fields(a = )` ends inside a group and
  // points at the `)`; the other inputs run out in the outermost list and point at the call site.
  struct Case {
    const char* args;
    const char* at;
  };
  for (const Case& c : std::vector<Case>{{"parent =", "<call site>"},
                                         {"follows_from = a +", "<call site>"},
                                         {"fields(a = )", ")"},
                                         {"level = Level<", "<call site>"},
                                         {"level = Level::", "<call site>"}}) {
    Input in(c.args);
    Result<InstrumentArgs> args = parse_instrument_args(in.tokens());
    ASSERT_FALSE(args.ok()) << c.args;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test: the result is 0 when the message begins with `kEnd` and npos otherwise.
    EXPECT_EQ(args.error().message().rfind(kEnd, 0), 0u)
        << c.args << ": " << args.error().message();
    EXPECT_EQ(in.at(args.error().span()), c.at) << c.args;
  }
}

// ---- Levels

TEST(AttrLevel, NamedLevelsFromStringsAndIntegers) {
  expect_accepted({
      {"level = \"trace\"", "level=ferrow::Level::TRACE"},
      {"level = \"Debug\"", "level=ferrow::Level::DEBUG"},
      {"level = \"INFO\"", "level=ferrow::Level::INFO"},
      {"level = \"wArN\"", "level=ferrow::Level::WARN"},
      {"level = \"error\"", "level=ferrow::Level::ERROR"},
      {"level = 1", "level=ferrow::Level::TRACE"},
      {"level = 2", "level=ferrow::Level::DEBUG"},
      {"level = 3", "level=ferrow::Level::INFO"},
      {"level = 4", "level=ferrow::Level::WARN"},
      {"level = 5", "level=ferrow::Level::ERROR"},
      // Integers in their own base, without separators or type suffix.
      {"level = 0x3", "level=ferrow::Level::INFO"},
      {"level = 0o4", "level=ferrow::Level::WARN"},
      {"level = 0b101", "level=ferrow::Level::ERROR"},
      {"level = 3u8", "level=ferrow::Level::INFO"},
      {"level = 0_0_2_usize", "level=ferrow::Level::DEBUG"},
      // The string's value counts, not its spelling.
      {"level = \"\\x69nfo\"", "level=ferrow::Level::INFO"},
      {"level = \"\\u{77}a\\u{0072}n\"", "level=ferrow::Level::WARN"},
      {"level = \"de\\\n     bug\"", "level=ferrow::Level::DEBUG"},
      {"level = r\"trace\"", "level=ferrow::Level::TRACE"},
      {"level = r##\"error\"##", "level=ferrow::Level::ERROR"},
      // Paths print as written.
      {"level = Level::WARN", "level=Level::WARN"},
      {"level = ferrow::Level::WARN", "level=ferrow::Level::WARN"},
      {"level = MY_LEVEL", "level=MY_LEVEL"},
  });
}

// The string must match a level name in full: a leading blank, a trailing line break or a longer
// word such as `information` is refused, and nothing is trimmed. The same bad value shows both
// placements: with `err` behind it the error sits on the comma, and at the end of the list it
// takes the `kEnd` prefix and the call site. Paths may not begin with `::`, `crate` or `self`
// here.
TEST(AttrLevel, UnknownAndMalformedValues) {
  expect_rejected({
      // After the literal: on what follows it, or at the end of the list.
      {"level = \"verbose\"", kEnd + kUnknownLevel, "<call site>"},
      {"level = \"verbose\", err", kUnknownLevel, ", err"},
      {"level = \"verbose\" err", kUnknownLevel, "err"},
      {"level = \" info\"", kEnd + kUnknownLevel, "<call site>"},
      {"level = \"information\"", kEnd + kUnknownLevel, "<call site>"},
      {"level = \"info\\n\"", kEnd + kUnknownLevel, "<call site>"},
      {"level = r#\"er\"ror\"#, err", kUnknownLevel, ", err"},
      {"level = 0", kEnd + kUnknownLevel, "<call site>"},
      {"level = 6", kEnd + kUnknownLevel, "<call site>"},
      {"level = 10, err", kUnknownLevel, ", err"},
      // 2^64 + 3 must not wrap around to 3.
      {"level = 18446744073709551619", kEnd + kUnknownLevel, "<call site>"},
      {"level = 0x10000000000000003", kEnd + kUnknownLevel, "<call site>"},
      {"level", "expected `=`", "<call site>"},
      {"level = ", kEnd + kLevelExpected, "<call site>"},
      {"level = -1", kLevelExpected, "-1"},
      {"level = 3.0", kLevelExpected, "3.0"},
      {"level = 3f32", kLevelExpected, "3f32"},
      {"level = b\"info\"", kLevelExpected, "b\"info\""},
      {"level = _", kLevelExpected, "_"},
      {"level = ::ferrow::Level::INFO", kLevelExpected,
       "::ferrow::Level::INFO"},
      {"level = crate::Level::INFO", kLevelExpected, "crate::Level::INFO"},
      {"level = self::Level::INFO", kLevelExpected, "self::Level::INFO"},
      {"level = (3)", kLevelExpected, "(3)"},
  });
}

TEST(AttrLevel, PrintedTokensAndSpans) {
  TokenStream expected;
  LexOptions options;
  options.file_start = false;
  ASSERT_FALSE(lex("ferrow::Level::ERROR", expected, nullptr, options));

  Level error;
  error.kind = Level::Kind::Error;
  TokenStream out;
  // A token already in the stream shows that print() appends. The comparisons below start at index
  // 1 for this reason, and the span 7 differs from that of the generated tokens.
  out.push_ident("before", 7);
  error.print(out);
  ASSERT_EQ(out.size(), 1 + expected.size());
  EXPECT_TRUE(same_tokens(out, 1, out.size(), expected, 0, expected.size()))
      << to_text(out);
  // A named level is generated and has no source text of its own, so each of its tokens must carry
  // the call-site span.
  for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i].span, kCallSite);

  // A path keeps the tokens and spans it was written with.
  Input in("level = Level::WARN");
  Result<InstrumentArgs> args = parse_instrument_args(in.tokens());
  ASSERT_TRUE(args.ok());
  ASSERT_EQ(args->level->kind, Level::Kind::Path);
  TokenStream path;
  args->level->print(path);
  // In `level = Level::WARN` the tokens `level` and `=` have indices 0 and 1, so the path is
  // everything from index 2 on. This has to hold before the loop below can compare the spans
  // pairwise.
  ASSERT_TRUE(
      same_tokens(path, 0, path.size(), in.tokens(), 2, in.tokens().size()));
  for (size_t i = 0; i < path.size(); ++i) {
    EXPECT_EQ(path[i].span, in.tokens()[2 + i].span);
  }

  // With no level given the default is Info; a level that was written, even as a path, is returned
  // unchanged.
  EXPECT_EQ(InstrumentArgs{}.level_or_default().kind, Level::Kind::Info);
  EXPECT_EQ(args->level_or_default().kind, Level::Kind::Path);
}

// ---- err and ret options

TEST(AttrEvents, Options) {
  // `err()` means the same as a bare `err`. Level and mode may come in either order, and a leading
  // comma is passed over, so `err(,Debug)` still sets the mode. A trailing comma is accepted after
  // a level; the next test shows that it is not after a mode.
  expect_accepted({
      {"err", "err(-,Default)"},
      {"err()", "err(-,Default)"},
      {"ret(Display)", "ret(-,Display)"},
      {"ret(Debug)", "ret(-,Debug)"},
      {"err(level = \"warn\")", "err(ferrow::Level::WARN,Default)"},
      {"err(level = \"info\", Debug)", "err(ferrow::Level::INFO,Debug)"},
      {"err(Debug, level = \"info\")", "err(ferrow::Level::INFO,Debug)"},
      {"err(level = 5, Display)", "err(ferrow::Level::ERROR,Display)"},
      {"ret(level = Level::TRACE)", "ret(Level::TRACE,Default)"},
      {"err(level = \"info\",)", "err(ferrow::Level::INFO,Default)"},
      {"err(,)", "err(-,Default)"},
      {"err(,Debug)", "err(-,Debug)"},
  });
}

// Modes are matched exactly, so neither `display` nor `r#Debug` will do. After a mode and a comma
// only a level may follow, which is why `err(Debug,)` fails at the `)` although `err(level =
// "info",)` is accepted. A missing `=` again has no end-of-input prefix, but inside a group it
// points at the `)`.
TEST(AttrEvents, MalformedOptions) {
  expect_rejected({
      {"ret(display)",
       "unknown event formatting mode, expected either `Debug` or `Display`",
       "display)"},
      {"ret(r#Debug)",
       "unknown event formatting mode, expected either `Debug` or `Display`",
       "r#Debug)"},
      {"err(Debug, Display)", "expected only a single format argument",
       "Display)"},
      {"err(Debug,)", kEnd + "expected only a single format argument", ")"},
      {"err(Display, \"x\")", "expected only a single format argument",
       "\"x\")"},
      {"err(level = 1, level = 2)", "expected only a single `level` argument",
       "level = 2)"},
      {"err(\"x\")", "expected `,` or `)`", "\"x\")"},
      {"err(self)", "expected `,` or `)`", "self)"},
      {"err(Debug level = 1)", "expected `,` or `)`", "level = 1)"},
      {"err(level)", "expected `=`", ")"},
      {"err(level = \"verbose\")", kEnd + kUnknownLevel, ")"},
      {"ret(level = \"verbose\", Debug)", kUnknownLevel, ", Debug)"},
      {"ret(level = )", kEnd + kLevelExpected, ")"},
  });
}

// Only two options are read; the rest of the group fails the whole-input
// check, unless a hard error comes first.
TEST(AttrEvents, TokensLeftInTheGroup) {
  // Of two groups with leftovers the first is reported. The last case shows that such an error
  // waits until the remaining arguments are read: the bad `level = 9` comes later in the text, yet
  // its error is the one returned.
  expect_rejected({
      {"err(Debug, level = 1, x)", "unexpected token, expected `)`", ", x)"},
      {"err(level = 1, Debug Display)", "unexpected token, expected `)`",
       "Display)"},
      {"err(Debug, level = 1, x), ret(Debug, level = 2, y)",
       "unexpected token, expected `)`", ", x), ret(Debug, level = 2, y)"},
      {"err(Debug, level = 1, x), level = 9", kEnd + kUnknownLevel,
       "<call site>"},
  });
}

// The fallback counts only when the options name no level: the bare options yield Warn, while an
// explicit `"trace"` is kept although Warn is offered.
TEST(AttrEvents, LevelOrFallback) {
  Level warn;
  warn.kind = Level::Kind::Warn;
  EventArgs bare;
  EXPECT_EQ(bare.level_or(warn).kind, Level::Kind::Warn);

  Input in("err(level = \"trace\")");
  Result<InstrumentArgs> args = parse_instrument_args(in.tokens());
  ASSERT_TRUE(args.ok());
  EXPECT_EQ(args->err_args->level_or(warn).kind, Level::Kind::Trace);
}

// ---- Custom fields

TEST(AttrFields, Grammar) {
  // A plain name without a value is printed with `Empty` as its value, but `?a` and `%a` stay as
  // they are. When there is a value, the mark moves onto it, so `?a = b` prints as `a=?b`; if both
  // sides carry one, the value's wins, as in `%a = ?b`. Keywords such as `self` and `type` may
  // serve as name segments, and a trailing comma is kept.
  expect_accepted({
      {"fields()", "fields="},
      {"fields(a)", "fields=a=ferrow::field::Empty"},
      {"fields(?a)", "fields=?a"},
      {"fields(%a)", "fields=%a"},
      {"fields(a = 1, b = \"x\",)", "fields=a=1,b=\"x\","},
      {"fields(a = 1, b)", "fields=a=1,b=ferrow::field::Empty"},
      {"fields(a.b.c = 1)", "fields=a.b.c=1"},
      {"fields(%a = ?b)", "fields=a=?b"},
      {"fields(?a = b)", "fields=a=?b"},
      {"fields(user.id = %id, total = 0, ?request, state)",
       "fields=user.id=%id,total=0,?request,state=ferrow::field::Empty"},
      {"fields(self.id = 1, type = 1, r#fn)",
       "fields=self.id=1,type=1,r#fn=ferrow::field::Empty"},
      {"fields(a = f(x, y), b = [1, 2])", "fields=a=f(x,y),b=[1,2]"},
  });
  // Each dot and each `?` must be followed by a name, and two commas in a row are refused here,
  // unlike in the outer argument list. The group must use parentheses, so `fields{a}` fails on its
  // opening brace.
  expect_rejected({
      {"fields", kEnd + "expected parentheses", "<call site>"},
      {"fields{a}", "expected parentheses", "{a}"},
      {"fields(a b)", "expected `,`", "b)"},
      {"fields(1 = 2)", "expected ident", "1 = 2)"},
      {"fields(a.)", kEnd + "expected ident", ")"},
      {"fields(a.=1)", "expected ident", "=1)"},
      {"fields(?)", kEnd + "expected ident", ")"},
      {"fields(a,, b)", "expected ident", ", b)"},
  });
}

TEST(AttrFields, SegmentsAndPrintedSpans) {
  Input in("fields(user.id = %id, b,)");
  Result<InstrumentArgs> args = parse_instrument_args(in.tokens());
  ASSERT_TRUE(args.ok());
  const std::vector<Field>& list = args->fields->field_list;
  ASSERT_EQ(list.size(), 2u);
  // The name `user.id` has two segments, and a name without dots, such as `b`, has one that is the
  // first. The field's kind comes from the `%` in front of its value; `b` has no mark and is a
  // plain value.
  EXPECT_EQ(list[0].first_segment(), "user");
  EXPECT_EQ(list[0].last_segment(), "id");
  EXPECT_EQ(list[0].kind, FieldKind::Display);
  EXPECT_EQ(list[1].first_segment(), "b");
  EXPECT_EQ(list[1].kind, FieldKind::Value);

  TokenStream out;
  args->fields->print(out);
  ASSERT_EQ(compact(out), "user.id=%id,b=ferrow::field::Empty,");
  // Written tokens keep their input spans; `=`, `%` and the path of
  // `Empty` are at the call site.
  std::vector<std::string> places;
  for (const Token& t : out.tokens()) places.push_back(in.at(t.span));
  const std::string call = "<call site>";
  // One entry for each of the 17 printed tokens. The first two `call` entries are `=` and `%`,
  // although both were written in the input. The run of eight is `=`, `ferrow`, `:`, `:`, `field`,
  // `:`, `:` and `Empty`, as punctuation is stored one character per token.
  std::vector<std::string> want = {"user.id = %id, b,)",
                                   ".id = %id, b,)",
                                   "id = %id, b,)",
                                   call,
                                   call,
                                   "id, b,)",
                                   ", b,)",
                                   "b,)",
                                   call,
                                   call,
                                   call,
                                   call,
                                   call,
                                   call,
                                   call,
                                   call,
                                   ",)"};
  EXPECT_EQ(places, want);
}

// ---- Accessors and warnings

TEST(AttrArgs, TargetTokens) {
  TokenStream expected;
  LexOptions options;
  options.file_start = false;
  ASSERT_FALSE(lex("module_path!()", expected, nullptr, options));
  // Without a target the result is the invocation `module_path!()`, generated at the call site, so
  // that the module is found where the macro is used.
  TokenStream fallback = InstrumentArgs{}.target_tokens();
  EXPECT_TRUE(
      same_tokens(fallback, 0, fallback.size(), expected, 0, expected.size()))
      << to_text(fallback);
  for (const Token& t : fallback.tokens()) EXPECT_EQ(t.span, kCallSite);

  Input in("target = r\"raw\"");
  Result<InstrumentArgs> args = parse_instrument_args(in.tokens());
  ASSERT_TRUE(args.ok());
  TokenStream target = args->target_tokens();
  // A written target is a single token with its source spelling, so the raw string keeps its `r`
  // prefix and quotes. Index 2 of the input is the token after `target` and `=`.
  ASSERT_EQ(target.size(), 1u);
  EXPECT_EQ(target[0].text, "r\"raw\"");
  EXPECT_EQ(target[0].span, in.tokens()[2].span);
}

TEST(AttrArgs, Warnings) {
  // With nothing to warn about the result is still an empty block and not an empty stream.
  EXPECT_EQ(to_text(InstrumentArgs{}.warnings()), "{}");

  Input in("foo = \"bar\"");
  Result<InstrumentArgs> args = parse_instrument_args(in.tokens());
  ASSERT_TRUE(args.ok());
  // The two warnings are for `foo` and for `=`; the string after them became the span name and is
  // not complained about.
  ASSERT_EQ(args->parse_warnings.size(), 2u);
  TokenStream out = args->warnings();

  // The message can be put between quotes as it stands, because it contains backticks but no quote
  // or backslash that would need escaping.
  const std::string msg = "\"found unrecognized input, " + kArgsExpected + "\"";
  const std::string block =
      "#[warn(deprecated)] { #[deprecated(since = \"not actually "
      "deprecated\", note = " +
      msg +
      ")] const FERROW_INSTRUMENT_WARNING: () = (); let _ = "
      "FERROW_INSTRUMENT_WARNING; }";
  TokenStream expected;
  LexOptions options;
  options.file_start = false;
  ASSERT_FALSE(lex("{" + block + block + "}", expected, nullptr, options));
  ASSERT_TRUE(same_tokens(out, 0, out.size(), expected, 0, expected.size()))
      << to_text(out);

  // The outer braces are at the call site; each block is wholly in the span
  // of the token it warns about.
  ASSERT_TRUE(out.well_formed());
  EXPECT_EQ(out[0].span, kCallSite);
  EXPECT_EQ(out[out.size() - 1].span, kCallSite);
  // The outer braces are left out of the count. Both blocks carry the same message and so have the
  // same number of tokens, which makes indices 1 to `half` the first block and the rest the
  // second.
  size_t half = (out.size() - 2) / 2;
  for (size_t i = 1; i + 1 < out.size(); ++i) {
    SpanId want = args->parse_warnings[i <= half ? 0 : 1].start;
    EXPECT_EQ(out[i].span, want) << "token " << i;
  }
  EXPECT_EQ(in.at(args->parse_warnings[0].start), "foo = \"bar\"");
  EXPECT_EQ(in.at(args->parse_warnings[1].start), "= \"bar\"");
}

// The lookup ignores the raw prefix, so a parameter `r#type` is found as `type`. Duplicate
// detection in the list is stricter: `skip(r#a, a)` is accepted as two entries.
TEST(AttrArgs, SkipsMatchByText) {
  Input in("skip(a, r#type)");
  Result<InstrumentArgs> args = parse_instrument_args(in.tokens());
  ASSERT_TRUE(args.ok());
  EXPECT_TRUE(args->skips_contains("a"));
  EXPECT_TRUE(args->skips_contains("type"));
  EXPECT_FALSE(args->skips_contains("b"));
  // The tokens are `skip`, `(`, `a` and so on, so index 2 is the first entry; its span is kept
  // from the input.
  EXPECT_EQ(args->skips[0].span, in.tokens()[2].span);
}

// The record owns its tokens: it outlives the stream it was parsed from,
// and a copy is independent of the original.
TEST(AttrArgs, RecordOwnsItsTokens) {
  // Declared outside the block below, so that both outlive the input and its tokens, which are
  // destroyed at the block's end.
  std::optional<InstrumentArgs> kept;
  std::string record;
  {
    auto in = std::make_unique<Input>(
        "name = \"n\", target = t, parent = p.q(), follows_from = f, "
        "level = my::LEVEL, skip(s), fields(a.b = c + 1), err(level = x)");
    Result<InstrumentArgs> args = parse_instrument_args(in->tokens());
    ASSERT_TRUE(args.ok());
    // Dumped while the input still exists, to have a reference for the comparison after it is
    // gone.
    record = dump(*args, *in);
    kept = args.take();
  }
  InstrumentArgs copy = *kept;
  // Destroying the original before the copy is used would expose a copy that still pointed into
  // it.
  kept.reset();
  // dump() looks at its input only to place warnings. This record has none, so an empty input
  // serves.
  Input none("");
  EXPECT_EQ(dump(copy, none), record);
  // The comparison above would also pass if both dumps were wrong in the same way, so the record
  // is checked against its full text as well.
  EXPECT_EQ(record,
            "level=my::LEVEL | name=lit:\"n\" | target=ident:t | "
            "parent=p.q() | follows_from=f | skips=s | fields=a.b=c+1 | "
            "err(x,Default)");
}

// A declarative macro passes `$l:expr` and `$n:ident` fragments wrapped in
// invisible groups: `level = $l` with `$l` = `"debug"` must read the
// literal inside, and the same for names, targets and modes.
TEST(AttrArgs, SingleTokensInInvisibleGroups) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Each text ends in the single token of interest, apart from closing delimiters, because the
  // loop picks the token to wrap by its position.
  const std::vector<Case> cases = {
      {"level = \"debug\"", "level=ferrow::Level::DEBUG"},
      {"level = 2", "level=ferrow::Level::DEBUG"},
      {"name = \"op\"", "name=lit:\"op\""},
      {"target = db", "target=ident:db"},
      {"err(Debug)", "err(-,Debug)"},
  };
  for (const Case& c : cases) {
    Input in(c.text);
    ASSERT_TRUE(in.lexed()) << c.text;
    // Wrap the last token (or, for `err(Debug)`, the mode) in a group.
    const TokenStream& plain = in.tokens();
    // For `err(Debug)` the search starts at index 3, the `)`, and steps back to `Debug` at index
    // 2. The other texts have no closing delimiter, so their last token is taken.
    size_t wrap = plain.size() - 1;
    while (plain[wrap].is_close()) --wrap;
    TokenStream wrapped;
    wrapped.adopt_storage(plain);
    // Indices of the groups now open in `wrapped`, innermost last. Groups are opened and closed
    // anew instead of copying their delimiters, because the added tokens change the distance
    // between partners: in `err(Debug)` it grows from 2 to 4.
    std::vector<size_t> open;
    for (size_t i = 0; i < plain.size(); ++i) {
      const Token& t = plain[i];
      if (i == wrap) {
        size_t g = wrapped.open_group(Delimiter::None, t.span);
        wrapped.push_token(t);
        wrapped.close_group(g);
      } else if (t.is_open()) {
        open.push_back(wrapped.open_group(t.delimiter, t.span));
      } else if (t.is_close()) {
        wrapped.close_group(open.back(), t.span);
        open.pop_back();
      } else {
        wrapped.push_token(t);
      }
    }
    Result<InstrumentArgs> args = parse_instrument_args(wrapped);
    ASSERT_TRUE(args.ok()) << c.text << ": " << args.error().message();
    // The expected records are those of the plain texts, so the wrapping must make no difference
    // to what is read.
    EXPECT_EQ(dump(*args, in), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace ferrow
