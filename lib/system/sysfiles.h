// Files and environment: the few system calls the run needs, so that the rest
// of the program never touches file descriptors by hand.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace dmg {

// False only when nothing is at `path` (ENOENT, ENOTDIR). A path that cannot
// be looked at (a directory that may not be searched, a loop of links, a disk
// error) may name a file, and opening it then tells why it cannot be read.
bool file_may_exist(const char* path);

// Each returns a descriptor, or -1 with errno set. Directories are refused
// with EISDIR, since the program reads and writes only text files.
int open_for_reading(const char* path);
int open_read_write_create(const char* path);  // at the first byte, not emptied
int open_write_replace(const char* path);      // created or emptied

// Reads what is there, up to `room` bytes, waiting as a blocking read would:
// the count (0 at the end), or -1 with errno set.
ssize_t read_some(int fd, char* into, std::size_t room);

// Waits for the whole of a regular file to be this descriptor's alone (an
// advisory lock, held until the file is closed), so that runs sharing it take
// it one after the other. Other files (/dev/null, pipes) are not locked, nor
// is a file whose file system keeps no locks.
void lock_regular_file(int fd);

// Writes all of `size` bytes, waiting as a blocking write would; false with
// errno set on failure.
bool write_all(int fd, const char* bytes, std::size_t size);

// Cuts a regular file at `length` and goes on writing there; other files
// (devices, pipes) are left alone.
bool cut_file(int fd, long long length);

// Cuts a regular file at `length` and leaves its offset where it is, for
// bytes about to be written there; other files are left alone.
bool cut_file_ahead(int fd, long long length);

// Closes and reports whether everything written reached the file.
bool close_file(int fd);

// Text of the system's error code, safe to call from many threads at once.
struct ErrorText {
  char text[128];
  const char* c_str() const { return text; }
};
ErrorText system_error_text(int error);

}  // namespace dmg
