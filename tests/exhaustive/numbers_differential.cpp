// The number reader against the reference on generated texts, in chunks
// over all cores: each number text as a real and as an integer, and one
// item text through FRREAD for every four. Prints the texts checked, the
// mismatches (the first few in full) and the time; exits 1 on any mismatch.
//
//   numbers_differential [texts, default 10^8] [seed, default 1]
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/numbers_check.h"

namespace {

constexpr std::uint64_t chunk = 1 << 16;
constexpr std::uint64_t items_per_text = 4;
constexpr std::size_t shown = 10;

struct Run {
  std::uint64_t seed;
  std::uint64_t texts;
  std::atomic<std::uint64_t> next{0};
  std::mutex lock;
  numbers_check::Tally total;
};

void work(Run& run) {
  for (;;) {
    const std::uint64_t first = run.next.fetch_add(chunk);
    if (first >= run.texts) return;
    const std::uint64_t count = first + chunk <= run.texts ? chunk : run.texts - first;
    numbers_check::Tally part;
    numbers_check::check_texts(run.seed, first, count, part, shown);
    numbers_check::check_items(run.seed, first / items_per_text,
                               (count + items_per_text - 1) / items_per_text, part, shown);
    std::lock_guard<std::mutex> hold(run.lock);
    numbers_check::merge(run.total, part, shown);
    if ((first / chunk) % 128 == 0) {
      std::fprintf(stderr, "%llu / %llu\n", static_cast<unsigned long long>(first + count),
                   static_cast<unsigned long long>(run.texts));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  run.texts = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000'000ull;
  run.seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const auto start = std::chrono::steady_clock::now();
  unsigned threads = std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work, std::ref(run));
  for (std::thread& t : pool) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const std::string& s : run.total.shown) std::printf("mismatch %s\n", s.c_str());
  std::printf("seed %llu: %s\n", static_cast<unsigned long long>(run.seed),
              numbers_check::summary(run.total).c_str());
  std::printf("threads: %u, time: %.1f s\n", threads, seconds);
  return run.total.mismatches == 0 ? 0 : 1;
}
