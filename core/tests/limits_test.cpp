// Hostile sizes: nesting 100,000 deep in every construct the parser
// recurses on, a 1,000,000-token body, 1 MB identifiers and literals, and
// bytes the CLI must refuse. Each must end in a clear error or a correct
// expansion; none may overflow the stack, so everything that recurses runs
// on a fresh std::thread, whose stack is glibc's default of 8 MiB.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "abi/wire.h"
#include "instrument/instrument.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"
#include "syntax/walk.h"

namespace ferrow {
namespace {

constexpr size_t kDeep = 100000;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

void on_thread(const std::function<void()>& body) {
  std::thread t(body);
  t.join();
}

TokenStream lex_ok(std::string_view text) {
  TokenStream out;
  auto err = lex(text, out, nullptr, LexOptions{false});
  EXPECT_FALSE(err.has_value()) << err->message << " at " << err->offset;
  EXPECT_TRUE(out.well_formed());
  return out;
}

// Where a nested construct goes: the whole text is one expression, one type,
// or one function item.
enum class Where { Expr, Type, FnItem };

struct Nesting {
  const char* name;
  Where where;
  // The text nested `depth` levels deep.
  std::function<std::string(size_t depth)> text;
};

std::string wrap(std::string_view open, std::string_view middle,
                 std::string_view close, size_t n) {
  return repeat(open, n) + std::string(middle) + repeat(close, n);
}

const std::vector<Nesting>& nestings() {
  static const std::vector<Nesting> kCases = {
      {"parens", Where::Expr, [](size_t n) { return wrap("(", "x", ")", n); }},
      {"mixed groups", Where::Expr,
       [](size_t n) { return wrap("([{", "x", "}])", n / 3); }},
      {"tuples", Where::Expr, [](size_t n) { return wrap("(", "x", ",)", n); }},
      {"arrays", Where::Expr, [](size_t n) { return wrap("[", "x", "]", n); }},
      {"unary !", Where::Expr, [](size_t n) { return repeat("!", n) + "x"; }},
      {"unary - and *", Where::Expr,
       [](size_t n) { return repeat("-*", n / 2) + "x"; }},
      {"references (&& lexed joint)", Where::Expr,
       [](size_t n) { return repeat("&", n) + "x"; }},
      {"binary +", Where::Expr,
       [](size_t n) { return "a" + repeat("+a", n - 1); }},
      {"binary mixed precedence", Where::Expr,
       [](size_t n) { return "a" + repeat("*a-a", n / 2); }},
      {"assignments (right-assoc)", Where::Expr,
       [](size_t n) { return "a" + repeat("=a", n - 1); }},
      {"casts", Where::Expr,
       [](size_t n) { return "x" + repeat(" as u8", n); }},
      {"method calls", Where::Expr,
       [](size_t n) { return "a" + repeat(".b()", n); }},
      {"index and field", Where::Expr,
       [](size_t n) { return "a" + repeat("[0].f", n / 2); }},
      {"closures", Where::Expr,
       [](size_t n) { return repeat("|| ", n) + "x"; }},
      {"blocks", Where::Expr, [](size_t n) { return wrap("{", "x", "}", n); }},
      {"if-else chains", Where::Expr,
       [](size_t n) { return repeat("if a {} else ", n) + "{}"; }},
      {"returns", Where::Expr,
       [](size_t n) { return repeat("return ", n) + "x"; }},
      {"generic arguments in an expression", Where::Expr,
       [](size_t n) { return "f::<" + wrap("Vec<", "u8", ">", n) + ">()"; }},
      {"generic arguments", Where::Type,
       [](size_t n) { return wrap("Vec<", "u8", ">", n); }},
      {"reference types", Where::Type,
       [](size_t n) { return repeat("&", n) + "u8"; }},
      {"slice types", Where::Type,
       [](size_t n) { return wrap("[", "u8", "]", n); }},
      {"tuple types", Where::Type,
       [](size_t n) { return wrap("(", "u8", ",)", n); }},
      {"fn pointer types", Where::Type,
       [](size_t n) { return repeat("fn() -> ", n) + "u8"; }},
      {"trait objects", Where::Type,
       [](size_t n) { return wrap("Box<dyn Fn() -> ", "u8", ">", n); }},
      {"tuple patterns", Where::FnItem,
       [](size_t n) { return "fn f(" + wrap("(", "x", ",)", n) + ": u8) {}"; }},
      {"reference patterns", Where::FnItem,
       [](size_t n) { return "fn f() { let " + repeat("&", n) + "x = 1; }"; }},
      {"tuple-struct patterns", Where::FnItem,
       [](size_t n) {
         return "fn f() { match x { " + wrap("Some(", "_", ")", n) +
                " => {} } }";
       }},
      {"nested modules", Where::FnItem,
       [](size_t n) {
         return "fn f() { " + wrap("mod m { ", "", "}", n) + " }";
       }},
      {"nested functions", Where::FnItem,
       [](size_t n) {
         return "fn f() { " + wrap("fn g() { ", "", "}", n) + " }";
       }},
  };
  return kCases;
}

Result<SyntaxTree> parse_at(Where where, const TokenStream& tokens) {
  switch (where) {
    case Where::Expr: return parse_expr(tokens);
    case Where::Type: return parse_type(tokens);
    case Where::FnItem: return parse_fn_item(tokens);
  }
  return ParseError::at(kCallSite, "unreachable");
}

// The function item that carries a nested construct into the macro.
std::string as_item(const Nesting& c, size_t depth) {
  switch (c.where) {
    case Where::Expr: return "fn f() { " + c.text(depth) + " }";
    case Where::Type: return "fn f() -> " + c.text(depth) + " {}";
    case Where::FnItem: return c.text(depth);
  }
  return {};
}

// The index of a group of `out` that holds exactly the tokens of `group`, or
// npos.
size_t find_group(const TokenStream& out, const TokenStream& group) {
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].is_open() && out.tree_end(i) - i == group.size() &&
        same_tokens(out, i, out.tree_end(i), group, 0, group.size())) {
      return i;
    }
  }
  return std::string::npos;
}

