#include "system/sysfiles.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dmg {

namespace {

// Refuses a directory, which open(2) would accept for reading.
int refuse_directory(int fd) {
  struct stat info;
  if (fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

// A file opened while standard output or error is closed would take its
// descriptor, and what is written to that stream would land in the file.
int above_standard_streams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return above_standard_streams(fd);
}

// A descriptor the caller left non-blocking (a shared pipe or terminal) says
// EAGAIN where a blocking one would wait; wait for it here instead. False
// with errno kept for any other failure.
bool waited_for(int fd, short events) {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd wanted{fd, events, 0};
  while (poll(&wanted, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool file_may_exist(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

int open_for_reading(const char* path) { return refuse_directory(open_retrying(path, O_RDONLY)); }

int open_read_write_create(const char* path) { return open_retrying(path, O_RDWR | O_CREAT); }

int open_write_replace(const char* path) {
  return open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC);
}

ssize_t read_some(int fd, char* into, std::size_t room) {
  for (;;) {
    const ssize_t got = read(fd, into, room);
    if (got >= 0 || (errno != EINTR && !waited_for(fd, POLLIN))) return got;
  }
}

void lock_regular_file(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  int locked;
  do {
    locked = flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
}

bool write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, bytes, size);
    if (done < 0) {
      if (errno == EINTR || waited_for(fd, POLLOUT)) continue;
      return false;
    }
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool cut_file(int fd, long long length) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) return true;
  return ftruncate(fd, static_cast<off_t>(length)) == 0 &&
         lseek(fd, static_cast<off_t>(length), SEEK_SET) >= 0;
}

bool cut_file_ahead(int fd, long long length) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) return true;
  return ftruncate(fd, static_cast<off_t>(length)) == 0;
}

bool close_file(int fd) { return close(fd) == 0 || errno == EINTR; }

namespace {

// strerror_r returns the text (GNU) or fills the buffer (POSIX).
[[maybe_unused]] const char* error_text_of(const char* text, const char*) { return text; }
[[maybe_unused]] const char* error_text_of(int, const char* buffer) { return buffer; }

}  // namespace

ErrorText system_error_text(int error) {
  ErrorText out{};
  char buffer[sizeof out.text] = {};
  const char* text = error_text_of(strerror_r(error, buffer, sizeof buffer), buffer);
  std::strncpy(out.text, text, sizeof out.text - 1);
  return out;
}

}  // namespace dmg
