#include "batch/runner.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "batch/sink.h"

namespace batch {

namespace {

struct Slot {
  Row row;
  std::string failed;
  bool done = false;
};

// Assesses one building into `slot`, and writes its log.
void assess_into(Worker& worker, const Work& work, std::size_t index, Slot& slot) {
  const Input& input = (*work.inputs)[index];
  const bool logs = !work.logs.empty();
  worker.assess(input.path, input.regular, work.storeys, logs, slot.row);
  slot.failed.clear();
  if (slot.row.has_log) write_file(log_path(work.logs, input.path), slot.row.log, slot.failed);
}

}  // namespace

std::string log_path(const std::string& folder, const std::string& file) {
  std::size_t start = 0;
  while (start < file.size() && file[start] == '/') ++start;
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path.append(file, start);
  path += ".LOG08";
  return path;
}

void run(const Work& work,
         const std::function<bool(std::size_t, const Row&, const std::string&)>& take) {
  if (work.threads <= 1 || work.count <= 1) {
    // One thread needs no window: each row is taken as soon as it is made.
    auto worker = std::make_unique<Worker>();
    Slot slot;
    for (std::size_t k = 0; k < work.count; ++k) {
      assess_into(*worker, work, work.first + k, slot);
      if (!take(work.first + k, slot.row, slot.failed)) return;
    }
    return;
  }

  // Enough rows in flight that a slow building holds no thread up for long,
  // few enough that memory stays small.
  const std::size_t window = 32 * static_cast<std::size_t>(work.threads);
  std::vector<Slot> slots(window);
  std::mutex mutex;
  std::condition_variable ready;  // the next row to take is done
  std::condition_variable room;   // a slot has been taken
  std::size_t claimed = 0;
  std::size_t taken = 0;
  bool stop = false;
  // Sleepers are counted, so that nobody is woken who is not waiting: a
  // wake-up costs more than a building.
  int room_waiters = 0;
  bool taker_waits = false;

  auto work_loop = [&] {
    Worker worker;
    for (;;) {
      std::size_t k;
      {
        std::unique_lock lock(mutex);
        ++room_waiters;
        room.wait(lock, [&] { return stop || claimed >= work.count || claimed < taken + window; });
        --room_waiters;
        if (stop || claimed >= work.count) return;
        k = claimed++;
      }
      Slot& slot = slots[k % window];
      assess_into(worker, work, work.first + k, slot);
      std::lock_guard lock(mutex);
      slot.done = true;
      if (k == taken && taker_waits) ready.notify_one();
    }
  };
  std::vector<std::thread> threads;
  const int count = work.count < static_cast<std::size_t>(work.threads)
                        ? static_cast<int>(work.count)
                        : work.threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (int t = 0; t < count; ++t) threads.emplace_back(work_loop);

  for (std::size_t k = 0; k < work.count; ++k) {
    Slot& slot = slots[k % window];
    {
      std::unique_lock lock(mutex);
      taker_waits = true;
      ready.wait(lock, [&] { return slot.done; });
      taker_waits = false;
    }
    const bool go_on = take(work.first + k, slot.row, slot.failed);
    bool wake;
    {
      std::lock_guard lock(mutex);
      slot.done = false;
      ++taken;
      if (!go_on) stop = true;
      wake = room_waiters > 0;
    }
    if (!go_on) {
      room.notify_all();
    } else if (wake) {
      room.notify_one();
    }
    if (!go_on) break;
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace batch