// The expansion goes through the wire both ways, with and without Ref
// records, and comes back token for token.
void expect_wire_round_trip(const TokenStream& args, const TokenStream& item,
                            const TokenStream& out) {
  for (uint32_t flags : {0u, wire::kNoRefs}) {
    std::vector<uint8_t> buffer;
    ASSERT_FALSE(wire::encode_input(args, item, 1, flags, buffer));
    wire::Input in;
    ASSERT_FALSE(wire::decode_input(buffer, in));
    ASSERT_TRUE(same_tokens(in.item, 0, in.item.size(), item, 0, item.size()));
    std::vector<uint8_t> encoded;
    auto err = wire::encode_output(out, in, encoded);
    ASSERT_FALSE(err) << err->message;
    TokenStream back;
    auto derr = wire::decode_output(encoded, in, back);
    ASSERT_FALSE(derr) << derr->message;
    EXPECT_TRUE(same_tokens(back, 0, back.size(), out, 0, out.size()));
  }
}

bool has_compile_error(const TokenStream& out) {
  for (const Token& t : out.tokens()) {
    if (t.is_ident("compile_error")) return true;
  }
  return false;
}

// 100,000 levels: the lexer and the wire take them; the parser refuses with
// its depth error (the same construct three deep parses, so the error is the
// depth); the macro either instruments the function with the body passed
// through unchanged (speculative route) or answers with an error.
class DeepNesting : public ::testing::TestWithParam<size_t> {};

TEST_P(DeepNesting, HundredThousandDeepIsAnErrorOrPassesThrough) {
  const Nesting& c = nestings()[GetParam()];
  SCOPED_TRACE(c.name);
  on_thread([&] {
    TokenStream shallow = lex_ok(c.text(3));
    Result<SyntaxTree> ok = parse_at(c.where, shallow);
    ASSERT_TRUE(ok.ok()) << ok.error().message();

    TokenStream deep = lex_ok(c.text(kDeep));
    Result<SyntaxTree> tree = parse_at(c.where, deep);
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.error().message(), "nesting too deep");

    TokenStream item = lex_ok(as_item(c, kDeep));
    ExpandTrace trace;
    TokenStream out = instrument(TokenStream(), item, &trace);
    ASSERT_TRUE(out.well_formed());
    if (c.where == Where::Expr) {
      // Only the body is deep: the speculative route keeps it raw.
      EXPECT_EQ(trace.route, ExpandRoute::Speculative);
      EXPECT_EQ(trace.precise_error.message(), "nesting too deep");
      size_t open = item.size() - 1 + item[item.size() - 1].partner;
      TokenStream body;
      body.append(item, open, item.size());
      EXPECT_NE(find_group(out, body), std::string::npos)
          << "the body did not pass through";
    } else if (trace.route == ExpandRoute::SpeculativeError) {
      EXPECT_TRUE(has_compile_error(out));
    } else {
      EXPECT_EQ(trace.route, ExpandRoute::Speculative);
    }
    expect_wire_round_trip(TokenStream(), item, out);
  });
}

