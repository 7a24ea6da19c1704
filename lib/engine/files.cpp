#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "dmgratio/engine.h"
#include "engine/files_read.h"
#include "engine/kernel.h"
#include "engine/state.h"
#include "numtext/fields.h"

namespace dmg::engine {

namespace {

using dmg::engine::Assessed;
using dmg::engine::Prepared;
using dmgratio::Assessment;
using dmgratio::FileRow;

// Rows are claimed and handed on a chunk at a time, so that threads meet
// once every few hundred microseconds rather than at every file.
constexpr std::size_t chunk_rows = 32;

// A window of chunks per thread bounds the rows in flight. It is wide enough
// for a thread the system has set aside for a few milliseconds (a busy or
// shared machine) not to stop the others (bench/batch.sh); rows with storeys
// or logs are large, and their window stays narrow. Whatever the threads, the
// rows in flight take at most about this much memory.
constexpr std::size_t chunks_per_thread = 16;
constexpr std::size_t large_chunks_per_thread = 3;
constexpr std::size_t window_bytes = std::size_t{16} << 20;

// One file on its way from its path to its row.
struct Slot {
  std::string path;
  bool regular = false;
  dmgratio::Building building;
  std::optional<dmgratio::Diagnostic> failure;
  int reads = 0;
  bool assessed = false;
  bool has_log = false;
  std::vector<std::string> hints;
  std::string log;
  // Without per-storey rows, what a row holds of its assessment.
  float ratio = 0.0f;
  char result[sizeof Assessment::result] = {};
  std::int32_t n = 0;
  int collapsed_count = 0;
  std::int32_t collapsed[dmgratio::max_storeys] = {};
  // With them, the whole assessment.
  std::unique_ptr<Assessment> whole;
};

struct Chunk {
  std::unique_ptr<Slot[]> slots;
  std::size_t first = 0;  // the list index of its first row
  std::size_t size = 0;
  bool last = false;  // the list ends with it
};

// What one thread keeps from file to file.
struct Hand {
  dmgratio::Assessor assessor;
  FileReader reader;
  Assessment scratch;
  // A chunk's buildings on their way through the kernel.
  std::vector<Prepared> prepared;
  std::vector<Assessed> assessed;
  std::vector<Slot*> of;
  std::uint8_t collapsed[chunk_rows][dmgratio::max_storeys] = {};
};

// Zeroes storeys [from, to) of an assessment's per-storey arrays.
void clear_storeys(Assessment& a, int from, int to) {
  for (int i = from; i < to; ++i) {
    a.drift_ratios[i] = 0.0f;
    a.area_ratios[i] = 0.0f;
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) * dmgratio::components;
    std::fill_n(a.ratios + at, dmgratio::components, 0.0f);
    std::fill_n(a.ranks + at, dmgratio::components, dmgratio::no_rank);
  }
}

class FileRun {
 public:
  FileRun(int threads, dmgratio::PathSource& paths, const dmgratio::FileOptions& options)
      : threads_(static_cast<std::size_t>(threads < 1 ? 1 : threads)),
        paths_(paths),
        options_(options) {
    const std::size_t per =
        options.storeys || options.logs ? large_chunks_per_thread : chunks_per_thread;
    const std::size_t slot = sizeof(Slot) + (options.storeys ? sizeof(Assessment) : 0);
    window_ = std::clamp<std::size_t>(window_bytes / (chunk_rows * slot), 2, per * threads_);
    chunks_ = std::make_unique<Chunk[]>(window_);
    // Made now, so that a process short of memory (a limit on its address
    // space, its threads' stacks taking most) runs on a narrower window
    // rather than failing halfway: half of what it got is left for the rest.
    for (std::size_t w = 0; w < window_; ++w) {
      try {
        chunks_[w].slots = std::make_unique<Slot[]>(chunk_rows);
      } catch (const std::bad_alloc&) {
        if (w == 0) throw;
        window_ = (w + 1) / 2;
        for (std::size_t k = window_; k < w; ++k) chunks_[k].slots.reset();
        break;
      }
    }
    done_ = std::make_unique<std::atomic<std::uint64_t>[]>(window_);
    for (std::size_t w = 0; w < window_; ++w) done_[w].store(0, std::memory_order_relaxed);
  }

