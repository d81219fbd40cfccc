// The expansion on real code: every function with a body of the crate corpus
// (FERROW_BENCH_CORPUS, default Debian's /usr/share/cargo/registry), each
// expanded under a bare `#[instrument]`, plus synthesized functions from
// 100 bytes to 100 KB for the growth with size.
//
//   core_bench --benchmark_filter=Expand
//
// ExpandCorpus       per-function median of 5 timed runs (after one warm-up)
//                    of ferrow::instrument; counters: median, p90, p99 and
//                    max microseconds over the functions, the least-squares
//                    slope (ns per source byte) over those of 100 B to 100 KB,
//                    and the peak heap of one expansion (median, max; glibc).
// ExpandCorpusAbi    the same through ferrow_expand: input buffer decoded,
//                    expansion, output encoded; counters also give the share
//                    of output records that are references to input trees.
// ExpandSize/BYTES   one synthesized function of about BYTES source bytes;
//                    Complexity(oN) fits the cost per byte.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#endif

#include "abi/wire.h"
#include "corpus.h"
#include "ferrow_core.h"
#include "instrument/instrument.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

// Heap accounting for the peak-memory counters: bytes live, and the largest
// value seen since the last reset. Off unless a benchmark switches it on.
namespace {
std::atomic<bool> g_track{false};
size_t g_live = 0;
size_t g_peak = 0;

void note_alloc(void* p) {
#if defined(__GLIBC__)
  if (p != nullptr && g_track.load(std::memory_order_relaxed)) {
    g_live += malloc_usable_size(p);
    if (g_live > g_peak) g_peak = g_live;
  }
#else
  (void)p;
#endif
}
void note_free(void* p) {
#if defined(__GLIBC__)
  if (p != nullptr && g_track.load(std::memory_order_relaxed)) {
    size_t n = malloc_usable_size(p);
    g_live = n > g_live ? 0 : g_live - n;
  }
#else
  (void)p;
#endif
}
}  // namespace

// GCC sees malloc/free under the replaced operators and warns about a
// mismatch that is not one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n == 0 ? 1 : n);
  note_alloc(p);
  return p;
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void operator delete(void* p) noexcept {
  note_free(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace ferrow {
namespace {

struct Function {
  TokenStream item;
  size_t bytes = 0;         // source bytes of the item
  uint32_t span_count = 1;  // span handles of its file
};

void collect_fns(NodeRef node, const TokenStream& file, const SourceMap& map,
                 std::vector<Function>& out) {
  for (NodeRef c = node.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Fn) && c.child(NodeKind::Block)) {
      Function f;
      f.item.adopt_storage(file);
      c.print(f.item);
      const Token& first = file[c.first_token()];
      const Token& last = file[c.end_token() - 1];
      f.bytes = map.range(last.span).second - map.range(first.span).first;
      f.span_count = static_cast<uint32_t>(map.size());
      out.push_back(std::move(f));
    }
    collect_fns(c, file, map, out);
  }
}

// The functions of the corpus, in a fixed order. Span and event frameworks
// stay out of it, as in the lexer benchmark.
const std::vector<Function>& Corpus() {
  static const std::vector<Function> fns = [] {
    const std::vector<std::filesystem::path> paths = bench::CorpusPaths();
    std::vector<Function> out;
    for (const auto& path : paths) {
      std::string text = bench::ReadFile(path);
      SourceMap map(text);
      TokenStream tokens;
      if (lex(text, tokens, &map)) continue;
      auto tree = parse_file(tokens);
      if (!tree) continue;
      collect_fns(tree->root(), tokens, map, out);
    }
    return out;
  }();
  return fns;
}

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  size_t i = static_cast<size_t>(q * static_cast<double>(sorted.size() - 1));
  return sorted[i];
}

// Least squares of `us` on `bytes` over functions of 100 B to 100 KB.
void slope_counters(benchmark::State& state, const std::vector<Function>& fns,
                    const std::vector<double>& us) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
  for (size_t i = 0; i < fns.size(); ++i) {
    double x = static_cast<double>(fns[i].bytes);
    if (x < 100 || x > 100000) continue;
    double y = us[i] * 1000.0;  // ns
    n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y, syy += y * y;
  }
  double cov = n * sxy - sx * sy, vx = n * sxx - sx * sx,
         vy = n * syy - sy * sy;
  double slope = vx > 0 ? cov / vx : 0;
  state.counters["slope_ns_per_byte"] = slope;
  state.counters["intercept_us"] = n > 0 ? (sy - slope * sx) / n / 1000 : 0;
  state.counters["r2"] = vx > 0 && vy > 0 ? cov * cov / (vx * vy) : 0;
}