// Deep arguments: a field value and a level path nested 100,000 deep.
TEST(Limits, DeepAttributeArgumentsAreErrors) {
  const std::vector<std::string> args = {
      "fields(x = " + wrap("(", "1", ")", kDeep) + ")",
      "fields(x = " + repeat("!", kDeep) + "a)",
      "parent = " + wrap("{", "None", "}", kDeep),
      "level = " + wrap("a::<", "b", ">", kDeep),
      wrap("(", "", ")", kDeep),
  };
  for (const std::string& a : args) {
    SCOPED_TRACE(a.substr(0, 30));
    on_thread([&] {
      TokenStream attr = lex_ok(a);
      TokenStream item = lex_ok("fn f(x: u8) {}");
      ExpandTrace trace;
      TokenStream out = instrument(attr, item, &trace);
      ASSERT_TRUE(out.well_formed());
      EXPECT_TRUE(has_compile_error(out) ||
                  trace.route == ExpandRoute::Precise);
      expect_wire_round_trip(attr, item, out);
    });
  }
}

// An identity visitor that still edits: every identifier `x` or `a` becomes
// `y`, every type is visited down to its leaves.
class Renamer : public MutVisitor {
 public:
  size_t renamed = 0;
  void visit_ident(NodeRef name, Edits& edits) override {
    if (name.first().is_ident("x") || name.first().is_ident("a")) {
      TokenStream y;
      y.push_ident("y", name.first().span);
      edits.replace(name, std::move(y));
      ++renamed;
    }
  }
};

// The deepest nesting the parser accepts, for every construct, through every
// recursive walk: printing, structural equality, the dump, the mutable
// walker with edits, and the whole expansion (parameter patterns, types,
// custom-field rewriting).
TEST_P(DeepNesting, EveryWalkTakesTheDeepestAcceptedTree) {
  const Nesting& c = nestings()[GetParam()];
  SCOPED_TRACE(c.name);
  on_thread([&] {
    // Every construct needs at most a few levels of the budget per level.
    size_t depth = kMaxDepth;
    TokenStream tokens;
    for (; depth > 0; --depth) {
      tokens = lex_ok(c.text(depth));
      if (parse_at(c.where, tokens).ok()) break;
    }
    ASSERT_GE(depth, static_cast<size_t>(kMaxDepth / 8))
        << "accepts too little nesting";
    Result<SyntaxTree> tree = parse_at(c.where, tokens);
    ASSERT_TRUE(tree.ok());
    NodeRef root = tree->root();

    TokenStream printed;
    root.print(printed);
    EXPECT_TRUE(
        same_tokens(printed, 0, printed.size(), tokens, 0, tokens.size()));
    EXPECT_TRUE(root.same_as(root));
    EXPECT_FALSE(dump_tree(root).empty());

    Renamer renamer;
    Edits edits;
    renamer.walk(root, edits);
    TokenStream edited;
    print_with_edits(root, edits, edited);
    EXPECT_TRUE(edited.well_formed());
    EXPECT_EQ(edited.size(), printed.size());

    // The accepted depth must also expand by the precise route.
    std::string item_text = as_item(c, depth);
    TokenStream item = lex_ok(item_text);
    std::string field = c.where == Where::Expr ? c.text(depth / 2) : "x";
    TokenStream attr = lex_ok("fields(v = " + field + ")");
    ExpandTrace trace;
    TokenStream out = instrument(attr, item, &trace);
    ASSERT_TRUE(out.well_formed());
    if (parse_fn_item(item).ok()) {
      EXPECT_NE(trace.route, ExpandRoute::Speculative)
          << trace.precise_error.message();
    }
    expect_wire_round_trip(attr, item, out);
  });
}

INSTANTIATE_TEST_SUITE_P(Limits, DeepNesting,
                         ::testing::Range<size_t>(0, nestings().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (char ch :
                                std::string(nestings()[info.param].name)) {
                             if (std::isalnum(static_cast<unsigned char>(ch)))
                               name += ch;
                           }
                           return name;
                         });

// A body of 1,000,000 tokens expands by the precise route with the body's
// statements intact.
TEST(Limits, MillionTokenBodyExpands) {
  on_thread([] {
    TokenStream item = lex_ok("fn f(x: u8) { " + repeat("x; ", 500000) + "}");
    ASSERT_GE(item.size(), 1000000u);
    ExpandTrace trace;
    TokenStream out = instrument(lex_ok("skip(x)"), item, &trace);
    EXPECT_EQ(trace.route, ExpandRoute::Precise);
    ASSERT_TRUE(out.well_formed());
    EXPECT_FALSE(has_compile_error(out));
    size_t open = item.size() - 1 + item[item.size() - 1].partner;
    TokenStream body;
    body.append(item, open, item.size());
    EXPECT_NE(find_group(out, body), std::string::npos);
    expect_wire_round_trip(lex_ok("skip(x)"), item, out);
  });
}