  // Thread 0, the caller's: hands the rows on in order, and assesses chunks
  // of its own while the next to hand on is not done.
  dmgratio::Outcome lead(Hand& hand, const std::function<bool()>& cancelled,
                         const std::function<bool(const FileRow&)>& take) {
    for (std::size_t c = 0;;) {
      if (cancelled && cancelled()) {
        stop();
        return dmgratio::Outcome::cancelled;
      }
      if (!is_done(c)) {
        std::size_t mine = 0;
        std::size_t seen = 0;
        if (claim(mine, seen) == Claim::got) {
          assess_chunk(hand, mine);
          continue;
        }
        // Every chunk up to c is claimed: the list has ended or the window
        // is full.
        if (!wait_done(c)) return dmgratio::Outcome::done;
      }
      Chunk& chunk = chunks_[c % window_];
      for (std::size_t k = 0; k < chunk.size; ++k) {
        fill_row(chunk.slots[k], chunk.first + k);
        if (!take(row_)) {
          stop();
          return dmgratio::Outcome::done;
        }
      }
      const bool last = chunk.last;
      ++c;
      taken_.store(c, std::memory_order_release);
      taken_.notify_all();
      if (last) return dmgratio::Outcome::done;
    }
  }

  // Any other thread: assesses chunks until the list ends or the run stops.
  void help(Hand& hand) {
    for (;;) {
      std::size_t c = 0;
      std::size_t seen = 0;
      const Claim got = claim(c, seen);
      if (got == Claim::over) return;
      if (got == Claim::full) {
        taken_.wait(seen, std::memory_order_acquire);
        continue;
      }
      assess_chunk(hand, c);
    }
  }

