/*
 * Walks a directory tree for the Rust sources the benchmarks run on and returns their paths in
 * sorted order; the benchmarks then pass each path to ReadFile for its bytes.
 */
#include "corpus.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace ferrow::bench {

std::vector<std::filesystem::path> CorpusPaths() {
  const char* env = std::getenv("FERROW_BENCH_CORPUS");
  const std::filesystem::path root =
      env != nullptr ? env : "/usr/share/cargo/registry";
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    const auto& path = it->path();
    // The first component below the root decides, so a crate is left out whole:
    // slog-async/src/lib.rs gives slog-async, which starts with slog.
    const std::string crate = path.lexically_relative(root).begin()->string();
    if (crate.rfind("slog", 0) == 0 || crate.rfind("tracing", 0) == 0) {
      continue;
    }
    if (path.extension() == ".rs" && it->is_regular_file(ec)) {
      paths.push_back(path);
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ferrow::bench
