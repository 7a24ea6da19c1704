#include "batch/sink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace batch {

bool write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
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

Sink::~Sink() {
  if (own_ && fd_ >= 0) close(fd_);
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

void Sink::open_standard() {
  fd_ = 1;
  own_ = false;
  path_ = "standard output";
}

bool Sink::open(const std::string& path, bool atomic) {
  path_ = path;
  std::string target = path;
  if (atomic) {
    temporary_ = path + ".tmp." + std::to_string(getpid());
    target = temporary_;
  }
  fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  own_ = true;
  if (fd_ < 0) {
    temporary_.clear();
    return fail("cannot open");
  }
  return true;
}

bool Sink::fail(const char* what) {
  if (error_.empty()) error_ = std::string(what) + " \"" + path_ + "\": " + std::strerror(errno);
  return false;
}

bool Sink::flush() {
  if (buffer_.empty() || !error_.empty()) {
    buffer_.clear();
    return error_.empty();
  }
  const bool ok = write_all(fd_, buffer_.data(), buffer_.size());
  written_ += static_cast<long long>(buffer_.size());
  buffer_.clear();
  return ok || fail("cannot write");
}

bool Sink::finish() {
  flush();
  if (own_ && fd_ >= 0) {
    if (close(fd_) != 0) fail("cannot write");
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    if (error_.empty() && rename(temporary_.c_str(), path_.c_str()) != 0) fail("cannot rename to");
    if (!error_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
  }
  return error_.empty();
}

namespace {

// Makes the folders above `path`, as mkdir -p does.
void make_parents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0777);
  }
}

}  // namespace

bool write_file(const std::string& path, std::string_view bytes, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 && errno == ENOENT) {
    make_parents(path);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (fd < 0) {
    error = "cannot open \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  const bool ok = write_all(fd, bytes.data(), bytes.size());
  const int saved = errno;
  if (close(fd) != 0 || !ok) {
    error = "cannot write \"" + path + "\": " + std::strerror(ok ? errno : saved);
    return false;
  }
  return true;
}

}  // namespace batch
