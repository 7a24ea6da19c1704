// The engine's threads: started once with the engine and handed one job at a
// time, the calling thread working beside them. Work comes in pieces claimed
// in turn, so that uneven pieces even out and a cancellation is seen between
// two pieces of the calling thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dmg::engine {

class Pool {
 public:
  // Starts up to threads - 1 workers; one that cannot be started (a limit on
  // processes, no room for its stack and the jobs' headroom) leaves the pool
  // on those it has.
  explicit Pool(int threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The threads a job runs on: the workers started and the caller's.
  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs work(thread, piece) for pieces 0 to pieces - 1, each once, spread
  // over the threads (the caller's is thread 0). `cancelled`, when set, is
  // asked on the calling thread first and after each of its pieces; once it
  // says so, no
  // piece starts any more and the call returns false when those under way are
  // done. An exception of a piece stops the job the same way and is thrown
  // again here. `ready`, when set, is called on each thread before it takes
  // its first piece; a worker for which it is false leaves the job to the
  // others.
  bool for_each(std::size_t pieces, const std::function<void(int, std::size_t)>& work,
                const std::function<bool()>& cancelled,
                const std::function<bool(int)>& ready = nullptr);

 private:
  struct Job {
    std::size_t pieces = 0;
    const std::function<void(int, std::size_t)>* work = nullptr;
    const std::function<bool(int)>* ready = nullptr;
  };

  void serve(int thread);
  void run_pieces(int thread, const std::function<bool()>* cancelled);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;  // workers wait here for a job
  std::condition_variable idle_;  // the caller waits here for the job to end
  std::uint64_t generation_ = 0;  // counts the jobs handed out
  int busy_ = 0;                  // workers still on the current job
  bool closing_ = false;
  Job job_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::exception_ptr failure_;
};

}  // namespace dmg::engine
