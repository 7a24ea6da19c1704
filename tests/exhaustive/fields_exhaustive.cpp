// FRREAL and LOGFLD on all 2^32 bit patterns against the C-library reference,
// and FRREAL's direct writing of the fixed form against the exact expansion
// it stands in for (dmg::frreal_reference). Prints the patterns checked, the mismatches (the first
// few in full) and the time taken; exits 1 on any mismatch. Usage: fields_exhaustive
// [FRREAL|LOGFLD]   (no argument: both)
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "numtext/fields.h"
#include "tests/reference_fields.h"

namespace {

// Held in 64 bits because 2^32 does not fit in 32: a 32-bit loop counter would wrap to 0 and never
// reach it.
constexpr std::uint64_t all_patterns = 1ull << 32;
// Must divide 2^32 exactly, here into 4096 chunks: sweep() does not clip its last chunk, so a
// remainder would wrap round to low patterns and check them twice.
constexpr std::uint64_t chunk = 1ull << 20;
constexpr int shown = 10;

std::atomic<std::uint64_t> next_chunk{0};
std::atomic<std::uint64_t> checked{0};
std::atomic<std::uint64_t> mismatches{0};
std::mutex report;
// Plain bools suffice for these two, as main sets them before it starts a thread and the threads
// only read them.
bool check_frreal = true;
bool check_logfld = true;

// The width bounds each print, so the fields need no terminating null; the lock keeps lines from
// different threads whole.
void show(const char* name, std::uint32_t bits, const char* got, const char* want, int width) {
  std::lock_guard<std::mutex> lock(report);
  std::printf("mismatch %s bits 0x%08x: '%.*s' reference '%.*s'\n", name, bits, width, got, width,
              want);
}

template <std::size_t W>
void compare(const char* name, std::uint32_t bits, const std::array<char, W>& got,
             const std::array<char, W>& want) {
  if (std::memcmp(got.data(), want.data(), W) == 0) return;
  // fetch_add returns the count before this mismatch, so those that get 0 to 9 are printed,
  // whichever thread or comparison finds them; later ones are only counted.
  if (mismatches.fetch_add(1) < shown) show(name, bits, got.data(), want.data(), W);
}

// Run by every thread at once: each fetch_add hands out a different chunk, so no pattern is missed
// or done twice, and faster threads simply take more.
void sweep() {
  for (;;) {
    std::uint64_t first = next_chunk.fetch_add(chunk);
    if (first >= all_patterns) return;
    for (std::uint64_t b = first; b < first + chunk; ++b) {
      std::uint32_t bits = static_cast<std::uint32_t>(b);
      float x = std::bit_cast<float>(bits);
      if (check_frreal) {
        const std::array<char, dmg::frreal_width> field = dmg::FRREAL(x);
        compare("FRREAL", bits, field, reference::frreal(x));
        compare("FRREAL against frreal_reference", bits, field, dmg::frreal_reference(x));
      }
      if (check_logfld) compare("LOGFLD", bits, dmg::LOGFLD(x), reference::logfld(x));
    }
    // Each thread gets a different total, so one progress line appears per 2^28 patterns, 16 in a
    // full run.
    std::uint64_t done = checked.fetch_add(chunk) + chunk;
    if (done % (chunk * 256) == 0) {
      std::lock_guard<std::mutex> lock(report);
      std::fprintf(stderr, "%llu / %llu\n", static_cast<unsigned long long>(done),
                   static_cast<unsigned long long>(all_patterns));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    check_frreal = std::strcmp(argv[1], "FRREAL") == 0;
    check_logfld = std::strcmp(argv[1], "LOGFLD") == 0;
    if (!check_frreal && !check_logfld) {
      std::fprintf(stderr, "usage: fields_exhaustive [FRREAL|LOGFLD]\n");
      return 2;
    }
  }
  auto start = std::chrono::steady_clock::now();
  unsigned threads = std::thread::hardware_concurrency();
  // The count may be 0 when it is unknown; with no threads the run would check nothing and still
  // exit 0.
  if (threads == 0) threads = 1;
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(sweep);
  for (std::thread& t : pool) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("patterns checked: %llu (%s)\n", static_cast<unsigned long long>(checked.load()),
              check_frreal && check_logfld ? "FRREAL and LOGFLD each"
              : check_frreal               ? "FRREAL"
                                           : "LOGFLD");
  std::printf("mismatches: %llu\n", static_cast<unsigned long long>(mismatches.load()));
  std::printf("threads: %u, time: %.1f s\n", threads, seconds);
  return mismatches.load() == 0 ? 0 : 1;
}
