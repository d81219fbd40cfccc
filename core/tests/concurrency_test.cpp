// The C entry point called from many threads at once, as IDE servers and
// parallel compiler front ends call a proc macro: every output must be
// byte-identical to the one a single thread gets. The core keeps no state
// between calls; what it shares is immutable once built (its quasi-quote
// templates, function-local statics built on first use under the C++
// initialisation guard, and constant tables). Under ctest every test runs
// in a process of its own, so the threads here also race for that first
// use. `./test sanitize` runs this under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "abi/wire.h"
#include "expand_test_util.h"
#include "ferrow_core.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace ferrow {
namespace {

constexpr unsigned kThreads = 16;

// Function shapes that take every route of the expansion: plain, generic,
// methods, `async fn`, the async-wrapper shapes, inner attributes, a body
// that does not parse, a `const fn`, no body, and not a function at all.
constexpr const char* kItems[] = {
    "fn f() {}",
    "pub fn add(a: u32, b: u32) -> u32 { a + b }",
    "fn one_line(x: u8) -> u8 { x }",
    "pub(crate) fn generic<T: Clone + Default, const N: usize>(t: T, xs: "
    "[T; N]) -> Vec<T> where T: std::fmt::Debug { let _ = t; xs.to_vec() }",
    "fn patterns((a, b): (u8, u8), S { x, .. }: S, _: u8, mut m: String) "
    "{ m.push(x); }",
    "fn refs<'a>(s: &'a str, b: &mut [u8], o: Option<&'static str>) -> "
    "usize { s.len() + b.len() + o.map_or(0, str::len) }",
    "unsafe extern \"C\" fn raw(p: *const u8, n: usize) -> ! { loop {} }",
    "unsafe extern \"C\" fn variadic(fmt: *const u8, args: ...) {}",
    "async fn fetch(url: &str) -> Result<Vec<u8>, Error> { let r = "
    "get(url).await?; Ok(r.bytes) }",
    "pub async fn unit() { sleep(1).await; }",
    "fn boxed(x: u8) -> Pin<Box<dyn Future<Output = u8> + Send>> { "
    "Box::pin(async move { x + 1 }) }",
    "fn bare(x: u8) -> impl Future<Output = u8> { let y = x; async move { y "
    "} }",
    "fn nested(&self, n: u32) -> BoxFuture<'_, u32> { async fn run(_self: "
    "&S, n: u32) -> u32 { n } Box::pin(run(self, n)) }",
    "fn method(&self, k: &K) -> Option<&V> { self.map.get(k) }",
    "fn by_value(self: Box<Self>, other: Self) -> Self { *self }",
    "fn mut_self(&mut self) { self.n += 1; }",
    "#[inline] #[must_use] pub fn attrs(x: i64) -> i64 { #![allow(unused)] "
    "x * 2 }",
    "/// Documented.\nfn documented() -> impl Iterator<Item = u8> { 0..3 }",
    "const fn constant() -> u8 { 1 }",
    "const fn broken() -> u8 { let = ; }",
    "fn syntax_error(a: u8) -> u8 { let b = a +; b }",
    "fn trailing() {} extra tokens",
    "fn declared(&self) -> u8;",
    "struct NotAFunction;",
    "fn r#match(r#type: u8) -> u8 { r#type }",
    "fn closures(v: Vec<u8>) -> u32 { v.iter().map(|x| { let y = *x as "
    "u32; y * 2 }).sum() }",
    "fn control(x: Option<u8>) -> Result<u8, String> { let Some(v) = x else "
    "{ return Err(\"none\".into()) }; match v { 0 => Ok(0), n if n > 9 => "
    "Err(format!(\"{}\", n)), n => Ok(n) } }",
    "fn macros() { println!(\"{}\", 1); let _ = vec![1, 2]; m! { a b } }",
    "fn unicode(名前: &str) -> &str { 名前 }",
    "fn literals() -> (u8, f64, char, &'static str, &'static [u8]) { "
    "(0xff_u8, 1e-3, '\\u{1F600}', r#\"raw \"str\"\"#, b\"bytes\") }",
    "default fn special(&self) {}",
    "fn never() -> ! { panic!(\"x\") }",
    "fn deep() { { { { { { let x = ((((1)))); } } } } } }",
    "fn labels() -> u8 { 'outer: loop { for i in 0..3 { if i == 2 { break "
    "'outer i; } } } }",
    "pub fn with_where<'a, I>(it: I) -> usize where I: IntoIterator<Item = "
    "&'a u8> + 'a, { it.into_iter().count() }",
};

// Argument lists: every argument, the event forms, and a few errors and
// deprecated spellings.
constexpr const char* kArgs[] = {
    "",
    "ret",
    "err",
    "err, ret",
    "level = \"debug\", ret(Display)",
    "skip(self, a), fields(x = 1, y = ?v, z = %s)",
    "skip_all",
    "name = \"custom\", target = \"my::target\"",
    "parent = None, follows_from = causes",
    "err(Debug), level = 5",
    "fields(a.b.c = 1, empty)",
    "\"legacy_name\"",
    "skip = 1",
};

// One encoded input of ferrow_expand.
struct Input {
  std::string name;
  std::vector<uint8_t> bytes;
};

struct Output {
  int32_t status = FERROW_ERROR;
  std::vector<uint8_t> bytes;

