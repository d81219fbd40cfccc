// Parser throughput on real code next to the lexer's, in the same run: the
// corpus (FERROW_BENCH_CORPUS, default Debian's /usr/share/cargo/registry)
// is read file by file; files that lex and parse are kept. MB/s counts
// source bytes in every benchmark, so the rates compare directly; the goal
// is that parsing (on tokens already lexed) takes at most 3x the time of
// lexing the same bytes.
//
//   core_bench --benchmark_filter=ParserCorpus --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

namespace ferrow {
namespace {

struct CorpusFile {
  std::string text;
  TokenStream tokens;
};

struct ParserCorpus {
  std::vector<std::unique_ptr<CorpusFile>> files;
  size_t bytes = 0;
};

const ParserCorpus& Corpus() {
  static const ParserCorpus corpus = [] {
    ParserCorpus c;
    const std::vector<std::filesystem::path> paths = bench::CorpusPaths();
    for (const auto& path : paths) {
      auto f = std::make_unique<CorpusFile>();
      f->text = bench::ReadFile(path);
      if (lex(f->text, f->tokens, nullptr)) continue;
      if (!parse_file(f->tokens)) continue;
      c.bytes += f->text.size();
      c.files.push_back(std::move(f));
    }
    return c;
  }();
  return corpus;
}

bool CheckCorpus(benchmark::State& state) {
  if (Corpus().files.empty()) {
    state.SkipWithError("no corpus found (set FERROW_BENCH_CORPUS)");
    return false;
  }
  return true;
}

void BM_ParserCorpus_Lex(benchmark::State& state) {
  if (!CheckCorpus(state)) return;
  for (auto _ : state) {
    for (const auto& f : Corpus().files) {
      TokenStream tokens;
      benchmark::DoNotOptimize(lex(f->text, tokens, nullptr));
      benchmark::DoNotOptimize(tokens.size());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Corpus().bytes));
}
BENCHMARK(BM_ParserCorpus_Lex)->Unit(benchmark::kMillisecond);

// Parsing alone, on the tokens lexed beforehand.
void BM_ParserCorpus_Parse(benchmark::State& state) {
  if (!CheckCorpus(state)) return;
  size_t nodes = 0;
  for (auto _ : state) {
    for (const auto& f : Corpus().files) {
      Result<SyntaxTree> tree = parse_file(f->tokens);
      nodes += tree ? tree->nodes().size() : 0;
      benchmark::DoNotOptimize(tree.ok());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Corpus().bytes));
  state.counters["nodes/iter"] =
      static_cast<double>(nodes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ParserCorpus_Parse)->Unit(benchmark::kMillisecond);

void BM_ParserCorpus_LexAndParse(benchmark::State& state) {
  if (!CheckCorpus(state)) return;
  for (auto _ : state) {
    for (const auto& f : Corpus().files) {
      TokenStream tokens;
      if (lex(f->text, tokens, nullptr)) continue;
      Result<SyntaxTree> tree = parse_file(tokens);
      benchmark::DoNotOptimize(tree.ok());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Corpus().bytes));
}
BENCHMARK(BM_ParserCorpus_LexAndParse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ferrow
