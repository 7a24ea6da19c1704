// A table being written: standard output or a file, buffered whole rows at a
// time, the file coming into place as an OutputFile does.
#pragma once

#include <string>
#include <string_view>

#include "batch/digest.h"
#include "batch/outputs.h"

namespace batch {

class Sink {
 public:
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Standard output.
  void open_standard();
  // `path`: under a temporary name renamed by finish(), or in place when it
  // stands and is not a regular file.
  bool open(const std::string& path);

  // `bytes` are whole rows, so that every write holds whole rows.
  void put(std::string_view bytes) {
    digest_.add(bytes);
    buffer_ += bytes;
    if (buffer_.size() >= flush_size) flush();
  }
  bool flush();
  // Writes what is left and closes; false with error() set when any write
  // failed, the file then left as it was.
  bool complete();
  // complete(), then the rename into place.
  bool finish();
  // Leaves the file as it was.
  void abandon() { file_.abandon(); }

  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  // The digest of everything put.
  std::string digest() const { return digest_.hex(); }
  long long bytes() const { return written_ + static_cast<long long>(buffer_.size()); }

 private:
  static constexpr std::size_t flush_size = 1 << 16;
  bool fail(const char* what);

  int fd_ = -1;
  OutputFile file_;
  Digest digest_;
  std::string path_;
  std::string buffer_;
  std::string error_;
  long long written_ = 0;
};

// Writes all of `bytes` to `fd`, waiting on a descriptor left non-blocking.
bool write_all(int fd, const char* bytes, std::size_t size);

// Writes `bytes` as the whole of the file at `path`, made with its parent
// folders when missing, under a temporary name renamed once whole; its
// folder's stale temporaries are the caller's to remove, once for all.
bool write_file(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace batch
