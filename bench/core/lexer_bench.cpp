// Lexer throughput on real code: every .rs file of the crate corpus
// (FERROW_BENCH_CORPUS, default Debian's /usr/share/cargo/registry),
// concatenated, against a plain byte scan that counts newlines over the same
// buffer in the same run.
//
//   core_bench --benchmark_filter=Lex --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corpus.h"
#include "syntax/lexer.h"

namespace ferrow {
namespace {

// The corpus text, built once: files that lex on their own (rustc rejects
// the others too), in a fixed order, each ending with a newline. A
// byte-order mark or shebang line only makes sense at the start of the
// whole text, so files drop theirs.
const std::string& CorpusText() {
  static const std::string text = [] {
    const std::vector<std::filesystem::path> paths = bench::CorpusPaths();
    std::string all;
    for (const auto& path : paths) {
      std::string file = bench::ReadFile(path);
      TokenStream tokens;
      if (lex(file, tokens, nullptr)) continue;
      if (file.rfind("\xEF\xBB\xBF", 0) == 0) file.erase(0, 3);
      if (file.rfind("#!", 0) == 0 && file.rfind("#![", 0) != 0) {
        file.erase(0, file.find('\n'));
      }
      all += file;
      all += '\n';
    }
    return all;
  }();
  return text;
}

bool CheckCorpus(benchmark::State& state) {
  if (CorpusText().empty()) {
    state.SkipWithError("no corpus found (set FERROW_BENCH_CORPUS)");
    return false;
  }
  return true;
}

// The baseline: one pass over the bytes, counting line feeds.
void BM_NewlineScan(benchmark::State& state) {
  if (!CheckCorpus(state)) return;
  const std::string& text = CorpusText();
  for (auto _ : state) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NewlineScan)->Unit(benchmark::kMillisecond);

// Lexing without spans, as the quasi-quoter does.
void BM_Lex(benchmark::State& state) {
  if (!CheckCorpus(state)) return;
  const std::string& text = CorpusText();
  size_t tokens_per_pass = 0;
  for (auto _ : state) {
    TokenStream tokens;
    if (lex(text, tokens, nullptr)) {
      state.SkipWithError("the concatenated corpus does not lex");
      return;
    }
    tokens_per_pass = tokens.size();
    benchmark::DoNotOptimize(tokens.tokens().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["tokens"] = static_cast<double>(tokens_per_pass);
}
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);

// Lexing into a token buffer whose memory is reused from the previous pass:
// the same work without the kernel's cost of handing out fresh pages for
// the 40-byte tokens of a 50 MB text, which dominates BM_Lex. Lexing file
// by file, as the CLI does, is close to this case.
void BM_LexReusingMemory(benchmark::State& state) {
  if (!CheckCorpus(state)) return;
  const std::string& text = CorpusText();
  std::vector<Token> recycled;
  for (auto _ : state) {
    TokenStream tokens;
    recycled.clear();
    tokens.mutable_tokens() = std::move(recycled);
    if (lex(text, tokens, nullptr)) {
      state.SkipWithError("the concatenated corpus does not lex");
      return;
    }
    benchmark::DoNotOptimize(tokens.tokens().data());
    recycled = std::move(tokens.mutable_tokens());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LexReusingMemory)->Unit(benchmark::kMillisecond);

// Lexing with a span per token, as the CLI does.
void BM_LexWithSpans(benchmark::State& state) {
  if (!CheckCorpus(state)) return;
  const std::string& text = CorpusText();
  for (auto _ : state) {
    TokenStream tokens;
    SourceMap map(text);
    if (lex(text, tokens, &map)) {
      state.SkipWithError("the concatenated corpus does not lex");
      return;
    }
    benchmark::DoNotOptimize(tokens.tokens().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LexWithSpans)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ferrow

BENCHMARK_MAIN();
