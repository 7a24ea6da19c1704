#include "engine/files_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diagnostics/failure.h"
#include "run/run.h"

namespace dmg::engine {

namespace {

// What the file at `mode` is, when it is one that is never opened: a FIFO
// would hold the run up waiting for a writer or its data, a socket cannot be
// read, and opening a device may do something (rewind a tape, take a line).
const char* refused_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return nullptr;
}

// Opened without waiting: a FIFO put in a regular file's place since the
// list was made opens at once, and is then refused.
int open_listed(int at, const char* name) {
  return openat(at, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

Folder::~Folder() {
  if (fd_ >= 0) close(fd_);
}

int Folder::at(const std::string& path, const char*& name) {
  name = path.c_str();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return AT_FDCWD;
  const std::size_t length = slash + 1;
  if (folder_.size() == length && path.compare(0, length, folder_) == 0) {
    // Held only from the second path in a folder on, so that paths from
    // folders all different cost no more than their own open.
    if (fd_ < 0) fd_ = open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return AT_FDCWD;
    name += length;
    return fd_;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  folder_.assign(path, 0, length);
  return AT_FDCWD;
}

int complete_reads(const std::optional<dmgratio::Diagnostic>& failure) {
  if (!failure) return data_file_reads;
  // The driver's statement is the outermost; a failure with none (the
  // system's) left no read complete.
  if (failure->statements.empty()) return 0;
  const int statement = failure->statements.back().number;
  if (statement < first_read) return 0;
  return statement - first_read < data_file_reads ? statement - first_read : data_file_reads;
}

dmgratio::Diagnostic refusal(const std::string& path, const char* what) {
  dmgratio::Diagnostic d;
  d.kind = dmgratio::FailureKind::input_output;
  d.message = std::string(ShownPath(path.c_str()).c_str()) +
              ": the data file cannot be opened: " + what + ", which is not read";
  d.statements.push_back({first_read, driver_routine});
  return d;
}

FileReader::Whole FileReader::read_whole(int fd) {
  if (room_ == 0) {
    room_ = std::size_t{64} << 10;
    text_ = std::make_unique<char[]>(room_);
  }
  size_ = 0;
  for (;;) {
    const ssize_t got = ::read(fd, text_.get() + size_, room_ - size_);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Whole::failed;
    }
    if (got == 0) return Whole::read;
    size_ += static_cast<std::size_t>(got);
    // A regular file's read comes back short only at its end.
    if (size_ < room_) return Whole::read;
    // A byte beyond the cap tells a file larger than it.
    if (room_ > whole_cap) return Whole::larger;
    const std::size_t wider = room_ * 2 > whole_cap ? whole_cap + 1 : room_ * 2;
    auto more = std::make_unique<char[]>(wider);
    std::memcpy(more.get(), text_.get(), size_);
    text_ = std::move(more);
    room_ = wider;
  }
}

FileRead FileReader::read(dmgratio::Assessor& assessor, const std::string& path, bool regular,
                          dmgratio::Building& building) {
  FileRead r;
  const char* name = nullptr;
  const int at = folder_.at(path, name);
  if (!regular && !path.empty()) {
    struct stat st {};
    if (fstatat(at, name, &st, 0) == 0) {
      if (const char* what = refused_kind(st.st_mode)) {
        building = dmgratio::Building{};
        r.failure = refusal(path, what);
        return r;
      }
    }
  }
  const int fd = path.empty() ? -1 : open_listed(at, name);

  if (fd >= 0) {
    const Whole whole = read_whole(fd);
    struct stat st {};
    const char* what = nullptr;
    // A FIFO put in a listed file's place reads as empty or fails.
    if ((whole == Whole::failed || size_ == 0) && fstat(fd, &st) == 0) {
      what = refused_kind(st.st_mode);
    }
    close(fd);
    if (what != nullptr) {
      building = dmgratio::Building{};
      r.failure = refusal(path, what);
      return r;
    }
    if (whole == Whole::read) {
      r.opened = true;
      // Named as a file opened by its path is: by the path, the place of
      // every message.
      r.failure = assessor.read_bytes(std::string_view(text_.get(), size_), building,
                                      ShownPath(path.c_str()).c_str());
      r.complete_reads = complete_reads(r.failure);
      return r;
    }
  }
  // A file larger than the cap, and whatever cannot be opened or read (a
  // directory, a missing file, a failed read), go to the record reader, whose
  // diagnostics for them are the ones dmgratio gives.
  r.failure = assessor.read_file(path.c_str(), building, r.opened);
  r.complete_reads = complete_reads(r.failure);
  return r;
}

}  // namespace dmg::engine
