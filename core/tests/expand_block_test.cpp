// Body wrapping in its eight forms, with the span expression and the events
// spliced in; and the err/ret events on their own.
#include <string>
#include <utility>
#include <vector>

#include "tests/expand_test_util.h"

namespace ferrow {
namespace {

using testing::ident_span;
using testing::same_as_text;
using testing::Sources;

// Replaces every `$NAME` of `pattern` by its text.
std::string fill(std::string pattern,
                 const std::vector<std::pair<std::string, std::string>>& subs) {
  // Pairs are applied in list order over the whole string, so text put in by an earlier pair is
  // searched again for the names of later ones. A `$SPAN` text that held `$FOLLOWS` would have
  // that part replaced too.
  for (const auto& [name, text] : subs) {
    // The search resumes behind the inserted text, so a replacement that contains its own name
    // cannot loop. An empty replacement leaves `at` where it was, which is then the first
    // character after the removed name.
    for (size_t at = pattern.find(name); at != std::string::npos;
         at = pattern.find(name, at + text.size())) {
      pattern.replace(at, name.size(), text);
    }
  }
  return pattern;
}

// Keeps the inputs beside the output, so a test can look up a spliced piece in `arg_tokens` or
// `fn->tokens` and compare its span with the one found in `out`.
struct BlockRun {
  Sources sources;
  TokenStream arg_tokens;
  std::unique_ptr<testing::ParsedFn> fn;
  TokenStream body;
  TokenStream out;
};

// gen_block for `#[instrument(<args>)] <fn_text>` with the function's own
// block as the body: its braces keep their span, as on the async-wrapper
// route, so the body's span is distinct from the call site.
std::unique_ptr<BlockRun> run_block(const std::string& args_text,
                                    const std::string& fn_text) {
  auto run = std::make_unique<BlockRun>();
  // Arguments and function are lexed through the same Sources. The argument tokens are kept
  // because user expressions, such as the `c` of `follows_from = c`, are later checked against
  // their spans.
  InstrumentArgs args =
      testing::parse_args(run->sources, args_text, &run->arg_tokens);
  run->fn = testing::parse_fn(run->sources, fn_text);
  // A function without a block leaves `body` and `out` empty, so a caller that reads `body[0]` has
  // to pass a function with a body.
  if (!run->fn->block) return run;
  run->body = run->fn->body();
  NodeRef name = run->fn->sig.child(NodeKind::Name);
  // The token text leaves out a raw prefix: `r#match` gives `match` here. The case that needs the
  // prefix builds its name itself instead of using this helper.
  std::string fn_name(name.first().text);
  run->out = gen_block(run->body, run->fn->params, run->fn->is_async(),
                       std::move(args), fn_name, nullptr);
  return run;
}

// The expected span for a function named `f` without parameters at the default level. The comma
// after the name is written even with no fields; a `u8` parameter `x` adds `x = x,` behind it.
const char* const kSpanF =
    "ferrow::span!(target: module_path!(), ferrow::Level::INFO, \"f\",)";
// Both variables are declared ahead of the `if` and assigned inside it, so the guard lives on
// while the user's body runs and is not dropped when the `if` ends. `$FOLLOWS` touches the next
// identifier, so its text must be empty or end in something that cannot merge with it.
const char* const kEnter =
    "let __ferrow_attr_span; let __ferrow_attr_guard; "
    "if ferrow::level_enabled!($LEVEL) || "
    "ferrow::if_log_enabled!($LEVEL, {true} else {false}) { "
    "__ferrow_attr_span = $SPAN; $FOLLOWS"
    "__ferrow_attr_guard = __ferrow_attr_span.enter(); }";
// The future is bound before the branch because both arms await it: inside the span when the span
// is enabled, bare when it is disabled. `$FOLLOWS` comes before `instrument`, which receives the
// span as an argument.
const char* const kAsyncWrapper =
    "let __ferrow_attr_span = $SPAN; "
    "let __ferrow_instrument_future = $FUTURE; "
    "if !__ferrow_attr_span.is_disabled() { $FOLLOWS"
    "ferrow::Instrument::instrument(__ferrow_instrument_future, "
    "__ferrow_attr_span).await } else { __ferrow_instrument_future.await }";
// The event constants end without a semicolon, as gen_events yields the bare macro call; the
// expected forms add the `;` themselves.
const char* const kErrEvent =
    "ferrow::event!(target: module_path!(), ferrow::Level::ERROR, "
    "error = %e)";
const char* const kRetEvent =
    "ferrow::event!(target: module_path!(), ferrow::Level::INFO, "
    "return = ?x)";

std::string enter(const std::string& span = kSpanF,
                  const std::string& level = "ferrow::Level::INFO",
                  const std::string& follows = "") {
  // `level` fills the two enablement checks and nothing else. The span text brings its own level,
  // so a case at another level has to pass both, as the `trace` case does.
  return fill(kEnter,
              {{"$LEVEL", level}, {"$SPAN", span}, {"$FOLLOWS", follows}});
}

std::string async_wrapper(const std::string& future,
                          const std::string& span = kSpanF,
                          const std::string& follows = "") {
  // No level is needed here: the async form asks the finished span whether it is disabled and has
  // no separate level check.
  return fill(kAsyncWrapper,
              {{"$SPAN", span}, {"$FUTURE", future}, {"$FOLLOWS", follows}});
}

TEST(ExpandGenBlock, EightForms) {
  struct Case {
    const char* args;
    const char* fn;
    std::string expected;
  };
  // With `err` or `ret` the sync body becomes a closure called on the spot, so a `return` or `?`
  // in it ends just the closure and the result still reaches the event. The async forms get the
  // same from an inner `async move`. With neither, the sync body stands as it is between lint
  // attributes. Of these forms, only the async one with both events binds the result to
  // `__match_scrutinee` before matching.
  const Case cases[] = {
      {"", "fn f() {}",
       "#[allow(clippy::suspicious_else_formatting)] { " + enter() +
           " #[warn(clippy::suspicious_else_formatting)] {} }"},
      {"ret", "fn f() -> u8 { 1 }",
       enter() +
           " #[allow(clippy::redundant_closure_call)] "
           "let x = (move || { 1 })(); " +
           kRetEvent + "; x"},
      {"err", "fn f() -> Result<u8, E> { Ok(1) }",
       enter() +
           " #[allow(clippy::redundant_closure_call)] "
           "match (move || { Ok(1) })() { "
           "#[allow(clippy::unit_arg)] Ok(x) => Ok(x), "
           "Err(e) => { " +
           kErrEvent + "; Err(e) } }"},
      {"err, ret", "fn f() -> Result<u8, E> { Ok(1) }",
       enter() +
           " #[allow(clippy::redundant_closure_call)] "
           "match (move || { Ok(1) })() { "
           "#[allow(clippy::unit_arg)] Ok(x) => { " +
           kRetEvent + "; Ok(x) }, Err(e) => { " + kErrEvent + "; Err(e) } }"},
      {"", "async fn f() {}", async_wrapper("async move {}")},
      {"ret", "async fn f() -> u8 { 1 }",
       async_wrapper(
           std::string("async move { let x = async move { 1 }.await; ") +
           kRetEvent + "; x }")},
      {"err", "async fn f() -> Result<u8, E> { Ok(1) }",
       async_wrapper(
           std::string("async move { match async move { Ok(1) }.await { "
                       "#[allow(clippy::unit_arg)] Ok(x) => Ok(x), "
                       "Err(e) => { ") +
           kErrEvent + "; Err(e) } } }")},
      {"ret, err", "async fn f() -> Result<u8, E> { Ok(1) }",
       async_wrapper(std::string("async move { let __match_scrutinee = "
                                 "async move { Ok(1) }.await; "
                                 "match __match_scrutinee { "
                                 "#[allow(clippy::unit_arg)] Ok(x) => { ") +
                     kRetEvent + "; Ok(x) }, Err(e) => { " + kErrEvent +
                     "; Err(e) } } }")},
  };
  for (const Case& c : cases) {
    auto run = run_block(c.args, c.fn);
    EXPECT_TRUE(same_as_text(run->out, c.expected))
        << "#[instrument(" << c.args << ")] " << c.fn;
    EXPECT_TRUE(run->out.well_formed()) << c.fn;
  }
}

TEST(ExpandGenBlock, SpanNameLevelFollowsFromAndSkipError) {
  struct Case {
    const char* args;
    const char* fn;
    std::string expected;
  };
  // The loop reads `__ferrow_attr_span`, so both templates place it after the span is assigned and
  // before it is entered or handed to `instrument`.
  const std::string follows =
      "for cause in causes { __ferrow_attr_span.follows_from(cause); } ";
  // Takes the place of the whole span expression when `skip` names something that is not a
  // parameter. The surrounding form is still expected in full, with the error standing where the
  // span would be created.
  const std::string skip_error =
      "compile_error!(\"attempting to skip non-existent parameter\")";
  // `level = "trace"` changes the enablement checks as well as the span's own level, while `name =
  // "op"` replaces the function name in the span.
  const Case cases[] = {
      {"level = \"trace\", name = \"op\"", "fn f(x: u8) {}",
       "#[allow(clippy::suspicious_else_formatting)] { " +
           enter("ferrow::span!(target: module_path!(), "
                 "ferrow::Level::TRACE, \"op\", x = x,)",
                 "ferrow::Level::TRACE") +
           " #[warn(clippy::suspicious_else_formatting)] {} }"},
      {"follows_from = causes", "fn f() {}",
       "#[allow(clippy::suspicious_else_formatting)] { " +
           enter(kSpanF, "ferrow::Level::INFO", follows) +
           " #[warn(clippy::suspicious_else_formatting)] {} }"},
      {"follows_from = causes", "async fn f() {}",
       async_wrapper("async move {}", kSpanF, follows)},
      {"skip(w)", "fn f() {}",
       "#[allow(clippy::suspicious_else_formatting)] { " + enter(skip_error) +
           " #[warn(clippy::suspicious_else_formatting)] {} }"},
      {"skip(w), err", "async fn f() {}",
       async_wrapper(std::string("async move { match async move {}.await { "
                                 "#[allow(clippy::unit_arg)] Ok(x) => Ok(x), "
                                 "Err(e) => { ") +
                         kErrEvent + "; Err(e) } } }",
                     skip_error)},
      // A raw function name keeps its `r#` in the span name.
      {"", "fn r#match() {}",
       "#[allow(clippy::suspicious_else_formatting)] { " +
           enter("ferrow::span!(target: module_path!(), "
                 "ferrow::Level::INFO, \"r#match\",)") +
           " #[warn(clippy::suspicious_else_formatting)] {} }"},
  };
  for (const Case& c : cases) {
    std::string fn = c.fn;
    auto run = std::make_unique<BlockRun>();
    // The same steps as run_block, repeated here because the function name must be built with its
    // raw prefix.
    InstrumentArgs args =
        testing::parse_args(run->sources, c.args, &run->arg_tokens);
    run->fn = testing::parse_fn(run->sources, fn);
    ASSERT_TRUE(run->fn->block) << fn;
    run->body = run->fn->body();
    NodeRef name = run->fn->sig.child(NodeKind::Name);
    // For `fn r#match` the token has `raw` set and the text `match`, which gives `r#match`; a
    // plain `f` gets an empty prefix.
    std::string fn_name = name.first().raw ? "r#" : "";
    fn_name += name.first().text;
    run->out = gen_block(run->body, run->fn->params, run->fn->is_async(),
                         std::move(args), fn_name, nullptr);
    EXPECT_TRUE(same_as_text(run->out, c.expected))
        << "#[instrument(" << c.args << ")] " << c.fn;
  }
}

// The forms' own tokens carry the body's span; span_enter, the async
// wrapper, follows_from, the span invocation and the events carry the call
// site; spliced pieces keep theirs.
TEST(ExpandGenBlock, Spans) {
  {
    auto run = run_block("name = \"op\", err", "fn f() -> R { g() }");
    const TokenStream& out = run->out;
    // The body stream starts with the user's opening brace, so its first span stands for the body.
    SpanId body = run->body[0].span;
    // The checks below tell these two spans apart, which proves something only if they differ.
    ASSERT_NE(body, kCallSite);
    EXPECT_EQ(ident_span(out, "__ferrow_attr_span"), kCallSite);
    EXPECT_EQ(ident_span(out, "level_enabled"), kCallSite);
    EXPECT_EQ(ident_span(out, "redundant_closure_call"), body);
    EXPECT_EQ(ident_span(out, "match"), body);
    EXPECT_EQ(ident_span(out, "move"), body);
    EXPECT_EQ(ident_span(out, "Ok"), body);
    EXPECT_EQ(ident_span(out, "e", 0), body);       // Err(e) =>
    EXPECT_EQ(ident_span(out, "e", 1), kCallSite);  // error = %e
    // `g` is user code carried through the form, so it is compared with its span in the function's
    // tokens, not with the body or the call site.
    EXPECT_EQ(ident_span(out, "g"), ident_span(run->fn->tokens, "g"));
    EXPECT_EQ(testing::literal_span(out, "\"op\""),
              testing::literal_span(run->arg_tokens, "\"op\""));
    // The match group is written by the form; the body group is the user's.
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i].is_ident("match")) {
        // Past the scrutinee `(move || {...})()`, tree by tree.
        size_t j = i + 1;
        // Moving by whole trees matters, because the closure's own `{` lies inside the first
        // parenthesis group. The walk passes `(move || {...})`, then `()`, and stops at the brace
        // of the match.
        while (j < out.size() && !out[j].is_open(Delimiter::Brace)) {
          j = out.tree_end(j);
        }
        ASSERT_LT(j, out.size());
        EXPECT_EQ(out[j].span, body);
        // `partner` is an offset from the token itself, not an index, so the closing brace is at
        // `j` plus that offset.
        EXPECT_EQ(out[j + static_cast<size_t>(out[j].partner)].span, body);
      }
    }
  }
  {
    auto run = run_block("", "fn f() { g() }");
    SpanId body = run->body[0].span;
    EXPECT_EQ(run->out[0].span, body);  // `#` of the outer lint attribute
    // The first `let` comes from span_enter, so it is at the call site although the attribute in
    // front of it has the body's span.
    EXPECT_EQ(ident_span(run->out, "let"), kCallSite);
  }
  {
    auto run = run_block("ret, follows_from = c", "async fn f() { g() }");
    const TokenStream& out = run->out;
    SpanId body = run->body[0].span;
    // Counted in output order, `let` 0 binds the span, 1 binds the future, and 2 is the `let x`
    // inside that future. Adding a `let` to the wrapper would shift these numbers.
    EXPECT_EQ(ident_span(out, "let", 0), kCallSite);
    EXPECT_EQ(ident_span(out, "async", 0), body);
    EXPECT_EQ(ident_span(out, "let", 2), body);  // let x = async move ...
    // `await` 0 follows the inner block that holds the user's body and belongs to the form;
    // `await` 1, checked below, follows `instrument(...)` and belongs to the wrapper.
    EXPECT_EQ(ident_span(out, "await", 0), body);
    EXPECT_EQ(ident_span(out, "return"), kCallSite);
    EXPECT_EQ(ident_span(out, "cause"), kCallSite);
    EXPECT_EQ(ident_span(out, "c"), ident_span(run->arg_tokens, "c"));
    EXPECT_EQ(ident_span(out, "Instrument"), kCallSite);
    EXPECT_EQ(ident_span(out, "await", 1), kCallSite);
  }
}

