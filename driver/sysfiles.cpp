/*
 * Wraps the system calls for files and the environment. Failures come back as a return value, with
 * the cause left in errno for the caller, and nothing here raises.
 */
#include "driver/sysfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dmg {

namespace {

// Folds ASCII letters only. An entry shorter than the name ends the loop at its NUL, which differs
// from the name's character.
bool same_name_ignoring_case(const char* name, const char* entry, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char a = static_cast<unsigned char>(name[i]);
    unsigned char b = static_cast<unsigned char>(entry[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// Refuses a directory, which open(2) would accept for reading.
int refuse_directory(int fd) {
  // A failed open passes through with its errno; for a directory errno is set after close(), which
  // could change it.
  struct stat info;
  if (fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// For "log08" the entry "LOG08=x.txt" matches with '=' at index 5, and the result points at
// "x.txt" inside the environment itself. The first match wins, and an empty value gives an empty
// string, not null.
const char* environment_path(const char* name) {
  std::size_t length = std::strlen(name);
  // No variable's name is empty or holds '=': "a=b" must not match a=b=c.
  if (length == 0 || std::strchr(name, '=') != nullptr) return nullptr;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (same_name_ignoring_case(name, *entry, length) && (*entry)[length] == '=') {
      return *entry + length + 1;
    }
  }
  return nullptr;
}

bool file_exists(const char* path) {
  struct stat info;
  return stat(path, &info) == 0;
}

int open_for_reading(const char* path) { return refuse_directory(open_retrying(path, O_RDONLY)); }

// Existing contents are kept, unlike in open_write_replace.
int open_read_write_create(const char* path) { return open_retrying(path, O_RDWR | O_CREAT); }

int open_write_replace(const char* path) {
  return open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC);
}

// A write may take fewer bytes than asked: if 60 of 100 go out, the loop goes on with the other
// 40.
bool write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, bytes, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// A pipe or terminal has no length to cut, so it counts as success.
bool cut_file(int fd, long long length) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) return true;
  return ftruncate(fd, static_cast<off_t>(length)) == 0;
}

// On Linux an interrupted close has already released the descriptor; a retry could close one
// opened since.
bool close_file(int fd) { return close(fd) == 0 || errno == EINTR; }

const char* system_error_text(int error) { return std::strerror(error); }

}  // namespace dmg
