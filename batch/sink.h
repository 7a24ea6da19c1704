// A table being written: standard output or a file, buffered, and for a part
// of a sharded run a temporary name renamed into place once it is whole.
#pragma once

#include <string>
#include <string_view>

namespace batch {

class Sink {
 public:
  Sink() = default;
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Standard output.
  void open_standard();
  // `path`, created or emptied; with `atomic`, written under a temporary name
  // beside it and renamed to it by finish().
  bool open(const std::string& path, bool atomic);

  void put(std::string_view bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= flush_size) flush();
  }
  bool flush();
  // Writes what is left, closes and renames; false with error() set when
  // any write failed.
  bool finish();

  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  long long bytes() const { return written_ + static_cast<long long>(buffer_.size()); }

 private:
  static constexpr std::size_t flush_size = 1 << 16;
  bool fail(const char* what);

  int fd_ = -1;
  bool own_ = false;
  std::string path_;
  std::string temporary_;
  std::string buffer_;
  std::string error_;
  long long written_ = 0;
};

// Writes all of `bytes` to `fd`, waiting on a descriptor left non-blocking.
bool write_all(int fd, const char* bytes, std::size_t size);

// Writes `bytes` as the whole of the file at `path`, made with its parent
// folders when missing.
bool write_file(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace batch