  bool operator==(const Output&) const = default;
};

Output expand(const Input& in) {
  uint8_t* buf = nullptr;
  size_t len = 0;
  Output out;
  out.status = ferrow_expand(in.bytes.data(), in.bytes.size(), &buf, &len);
  if (buf != nullptr) {
    out.bytes.assign(buf, buf + len);
    ferrow_free(buf, len);
  }
  return out;
}

// Whether an output holds an instrumented function: the span variable's
// name is in its text.
bool instruments(const Output& out) {
  static constexpr std::string_view kSpanVariable = "__ferrow_attr_span";
  return out.status == FERROW_OK &&
         std::search(out.bytes.begin(), out.bytes.end(), kSpanVariable.begin(),
                     kSpanVariable.end()) != out.bytes.end();
}

uint32_t span_count_of(const TokenStream& args, const TokenStream& item) {
  uint32_t n = 1;
  for (const TokenStream* ts : {&args, &item}) {
    for (const Token& t : ts->tokens()) n = std::max(n, t.span + 1);
  }
  return n;
}

// Both encodings of one invocation, as the bridge makes them: the body one
// level deep, and every token.
void add_inputs(std::vector<Input>& inputs, const std::string& name,
                const TokenStream& args, const TokenStream& item,
                uint32_t span_count) {
  for (bool opaque_body : {true, false}) {
    Input in;
    in.name = name + (opaque_body ? " (body one level deep)" : "");
    if (wire::encode_input(args, item, span_count, 0, in.bytes, opaque_body)) {
      continue;
    }
    inputs.push_back(std::move(in));
  }
}

void add_table(std::vector<Input>& inputs) {
  for (const char* item_text : kItems) {
    for (const char* args_text : kArgs) {
      testing::Sources sources;
      TokenStream args = sources.lex_spanned(args_text);
      TokenStream item = sources.lex_spanned(item_text);
      add_inputs(inputs,
                 std::string("#[instrument(") + args_text + ")] " + item_text,
                 args, item, span_count_of(args, item));
    }
  }
}

void collect_fns(NodeRef node, const TokenStream& file,
                 std::vector<TokenStream>& out) {
  for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Fn)) {
      TokenStream item;
      item.adopt_storage(file);
      c.print(item);
      out.push_back(std::move(item));
    }
    collect_fns(c, file, out);
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every function (nested ones, and those without a body, included) of the
// .rs files in `paths`, each with one argument list of the table in turn,
// until `limit` functions; files that do not lex or parse are passed over.
void add_files(std::vector<Input>& inputs,
               const std::vector<std::filesystem::path>& paths, size_t limit) {
  size_t taken = 0;
  for (const auto& path : paths) {
    if (taken == limit) break;
    const std::string text = read_file(path);
    SourceMap map(text);
    TokenStream tokens;
    if (lex(text, tokens, &map)) continue;
    Result<SyntaxTree> tree = parse_file(tokens);
    if (!tree) continue;
    std::vector<TokenStream> fns;
    collect_fns(tree->root(), tokens, fns);
    for (size_t i = 0; i < fns.size() && taken < limit; ++i, ++taken) {
      const char* args_text = kArgs[taken % std::size(kArgs)];
      TokenStream args = testing::lex_plain(args_text);
      add_inputs(inputs, path.string() + ": function " + std::to_string(i),
                 args, fns[i], static_cast<uint32_t>(map.size()));
    }
  }
}

