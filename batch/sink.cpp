/*
 * Collects table text in memory and writes it to a descriptor, either standard output or an output
 * file's. The first error sticks, and complete() then abandons the file instead of closing it.
 */
#include "batch/sink.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace batch {

bool write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    // A short write leaves the rest for the next turn, and an interrupted one is tried again with
    // nothing moved.
    if (put > 0) {
      bytes += put;
      size -= static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, -1);
    } else if (put < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

void Sink::open_standard() {
  fd_ = 1;
  path_ = "standard output";
}

bool Sink::open(const std::string& path) {
  path_ = path;
  if (!file_.open(path, false, true, error_)) return false;
  fd_ = file_.fd();
  return true;
}

bool Sink::fail(const char* what) {
  if (error_.empty()) {
    error_ = std::string(what) + " " + quoted_name(path_) + ": " + std::strerror(errno);
  }
  return false;
}

bool Sink::flush() {
  if (buffer_.empty() || !error_.empty()) {
    // After an error the buffered bytes are thrown away, so the table is not continued past a
    // hole.
    buffer_.clear();
    return error_.empty();
  }
  const bool ok = write_all(fd_, buffer_.data(), buffer_.size());
  written_ += static_cast<long long>(buffer_.size());
  buffer_.clear();
  return ok || fail("cannot write");
}

bool Sink::complete() {
  // The result can be dropped, since a failed write has set `error_`, which is tested below.
  flush();
  if (fd_ != 1 && fd_ >= 0) {
    if (error_.empty()) {
      file_.close(error_);
    } else {
      file_.abandon();
    }
  }
  fd_ = -1;
  return error_.empty();
}

bool Sink::finish() { return complete() && file_.commit(error_); }

bool write_file(const std::string& path, std::string_view bytes, std::string& error) {
  OutputFile file;
  if (!file.open(path, true, false, error)) return false;
  if (!write_all(file.fd(), bytes.data(), bytes.size())) {
    error = "cannot write " + quoted_name(path) + ": " + std::strerror(errno);
    return false;
  }
  return file.commit(error);
}

}  // namespace batch