TEST(ExpandGenEvents, LevelsModesAndTargets) {
  struct Case {
    const char* args;
    const char* err;  // nullptr: no event
    const char* ret;
  };
  const char* kErr =
      "ferrow::event!(target: module_path!(), ferrow::Level::ERROR, error = %e)";
  // An `err` event stays at ERROR whatever the attribute's `level` says; its own `level` changes
  // it. A `ret` event inherits the attribute's level unless it has its own: `level = "debug", ret`
  // gives DEBUG, and `ret(level = "warn")` turns that into WARN. Without a mode, errors use `%`
  // and returns use `?`. A level given as a path is copied as written, and `parent` does not
  // appear in the events.
  const Case cases[] = {
      {"", nullptr, nullptr},
      {"err", kErr, nullptr},
      {"err(Display)", kErr, nullptr},
      {"err(Debug)",
       "ferrow::event!(target: module_path!(), ferrow::Level::ERROR, error = ?e)",
       nullptr},
      {"err(level = \"warn\")",
       "ferrow::event!(target: module_path!(), ferrow::Level::WARN, error = %e)",
       nullptr},
      {"level = \"debug\", err", kErr, nullptr},
      {"ret", nullptr,
       "ferrow::event!(target: module_path!(), ferrow::Level::INFO, return = ?x)"},
      {"ret(Debug)", nullptr,
       "ferrow::event!(target: module_path!(), ferrow::Level::INFO, return = ?x)"},
      {"ret(Display)", nullptr,
       "ferrow::event!(target: module_path!(), ferrow::Level::INFO, return = %x)"},
      {"level = \"debug\", ret", nullptr,
       "ferrow::event!(target: module_path!(), ferrow::Level::DEBUG, return = ?x)"},
      {"level = \"debug\", ret(level = \"warn\")", nullptr,
       "ferrow::event!(target: module_path!(), ferrow::Level::WARN, return = ?x)"},
      {"level = Level::TRACE, ret", nullptr,
       "ferrow::event!(target: module_path!(), Level::TRACE, return = ?x)"},
      {"target = \"db\", parent = p, err(Debug, level = \"info\"), ret(Display)",
       "ferrow::event!(target: \"db\", ferrow::Level::INFO, error = ?e)",
       "ferrow::event!(target: \"db\", ferrow::Level::INFO, return = %x)"},
  };
  for (const Case& c : cases) {
    Sources sources;
    TokenStream arg_tokens;
    InstrumentArgs args = testing::parse_args(sources, c.args, &arg_tokens);
    Events events =
        gen_events(args, args.target_tokens(), args.level_or_default());
    // Presence is asserted, not just expected, because the optionals are dereferenced below.
    ASSERT_EQ(events.err_event.has_value(), c.err != nullptr) << c.args;
    ASSERT_EQ(events.ret_event.has_value(), c.ret != nullptr) << c.args;
    if (c.err) {
      EXPECT_TRUE(same_as_text(*events.err_event, c.err)) << c.args;
    }
    if (c.ret) {
      EXPECT_TRUE(same_as_text(*events.ret_event, c.ret)) << c.args;
    }
    // Written tokens at the call site; the target keeps the user's span.
    for (const auto* ev : {&events.err_event, &events.ret_event}) {
      if (!ev->has_value()) continue;
      const TokenStream& t = **ev;
      EXPECT_EQ(t[0].span, kCallSite);
      // The stream ends in the mode sign, the variable and the closing parenthesis, as in `%`,
      // `e`, `)`, so the sign is third from the end.
      ASSERT_TRUE(t[t.size() - 3].is_punct());  // `%` or `?`
      EXPECT_EQ(t[t.size() - 3].span, kCallSite);
      // The literal is found only in the case with `target = "db"`; elsewhere the target is
      // `module_path!()` and there is no user span to compare.
      auto db = testing::literal_span(t, "\"db\"");
      if (db) {
        EXPECT_EQ(db, testing::literal_span(arg_tokens, "\"db\""));
      }
    }
  }
}

}  // namespace
}  // namespace ferrow