std::vector<std::filesystem::path> rs_files_in(
    const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".rs" && entry.is_regular_file(ec)) {
      out.push_back(entry.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The repository's own Rust sources: the bridge, the ferrow crate, the
// end-to-end tests and their fixtures, the demo.
std::vector<std::filesystem::path> repository_files() {
  const std::filesystem::path root =
      (std::filesystem::path(FERROW_TESTDATA_DIR) / ".." / ".." / "..")
          .lexically_normal();
  std::vector<std::filesystem::path> out;
  for (const char* dir :
       {"src", "ferrow-base/src", "tests", "tests/diagnostics",
        "tests/expand-cli", "examples/demo/src"}) {
    for (auto& path : rs_files_in(root / dir)) out.push_back(std::move(path));
  }
  return out;
}

// Debian's crate sources, when installed, in a fixed order; span and event
// frameworks stay out, as in the oracle checks and the benchmarks.
std::vector<std::filesystem::path> corpus_files() {
  const std::filesystem::path root = "/usr/share/cargo/registry";
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    const std::string crate = path.lexically_relative(root).begin()->string();
    if (crate.rfind("slog", 0) == 0 || crate.rfind("tracing", 0) == 0) {
      it.disable_recursion_pending();
      continue;
    }
    if (path.extension() == ".rs" && it->is_regular_file(ec)) {
      out.push_back(path);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Concurrent, EveryThreadGetsTheSingleThreadedOutput) {
  std::vector<Input> inputs;
  add_table(inputs);
  const size_t table_inputs = inputs.size();
  add_files(inputs, repository_files(), 1000);
  const size_t repository_inputs = inputs.size() - table_inputs;
  add_files(inputs, corpus_files(), 600);
  ASSERT_GE(table_inputs, 2 * std::size(kItems) * std::size(kArgs));
  const size_t n = inputs.size();

  // First the threads, all released at once so that they also race for
  // the core's first use; half of them start at the first input, the others
  // spread over the list.
  std::vector<std::vector<Output>> outputs(kThreads, std::vector<Output>(n));
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const size_t first = t % 2 == 0 ? 0 : t * n / kThreads;
      start.arrive_and_wait();
      for (size_t k = 0; k < n; ++k) {
        const size_t i = (first + k) % n;
        outputs[t][i] = expand(inputs[i]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  size_t instrumented = 0;
  size_t mismatches = 0;
  for (size_t i = 0; i < n; ++i) {
    const Output want = expand(inputs[i]);
    if (instruments(want)) ++instrumented;
    for (unsigned t = 0; t < kThreads; ++t) {
      if (outputs[t][i] == want) continue;
      // A few reports tell enough.
      if (++mismatches <= 5) {
        ADD_FAILURE() << "thread " << t << " differs on " << inputs[i].name
                      << ": status " << outputs[t][i].status << " vs "
                      << want.status << ", " << outputs[t][i].bytes.size()
                      << " vs " << want.bytes.size() << " bytes";
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // The comparison is mostly of instrumented functions, not of errors and
  // requests for the whole input.
  EXPECT_GT(instrumented, n / 2) << instrumented << " of " << n;
  std::printf(
      "%zu inputs (table %zu, repository %zu, corpus %zu), %zu instrumented, "
      "%u threads\n",
      n, table_inputs, repository_inputs, n - table_inputs - repository_inputs,
      instrumented, kThreads);
}

}  // namespace
}  // namespace ferrow
