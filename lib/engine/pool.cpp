#include "engine/pool.h"

#include <pthread.h>
#include <sys/mman.h>

#include <new>
#include <system_error>

namespace dmg::engine {

namespace {

// What the jobs may need beyond what the engine's caller had before it.
constexpr std::size_t headroom = std::size_t{32} << 20;

// The stack a new thread gets.
std::size_t stack_size() {
  pthread_attr_t attributes;
  std::size_t size = 0;
  if (pthread_attr_init(&attributes) != 0) return 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

// Whether `bytes` of address space are free: a reservation given back at once.
bool room_for(std::size_t bytes) {
  void* at = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) return false;
  munmap(at, bytes);
  return true;
}

}  // namespace

Pool::Pool(int threads) {
  const int wanted = threads < 1 ? 0 : threads - 1;
  // Under a limit on the address space the workers' stacks would take all
  // there is, leaving none for the jobs: a worker starts only while there is
  // room for its stack and the jobs' headroom besides.
  const std::size_t room = stack_size() + headroom;
  try {
    workers_.reserve(static_cast<std::size_t>(wanted));
    for (int k = 1; k <= wanted && room_for(room); ++k) {
      workers_.emplace_back([this, k] { serve(k); });
    }
  } catch (const std::system_error&) {
    // pthread_create failed: the limit on processes, or no room for a stack.
  } catch (const std::bad_alloc&) {
  }
}

Pool::~Pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void Pool::run_pieces(int thread, const std::function<bool()>* cancelled) {
  if (*job_.ready) {
    bool ready = false;
    try {
      ready = (*job_.ready)(thread);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stop_.store(true, std::memory_order_relaxed);
      return;
    }
    if (!ready) return;
  }
  for (;;) {
    if (stop_.load(std::memory_order_relaxed)) return;
    const std::size_t piece = next_.fetch_add(1, std::memory_order_relaxed);
    if (piece >= job_.pieces) return;
    try {
      (*job_.work)(thread, piece);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stop_.store(true, std::memory_order_relaxed);
      return;
    }
    if (cancelled != nullptr && *cancelled && (*cancelled)()) {
      stop_.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

void Pool::serve(int thread) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return closing_ || generation_ != seen; });
      if (closing_) return;
      seen = generation_;
    }
    run_pieces(thread, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) idle_.notify_one();
  }
}

bool Pool::for_each(std::size_t pieces, const std::function<void(int, std::size_t)>& work,
                    const std::function<bool()>& cancelled, const std::function<bool(int)>& ready) {
  // Asked before any piece, so that a stop asked for between two jobs wakes
  // no worker.
  if (cancelled && cancelled()) return false;
  if (pieces == 0) return true;
  job_ = {pieces, &work, &ready};
  next_.store(0, std::memory_order_relaxed);
  stop_.store(false, std::memory_order_relaxed);
  failure_ = nullptr;
  // A single piece needs no worker woken.
  const bool wake = pieces > 1 && !workers_.empty();
  if (wake) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = static_cast<int>(workers_.size());
      ++generation_;
    }
    wake_.notify_all();
  }
  run_pieces(0, &cancelled);
  if (wake) {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return busy_ == 0; });
  }
  if (failure_) std::rethrow_exception(failure_);
  return !stop_.load(std::memory_order_relaxed);
}

}  // namespace dmg::engine
