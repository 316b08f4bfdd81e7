// Insertion speed of the index: 1,000,000 entries of a two-field key (a
// 20-character text and a long, as an import of names with a number makes)
// entered through idx_insert in random and in ascending order, with the
// default cache of 5 buffers and with a large cache, and in random order
// into a cache that holds the whole tree, with and without idx_prefetch
// given each group of the next keys first (as dbfimport's appender does). The index file is
// closed (flushed) inside the measured time. Counters: entries per second
// and the index file's size, which must be the same for both cache sizes.
//
// The layer's cache is made once with idx_init(5, 1024) before the first
// idx_create; the large-cache runs add buffers to it for their duration.
//
//   idx_insert_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "db/cache.h"
#include "db/db.h"
#include "db/index.h"
#include "forms/form.h"

namespace {

constexpr int kEntries = 1000000;
constexpr int kKeyLength = 1 + 21 + 1 + 4;  // text tag, 20 chars + zero, long tag + 4

// Keys in ascending order: "CUSTOMER NAME 0000000"-style texts (20
// characters) with a long that cycles.
std::vector<std::uint8_t> make_keys() {
  std::vector<std::uint8_t> keys(static_cast<std::size_t>(kEntries) * kKeyLength);
  for (int i = 0; i < kEntries; ++i) {
    std::uint8_t* k = keys.data() + static_cast<std::size_t>(i) * kKeyLength;
    char text[24];
    std::snprintf(text, sizeof text, "SURNAME %012d", i);
    k[0] = FT_STRING;
    std::memcpy(k + 1, text, 20);
    k[21] = 0;
    k[22] = FT_LONG;
    std::uint32_t v = static_cast<std::uint32_t>(i % 97);
    for (int b = 0; b < 4; ++b) k[23 + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
  return keys;
}

const std::vector<std::uint8_t>& keys() {
  static const std::vector<std::uint8_t> k = make_keys();
  return k;
}

std::vector<int> order(bool random) {
  std::vector<int> o(kEntries);
  for (int i = 0; i < kEntries; ++i) o[static_cast<std::size_t>(i)] = i;
  if (random) std::shuffle(o.begin(), o.end(), std::mt19937(12345));
  return o;
}

Database key_definition() {
  Database db{};
  db.key.fields[0] = {1, FT_STRING};
  db.key.fields[1] = {2, FT_LONG};
  db.key.count = 2;
  db.key.compare_flags = DB_CMP_TRAILING_BLANKS;
  return db;
}

void BM_Insert(benchmark::State& state) {
  const bool random = state.range(0) != 0;
  const int extra = static_cast<int>(state.range(1));
  const int ahead = static_cast<int>(state.range(2));
  const std::vector<int> ord = order(random);
  const std::vector<std::uint8_t>& k = keys();
  std::string path = "/tmp/zol_idx_bench_" + std::to_string(getpid()) + ".cix";
  Database db = key_definition();
  if (extra > 0) cache_add_buffers(idx_cache(), extra);
  long size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      std::string h(192, ' ');
      out.write(h.data(), 192);
    }
    state.ResumeTiming();
    Index* ix = idx_create(path.c_str(), &db.key);
    if (!ix) {
      state.SkipWithError("idx_create failed");
      break;
    }
    for (std::size_t at = 0; at < ord.size(); ++at) {
      const int i = ord[at];
      if (ahead > 0 && at % static_cast<std::size_t>(ahead) == 0) {
        const std::uint8_t* group[IDX_PREFETCH_MAX];
        int lengths[IDX_PREFETCH_MAX];
        int n = 0;
        for (std::size_t j = at; j < ord.size() && n < ahead && n < IDX_PREFETCH_MAX; ++j, ++n) {
          group[n] = k.data() + static_cast<std::size_t>(ord[j]) * kKeyLength;
          lengths[n] = kKeyLength;
        }
        idx_prefetch(ix, group, lengths, n);
      }
      if (idx_insert(ix, k.data() + static_cast<std::size_t>(i) * kKeyLength, i) != 1) {
        state.SkipWithError("idx_insert failed");
        break;
      }
    }
    idx_close(ix);
    state.PauseTiming();
    struct stat st {};
    stat(path.c_str(), &st);
    size = static_cast<long>(st.st_size);
    state.ResumeTiming();
  }
  if (extra > 0) cache_remove_buffers(idx_cache(), extra);
  unlink(path.c_str());
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(kEntries) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
  state.counters["file_bytes"] = static_cast<double>(size);
}

// Args: random order (1) or ascending (0); buffers added to the 5; keys
// given to idx_prefetch a group at a time (0: none).
BENCHMARK(BM_Insert)
    ->ArgNames({"random", "extra_buffers", "ahead"})
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({0, 4091, 0})
    ->Args({1, 4091, 0})
    ->Args({1, 80000, 0})
    ->Args({1, 80000, 8})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (idx_init(5, 1024) != 1) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