template <class F>
std::vector<double> time_each(const std::vector<Function>& fns, F&& expand) {
  std::vector<double> us(fns.size());
  std::vector<double> runs(5);
  for (size_t i = 0; i < fns.size(); ++i) {
    expand(i);  // warm-up
    for (double& r : runs) {
      auto t0 = std::chrono::steady_clock::now();
      expand(i);
      auto t1 = std::chrono::steady_clock::now();
      r = std::chrono::duration<double, std::micro>(t1 - t0).count();
    }
    us[i] = median_of(runs);
  }
  return us;
}

void distribution_counters(benchmark::State& state,
                           const std::vector<double>& us) {
  std::vector<double> sorted = us;
  std::sort(sorted.begin(), sorted.end());
  double total = 0;
  for (double u : us) total += u;
  state.counters["functions"] = static_cast<double>(us.size());
  state.counters["median_us"] = quantile(sorted, 0.5);
  state.counters["p90_us"] = quantile(sorted, 0.9);
  state.counters["p99_us"] = quantile(sorted, 0.99);
  state.counters["max_us"] = sorted.empty() ? 0 : sorted.back();
  state.counters["mean_us"] = us.empty() ? 0 : total / us.size();
}

void BM_ExpandCorpus(benchmark::State& state) {
  const auto& fns = Corpus();
  const TokenStream args;
  std::vector<double> us;
  for (auto _ : state) {
    us = time_each(fns, [&](size_t i) {
      TokenStream out = instrument(args, fns[i].item);
      benchmark::DoNotOptimize(out.size());
    });
  }
  distribution_counters(state, us);
  slope_counters(state, fns, us);
  std::vector<double> bytes(fns.size());
  for (size_t i = 0; i < fns.size(); ++i) bytes[i] = fns[i].bytes;
  state.counters["median_fn_bytes"] = median_of(bytes);

  // Peak heap of one expansion, above what was live before it.
  std::vector<double> peaks;
  peaks.reserve(fns.size());
  for (const auto& f : fns) {
    g_live = 0;
    g_peak = 0;
    g_track.store(true);
    {
      TokenStream out = instrument(args, f.item);
      benchmark::DoNotOptimize(out.size());
    }
    g_track.store(false);
    peaks.push_back(static_cast<double>(g_peak));
  }
  std::sort(peaks.begin(), peaks.end());
  state.counters["peak_heap_median_KiB"] = quantile(peaks, 0.5) / 1024;
  state.counters["peak_heap_p99_KiB"] = quantile(peaks, 0.99) / 1024;
  state.counters["peak_heap_max_KiB"] = peaks.empty() ? 0 : peaks.back() / 1024;
#if defined(__GLIBC__)
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["process_max_rss_MiB"] = ru.ru_maxrss / 1024.0;
#endif
}
BENCHMARK(BM_ExpandCorpus)->Iterations(1)->Unit(benchmark::kSecond);

