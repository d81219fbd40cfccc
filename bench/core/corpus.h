// The benchmark corpus, shared by the lexer, parser and expansion
// benchmarks: real Rust files nobody here wrote.
#ifndef FERROW_BENCH_CORPUS_H
#define FERROW_BENCH_CORPUS_H

#include <filesystem>
#include <string>
#include <vector>

namespace ferrow::bench {

// Every .rs file under $FERROW_BENCH_CORPUS (default: Debian's crate sources
// in /usr/share/cargo/registry), sorted, so that runs compare. Span and
// event frameworks stay out of the corpus, as in the oracle checks.
std::vector<std::filesystem::path> CorpusPaths();

// The bytes of `path`; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace ferrow::bench

#endif  // FERROW_BENCH_CORPUS_H
