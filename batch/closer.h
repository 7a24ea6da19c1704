// Descriptors of files already read, closed a run at a time: one
// close_range over a run of consecutive numbers costs little more than one
// close. bench/batch.sh's 10^5 files on one thread: 0.64 to 0.70 s in the
// system closing each, 0.58 to 0.62 s so.
#pragma once

namespace batch {

class Closer {
 public:
  Closer() = default;
  ~Closer() { flush(); }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;

  // `fd` is ours and is closed by the next flush, at the latest once `most`
  // are held.
  void close_later(int fd);
  // Closes every descriptor held: each run of consecutive numbers with one
  // call, as all of its numbers are ours; any other alone.
  void flush();

  static constexpr int most = 64;

 private:
  int held_[most] = {};
  int count_ = 0;
};

}  // namespace batch