// 1 MB identifiers and literals of every kind: the function name becomes
// the span's name, the literals pass through, the wire carries them.
TEST(Limits, MegabyteIdentifiersAndLiterals) {
  const std::string big(1 << 20, 'a');
  const std::string item_text =
      "/// " + big + "\nfn " + big + "<'" + big + ">(" + big + ": &'" + big +
      " u8) { let s = \"" + big + "\"; let r = r#\"" + big +
      "\"#; let b = b\"" + big + "\"; let n = 1" + std::string(1 << 20, '0') +
      "; let c = '" + "\\u{" + "61" + "}'; }";
  on_thread([&] {
    TokenStream item = lex_ok(item_text);
    size_t big_tokens = 0;
    for (const Token& t : item.tokens()) {
      if (t.text.size() >= big.size()) ++big_tokens;
    }
    EXPECT_GE(big_tokens, 8u);  // doc, name, lifetime x2, param, 4 literals
    for (std::string attr_text :
         {std::string(), "name = \"" + big + "\", fields(" + big + " = 1)"}) {
      TokenStream attr = lex_ok(attr_text);
      ExpandTrace trace;
      TokenStream out = instrument(attr, item, &trace);
      EXPECT_EQ(trace.route, ExpandRoute::Precise)
          << trace.precise_error.message();
      ASSERT_TRUE(out.well_formed());
      EXPECT_FALSE(has_compile_error(out));
      bool span_name = false;
      for (const Token& t : out.tokens()) {
        if (t.is_literal() && t.text == "\"" + big + "\"") span_name = true;
      }
      EXPECT_TRUE(span_name);
      expect_wire_round_trip(attr, item, out);
    }
  });
}

// ---- Inputs the fuzzers found

// Each once read past the end of its stream (seen under the sanitizers of
// ./test sanitize); each must expand to a well-formed answer.
TEST(Limits, FuzzFindingsExpand) {
  struct Case {
    const char* args;
    const char* item;
  };
  const Case cases[] = {
      // An unterminated `for<` binder at the very end of the item: the
      // look-ahead over the binder stepped past the end.
      {"", "fn f() -> for< {}"},
      {"skip_all", "fn f(&self) -> Option<&E<<<<for<<<> {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    on_thread([&] {
      TokenStream args = lex_ok(c.args);
      TokenStream item = lex_ok(c.item);
      TokenStream out = instrument(args, item);
      ASSERT_TRUE(out.well_formed());
      EXPECT_TRUE(has_compile_error(out)) << to_text(out);
      expect_wire_round_trip(args, item, out);
    });
  }
}

// ---- The CLI on bytes that are not Rust source

// The ferrow-expand binary built next to this test, if any.
std::filesystem::path cli_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  auto cli = self.parent_path() / "ferrow-expand";
  return std::filesystem::exists(cli) ? cli : std::filesystem::path();
}

struct RunResult {
  int status = -1;
  std::string output;  // stdout and stderr
};

RunResult run(const std::string& command) {
  RunResult r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int rc = pclose(p);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

TEST(Limits, CliRejectsNulAndInvalidUtf8WithPosition) {
  std::filesystem::path cli = cli_path();
  if (cli.empty()) GTEST_SKIP() << "ferrow-expand is not built";
  struct Case {
    std::string text;
    const char* where;  // "LINE:COL" of the error
    const char* message;
  };
  const std::vector<Case> cases = {
      {std::string("fn f() {\n  let x\0 = 1;\n}\n", 25), "2:8",
       "unknown start of token: \\u{0}"},
      {"fn f() {\n  \"ab\xff\"\n}\n", "2:6", "invalid UTF-8"},
      {"// caf\xc3\xa9 \xc0\x80\nfn f() {}\n", "1:9", "invalid UTF-8"},
      {"\xed\xa0\x80 fn f() {}", "1:1", "invalid UTF-8"},
      {"fn f() { 'a' }\n\xe2\x82", "2:1", "invalid UTF-8"},
      {"fn \xce\xbb\xf5() {}", "1:5", "invalid UTF-8"},
  };
  auto dir = std::filesystem::temp_directory_path() /
             ("ferrow-limits-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto file = dir / ("case" + std::to_string(i) + ".rs");
    std::ofstream(file, std::ios::binary) << c.text;
    for (const char* command : {"tokens", "parse"}) {
      SCOPED_TRACE(std::string(command) + " case " + std::to_string(i));
      RunResult r = run(cli.string() + " " + command + " " + file.string());
      EXPECT_EQ(r.status, 1) << r.output;
      std::string expected =
          file.string() + ":" + c.where + ": error: " + c.message;
      EXPECT_NE(r.output.find(expected), std::string::npos)
          << "expected " << expected << "\ngot " << r.output;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ferrow