// Arg 0: every token sent; arg 1: the body one level deep, as the bridge
// first sends it, and the whole input again when the core asks for it.
void BM_ExpandCorpusAbi(benchmark::State& state) {
  const auto& fns = Corpus();
  const TokenStream args;
  const bool shallow = state.range(0) == 1;
  std::vector<std::vector<uint8_t>> inputs(fns.size());
  std::vector<std::vector<uint8_t>> full_inputs(fns.size());
  for (size_t i = 0; i < fns.size(); ++i) {
    if (wire::encode_input(args, fns[i].item, fns[i].span_count, 0, inputs[i],
                           shallow) ||
        wire::encode_input(args, fns[i].item, fns[i].span_count, 0,
                           full_inputs[i])) {
      inputs[i].clear();
      full_inputs[i].clear();
    }
  }
  double asked_again = 0;
  std::vector<double> us;
  for (auto _ : state) {
    asked_again = 0;
    us = time_each(fns, [&](size_t i) {
      const auto& in = inputs[i];
      uint8_t* out = nullptr;
      size_t out_len = 0;
      if (ferrow_expand(in.data(), in.size(), &out, &out_len) ==
          FERROW_NEED_FULL_INPUT) {
        asked_again += 1;
        const auto& full = full_inputs[i];
        ferrow_expand(full.data(), full.size(), &out, &out_len);
      }
      ferrow_free(out, out_len);
    });
  }
  state.counters["asked_for_whole_input_share"] =
      asked_again / (6.0 * static_cast<double>(fns.size()));
  distribution_counters(state, us);
  slope_counters(state, fns, us);

  // What the bridge receives: records written out versus references.
  double refs = 0, records = 0, in_records = 0;
  std::vector<double> ref_tokens_share;
  for (size_t i = 0; i < fns.size(); ++i) {
    const auto& in = full_inputs[i];
    uint8_t* out = nullptr;
    size_t out_len = 0;
    if (ferrow_expand(in.data(), in.size(), &out, &out_len) == FERROW_OK) {
      wire::Input decoded;
      TokenStream rebuilt;
      std::vector<uint32_t> ref_list;
      if (!wire::decode_input(in, decoded) &&
          !wire::decode_output({out, out_len}, decoded, rebuilt, &ref_list)) {
        uint32_t n = 0;
        std::memcpy(&n, out + 8, 4);
        records += n;
        refs += static_cast<double>(ref_list.size());
        in_records += static_cast<double>(fns[i].item.size());
        ref_tokens_share.push_back(
            static_cast<double>(rebuilt.size() - (n - ref_list.size())) /
            static_cast<double>(rebuilt.size()));
      }
    }
    ferrow_free(out, out_len);
  }
  state.counters["out_records_per_fn"] = records / fns.size();
  state.counters["out_refs_per_fn"] = refs / fns.size();
  state.counters["out_new_records_per_fn"] = (records - refs) / fns.size();
  state.counters["in_records_per_fn"] = in_records / fns.size();
  state.counters["tokens_by_ref_median"] = median_of(ref_tokens_share);
}
BENCHMARK(BM_ExpandCorpusAbi)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A function of about `bytes` source bytes: a realistic signature, then
// statements like those of the workload crates until the size is reached.
TokenStream synthesized(size_t bytes, size_t* actual) {
  std::string text =
      "pub fn synthesized(input: &str, limit: usize, cfg: &Config) -> "
      "Result<Vec<String>, String> {\n    let mut out = Vec::new();\n";
  const std::string tail = "    Ok(out)\n}\n";
  for (int i = 0; text.size() + tail.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "    let v" + n + " = input.len().wrapping_mul(" + n +
            ") % (limit + 1);\n";
    if (text.size() + tail.size() >= bytes) break;
    text += "    if v" + n +
            " > cfg.retries as usize { out.push(format!(\"{}:{}\", " + n +
            ", v" + n + ")); }\n";
  }
  text += tail;
  *actual = text.size();
  TokenStream ts;
  SourceMap map(text);
  if (lex(text, ts, &map, {.file_start = false})) std::abort();
  return ts;
}

void BM_ExpandSize(benchmark::State& state) {
  size_t bytes = 0;
  TokenStream item = synthesized(static_cast<size_t>(state.range(0)), &bytes);
  const TokenStream args;
  for (auto _ : state) {
    TokenStream out = instrument(args, item);
    benchmark::DoNotOptimize(out.size());
  }
  state.SetComplexityN(static_cast<int64_t>(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["fn_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExpandSize)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace ferrow