  // Stops every thread at its next chunk.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(source_);
      stopped_ = true;
    }
    taken_.store(SIZE_MAX / 2, std::memory_order_release);
    taken_.notify_all();
    // A chunk another thread gave up on is never done: the lead stops waiting.
    for (std::size_t w = 0; w < window_; ++w) {
      done_[w].store(given_up, std::memory_order_release);
      done_[w].notify_all();
    }
  }

 private:
  enum class Claim { got, full, over };
  static constexpr std::uint64_t given_up = UINT64_MAX;

  // The first chunks are short, so that a short list still spreads over
  // every thread.
  std::size_t rows_of(std::size_t c) const {
    const std::size_t step = std::min<std::size_t>(c / threads_, 5);
    return std::min<std::size_t>(chunk_rows, std::size_t{1} << step);
  }

  // The next chunk and its paths, when the window has room for it; `seen`:
  // the chunks handed on when it had none.
  Claim claim(std::size_t& c, std::size_t& seen) {
    std::lock_guard<std::mutex> lock(source_);
    if (ended_ || stopped_) return Claim::over;
    c = claimed_;
    seen = taken_.load(std::memory_order_acquire);
    if (c >= seen + window_) return Claim::full;
    Chunk& chunk = chunks_[c % window_];
    ++claimed_;
    chunk.first = listed_;
    chunk.size = 0;
    chunk.last = false;
    const std::size_t wanted = rows_of(c);
    while (chunk.size < wanted) {
      Slot& slot = chunk.slots[chunk.size];
      if (!paths_.next(slot.path)) {
        ended_ = true;
        chunk.last = true;
        break;
      }
      slot.regular = paths_.regular();
      ++chunk.size;
    }
    listed_ += chunk.size;
    return Claim::got;
  }

  bool is_done(std::size_t c) const {
    return done_[c % window_].load(std::memory_order_acquire) == c + 1;
  }

  // False once the run has stopped.
  bool wait_done(std::size_t c) {
    std::atomic<std::uint64_t>& flag = done_[c % window_];
    for (std::uint64_t v = flag.load(std::memory_order_acquire); v != c + 1;
         v = flag.load(std::memory_order_acquire)) {
      if (v == given_up) return false;
      flag.wait(v, std::memory_order_acquire);
    }
    return true;
  }

  // The scratch it returns is written through.
  // cppcheck-suppress constParameter
  Assessment& target(Hand& hand, Slot& slot) const {
    if (!options_.storeys) return hand.scratch;
    if (!slot.whole) slot.whole = std::make_unique<Assessment>();
    return *slot.whole;
  }

  // The slot's hints and, without per-storey rows, what it keeps of `a`.
  void finish(Slot& slot, const Assessment& a) const {
    const bool shown = slot.assessed && !slot.failure;
    slot.hints = dmgratio::hint_texts(slot.building, shown ? &a : nullptr, slot.reads);
    if (options_.storeys) return;
    if (!slot.assessed) {
      slot.ratio = 0.0f;
      std::memset(slot.result, 0, sizeof slot.result);
      slot.n = 0;
      slot.collapsed_count = 0;
      return;
    }
    slot.ratio = a.ratio;
    std::memcpy(slot.result, a.result, sizeof slot.result);
    slot.n = a.n;
    slot.collapsed_count = std::min(a.collapsed_count, dmgratio::max_storeys);
    std::copy_n(a.collapsed_storeys, slot.collapsed_count, slot.collapsed);
  }

  void assess_chunk(Hand& hand, std::size_t c) {
    Chunk& chunk = chunks_[c % window_];
    Slot* const slots = chunk.slots.get();
    for (std::size_t k = 0; k < chunk.size; ++k) {
      Slot& s = slots[k];
      FileRead r = hand.reader.read(hand.assessor, s.path, s.regular, s.building);
      s.failure = std::move(r.failure);
      s.reads = r.complete_reads;
      s.has_log = r.opened && options_.logs;
      s.assessed = false;
      s.log.clear();
    }
    // Without logs, what can be assessed without fail (read whole, 1 to 99
    // storeys) goes through the kernel, many buildings at once; the rest,
    // and every building with a log, through the legacy routines.
    hand.prepared.clear();
    hand.assessed.clear();
    hand.of.clear();
    for (std::size_t k = 0; k < chunk.size; ++k) {
      Slot& s = slots[k];
      if (s.failure) {
        Assessment& a = target(hand, s);
        if (options_.storeys) a = Assessment{};
        finish(s, a);
        continue;
      }
      const dmgratio::Building& b = s.building;
      if (options_.logs || b.n < 1 || b.n > dmgratio::max_storeys) {
        Assessment& a = target(hand, s);
        s.failure = hand.assessor.assess(b, a, options_.logs ? &s.log : nullptr);
        s.assessed = true;
        finish(s, a);
        continue;
      }
      Prepared p;
      p.n = b.n;
      p.heights = b.heights;
      p.displacements = b.displacements;
      p.accelerations = b.accelerations;
      p.areas = b.areas;
      p.weights = b.weights;
      Assessed out;
      out.collapsed = hand.collapsed[hand.prepared.size()];
      if (options_.storeys) {
        // The kernel writes the storeys' arrays into it.
        // cppcheck-suppress constVariable
        Assessment& a = target(hand, s);
        out.drift_ratios = a.drift_ratios;
        out.area_ratios = a.area_ratios;
        out.ranks = a.ranks;
        out.ratios = a.ratios;
      }
      hand.prepared.push_back(p);
      hand.assessed.push_back(out);
      hand.of.push_back(&s);
    }
    if (!hand.prepared.empty()) {
      assess_prepared(hand.prepared.data(), hand.assessed.data(), hand.prepared.size());
    }
    for (std::size_t j = 0; j < hand.prepared.size(); ++j) {
      finish_assessed(hand, *hand.of[j], hand.assessed[j]);
    }
    std::atomic<std::uint64_t>& flag = done_[c % window_];
    std::uint64_t was = flag.load(std::memory_order_relaxed);
    // Never over a stop's mark.
    while (was != given_up && !flag.compare_exchange_weak(was, c + 1, std::memory_order_release,
                                                          std::memory_order_relaxed)) {
    }
    flag.notify_one();
  }

  // What the kernel gave for the slot's building, as an assessment of it.
  void finish_assessed(Hand& hand, Slot& slot, const Assessed& out) const {
    const int n = slot.building.n;
    Assessment& a = target(hand, slot);
    // The per-storey arrays the kernel filled are the slot's own; what an
    // earlier building left beyond them is cleared, as a fresh assessment has it.
    if (options_.storeys && a.n > n) clear_storeys(a, n, std::min(a.n, dmgratio::max_storeys));
    const int was = std::min(a.collapsed_count, dmgratio::max_storeys);
    a.collapsed_count = 0;
    for (int i = 0; i < n; ++i) {
      if (out.collapsed[i] != 0) a.collapsed_storeys[a.collapsed_count++] = i + 1;
    }
    std::fill(a.collapsed_storeys + std::min(a.collapsed_count, was), a.collapsed_storeys + was, 0);
    a.ratio = out.ratio;
    write_frreal(out.ratio, a.result);
    a.result[frreal_width] = '\0';
    a.n = n;
    slot.assessed = true;
    finish(slot, a);
  }

  void fill_row(Slot& s, std::size_t index) {
    FileRow& row = row_;
    row.index = index;
    row.path.swap(s.path);
    row.building = s.building;
    row.failure = std::move(s.failure);
    s.failure.reset();
    row.hints.swap(s.hints);
    row.log.swap(s.log);
    row.has_log = s.has_log;
    Assessment& a = row.assessment;
    if (options_.storeys) {
      if (s.whole) {
        a = *s.whole;
      } else {
        a = Assessment{};
      }
      return;
    }
    a.ratio = s.ratio;
    std::memcpy(a.result, s.result, sizeof a.result);
    a.n = s.n;
    // Entries past the count stay zero, as in a fresh assessment.
    std::copy_n(s.collapsed, s.collapsed_count, a.collapsed_storeys);
    if (a.collapsed_count > s.collapsed_count) {
      std::fill(a.collapsed_storeys + s.collapsed_count, a.collapsed_storeys + a.collapsed_count,
                0);
    }
    a.collapsed_count = s.collapsed_count;
  }

  const std::size_t threads_;
  dmgratio::PathSource& paths_;
  const dmgratio::FileOptions options_;
  std::size_t window_ = 2;
  std::unique_ptr<Chunk[]> chunks_;
  // done_[c % window_] holds c + 1 once chunk c is assessed.
  std::unique_ptr<std::atomic<std::uint64_t>[]> done_;
  std::atomic<std::size_t> taken_{0};  // chunks handed on; all of them once stopped

  std::mutex source_;  // the paths, and what is claimed of them
  std::size_t claimed_ = 0;
  std::size_t listed_ = 0;
  bool ended_ = false;
  bool stopped_ = false;

  FileRow row_;  // the calling thread's, handed to take
};

}  // namespace

}  // namespace dmg::engine

