#include "batch/runner.h"

#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "batch/logs.h"
#include "batch/sink.h"

namespace batch {

namespace {

struct Slot {
  Row row;
  std::string failed;
};

// Assesses buildings [from, to) of the slice into `slots`, two at a time
// but with logs, and writes their logs.
void assess_into(Worker& worker, const Work& work, std::size_t from, std::size_t to, Slot* slots) {
  const std::vector<Input>& inputs = *work.inputs;
  const bool logs = !work.logs.empty();
  std::size_t k = from;
  for (; !logs && k + 1 < to; k += 2) {
    Slot& one = slots[k - from];
    Slot& two = slots[k + 1 - from];
    worker.assess_two(inputs[work.first + k], inputs[work.first + k + 1], work.storeys, one.row,
                      two.row);
    one.failed.clear();
    two.failed.clear();
  }
  for (; k < to; ++k) {
    Slot& slot = slots[k - from];
    const Input& input = inputs[work.first + k];
    worker.assess(input, work.storeys, logs, slot.row);
    slot.failed.clear();
    if (slot.row.has_log) write_file(log_path(work.logs, input.path), slot.row.log, slot.failed);
  }
}

// Gives the calling thread a descriptor table and credentials of its own,
// the same as the process's. Its files then take consecutive numbers, which
// its Closer closes a run at a time; and every file opened and closed counts
// a reference to the credentials, a count that threads sharing one would
// pass back and forth between CPUs (bench/batch.sh, -j 8: 5% less CPU time).
// Setting the keep-capabilities flag to what it is makes the new
// credentials. Should either fail, nothing changes but the speed.
void stand_apart() {
  unshare(CLONE_FILES);
  const int keep = prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0);
  if (keep >= 0) prctl(PR_SET_KEEPCAPS, keep, 0, 0, 0);
}

}  // namespace

void run(const Work& work,
         const std::function<bool(std::size_t, const Row&, const std::string&)>& take) {
  if (work.threads <= 1 || work.count <= 1) {
    // One thread needs no window: each pair of rows is taken as soon as it
    // is made.
    auto worker = std::make_unique<Worker>();
    Slot slots[2];
    for (std::size_t k = 0; k < work.count; k += 2) {
      const std::size_t to = std::min(k + 2, work.count);
      assess_into(*worker, work, k, to, slots);
      for (std::size_t j = k; j < to; ++j) {
        if (!take(work.first + j, slots[j - k].row, slots[j - k].failed)) return;
      }
    }
    return;
  }

  // Rows are claimed and handed on a chunk at a time, so that threads meet
  // once every few hundred microseconds rather than at every building. A
  // window of chunks per thread bounds the rows in flight. It is wide enough
  // for a thread the system has set aside for a few milliseconds (a busy or
  // shared machine) not to stop the others: a window of 3 chunks a thread
  // took twice the time of one of 16 on a virtual machine whose host was
  // busy (bench/batch.sh). Rows with storeys or logs are large; their window
  // stays narrow.
  const std::size_t chunk =
      std::clamp<std::size_t>(work.count / (4 * static_cast<std::size_t>(work.threads)), 1, 32);
  const std::size_t chunks = (work.count + chunk - 1) / chunk;
  const std::size_t per_thread = work.storeys || !work.logs.empty() ? 3 : 16;
  const std::size_t window = per_thread * static_cast<std::size_t>(work.threads);
  std::vector<Slot> slots(window * chunk);
  // done[c % window] holds c + 1 once chunk c is assessed.
  std::unique_ptr<std::atomic<std::uint32_t>[]> done(new std::atomic<std::uint32_t>[window]);
  for (std::size_t w = 0; w < window; ++w) done[w].store(0, std::memory_order_relaxed);
  std::atomic<std::size_t> next{0};   // the next chunk to claim
  std::atomic<std::size_t> taken{0};  // chunks handed on, or all of them once stopped
  std::atomic<bool> stop{false};

  auto work_loop = [&] {
    stand_apart();
    Worker worker;
    for (;;) {
      const std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
      if (c >= chunks) return;
      for (std::size_t t = taken.load(std::memory_order_acquire); c >= t + window;
           t = taken.load(std::memory_order_acquire)) {
        taken.wait(t, std::memory_order_acquire);
      }
      if (stop.load(std::memory_order_relaxed)) return;
      const std::size_t from = c * chunk;
      const std::size_t to = std::min(from + chunk, work.count);
      assess_into(worker, work, from, to, &slots[(c % window) * chunk]);
      std::atomic<std::uint32_t>& flag = done[c % window];
      flag.store(static_cast<std::uint32_t>(c + 1), std::memory_order_release);
      flag.notify_one();
    }
  };
  std::vector<std::thread> threads;
  const std::size_t count = std::min(chunks, static_cast<std::size_t>(work.threads));
  threads.reserve(count);
  for (std::size_t t = 0; t < count; ++t) threads.emplace_back(work_loop);

  auto is_done = [&](std::size_t c) {
    return done[c % window].load(std::memory_order_acquire) == static_cast<std::uint32_t>(c + 1);
  };
  auto wait_done = [&](std::size_t c) {
    std::atomic<std::uint32_t>& flag = done[c % window];
    const auto mark = static_cast<std::uint32_t>(c + 1);
    for (std::uint32_t v = flag.load(std::memory_order_acquire); v != mark;
         v = flag.load(std::memory_order_acquire)) {
      flag.wait(v, std::memory_order_acquire);
    }
  };
  // A wake-up costs as much as a few buildings: rather than once a chunk,
  // the taker sleeps until the chunks the other threads hold are done too.
  const std::size_t lag = count - 1;
  for (std::size_t c = 0; c < chunks; ++c) {
    if (!is_done(c)) {
      wait_done(std::min(c + lag, chunks - 1));
      wait_done(c);
    }
    const std::size_t from = c * chunk;
    const std::size_t to = std::min(from + chunk, work.count);
    const Slot* base = &slots[(c % window) * chunk];
    bool go_on = true;
    for (std::size_t k = from; k < to && go_on; ++k) {
      const Slot& slot = base[k - from];
      go_on = take(work.first + k, slot.row, slot.failed);
    }
    if (!go_on) {
      stop.store(true, std::memory_order_relaxed);
      taken.store(chunks + window, std::memory_order_release);
      taken.notify_all();
      break;
    }
    taken.store(c + 1, std::memory_order_release);
    taken.notify_all();
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace batch