namespace dmgratio {

Outcome Engine::assess_files(PathSource& paths, const FileOptions& options,
                             const std::function<bool(const FileRow&)>& take) {
  dmg::engine::Pool& pool = state_->pool;
  Outcome outcome = Outcome::done;
  std::mutex failed_mutex;
  std::exception_ptr failed;
  bool led = false;
  // The calling thread's tools first: a thread short of memory leaves the
  // work to the others, which it cannot.
  auto lead_hand = std::make_unique<dmg::engine::Hand>();
  auto run = std::make_unique<dmg::engine::FileRun>(pool.threads(), paths, options);
  // One piece a thread; the calling thread's leads, handing the rows on.
  pool.for_each(static_cast<std::size_t>(pool.threads()),
                [&](int thread, std::size_t) {
                  if (thread == 0) {
                    if (led) return;
                    led = true;
                  }
                  std::unique_ptr<dmg::engine::Hand> hand;
                  if (thread != 0) {
                    try {
                      hand = std::make_unique<dmg::engine::Hand>();
                    } catch (const std::bad_alloc&) {
                      return;
                    }
                  }
                  try {
                    if (thread == 0) {
                      outcome = run->lead(*lead_hand, state_->options.cancelled, take);
                    } else {
                      run->help(*hand);
                    }
                  } catch (...) {
                    {
                      std::lock_guard<std::mutex> lock(failed_mutex);
                      if (!failed) failed = std::current_exception();
                    }
                    run->stop();
                  }
                },
                {});
  if (!failed && !led) {
    // The other threads took every piece and every file: the rows wait.
    outcome = run->lead(*lead_hand, state_->options.cancelled, take);
  }
  if (failed) std::rethrow_exception(failed);
  return outcome;
}

}  // namespace dmgratio
