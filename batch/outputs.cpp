/*
 * Puts outputs in place by a rename from a temporary beside them, and clears away temporaries that
 * dead processes left. OutputFile::open chooses the way: a target that exists and is not a regular
 * file is opened directly and leaves `temporary_` empty, anything else gets a temporary. That
 * field then steers the rest, as commit renames and abandon unlinks only while it is set. The host
 * and process in a temporary's name let a later sweep tell leftovers from files still being
 * written.
 */
#include "batch/outputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dmgratio/names.h"

namespace batch {

namespace {

std::string host_name() {
  // The last byte stays zero, since gethostname may leave a cut-off name without a terminator.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  // A '/' would make the name a path; none is expected.
  std::string host(name);
  std::replace(host.begin(), host.end(), '/', '_');
  return host;
}

// The folder part of a path, its '/' kept ("" for the working folder), and
// the name after it.
void split(const std::string& path, std::string& folder, std::string& name) {
  const std::size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool all_digits(std::string_view s) {
  // Ten digits at most keep std::stol in range where long has 64 bits.
  if (s.empty() || s.size() > 10) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Signal 0 only tests for the process. A live one of another user gives EPERM, so ESRCH alone
// counts as gone.
bool process_gone(long pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Makes the folders above `path`, as mkdir -p does.
void make_parents(const std::string& path) {
  // For "a/b/c.csv" this makes "a", then "a/b"; starting at 1 skips a leading '/'. Results are
  // ignored: a folder may already exist, and a real failure shows when the file is opened.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0777);
  }
}

}  // namespace

std::string quoted_name(std::string_view path) {
  std::string out = "\"";
  dmgratio::append_encoded_name(out, path);
  out += '"';
  return out;
}

std::string temporary_for(const std::string& target) {
  std::string folder;
  std::string name;
  split(target, folder, name);
  // The same folder means the same file system, which rename() needs.
  return folder + "." + name + "." + host_name() + "." + std::to_string(getpid()) + ".tmp";
}

void remove_stale_temporaries(const std::string& folder,
                              const std::function<bool(std::string_view name)>& ours) {
  const std::string host = "." + host_name();
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    // ".TARGET.HOST.PID.tmp"
    std::string_view name(entry->d_name);
    // Read from the right, as targets and hosts may hold dots: ".out.csv.node1.4242.tmp" gives
    // 4242, then host "node1", then target "out.csv".
    if (name.size() < 5 || name[0] != '.' || name.substr(name.size() - 4) != ".tmp") continue;
    name.remove_suffix(4);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || !all_digits(name.substr(dot + 1))) continue;
    const std::string_view pid = name.substr(dot + 1);
    name = name.substr(0, dot);
    if (name.size() <= host.size() + 1 || name.substr(name.size() - host.size()) != host) continue;
    const std::string_view target = name.substr(1, name.size() - 1 - host.size());
    if (ours(target) && process_gone(std::stol(std::string(pid)))) {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  closedir(dir);
}

void remove_stale_temporaries(const std::string& target) {
  std::string folder;
  std::string name;
  split(target, folder, name);
  remove_stale_temporaries(folder, [&name](std::string_view n) { return n == name; });
}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open(const std::string& target, bool make_folders, bool sweep,
                      std::string& error) {
  target_ = target;
  struct stat st {};
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    // A device or a FIFO is written as it stands; a directory cannot be.
    fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error = "cannot open " + quoted_name(target) + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  if (sweep) remove_stale_temporaries(target);
  temporary_ = temporary_for(target);
  constexpr int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  fd_ = ::open(temporary_.c_str(), flags, 0666);
  // Folders are made only after a first open fails for want of one, so the usual case costs no
  // mkdir.
  if (fd_ < 0 && errno == ENOENT && make_folders) {
    make_parents(target);
    fd_ = ::open(temporary_.c_str(), flags, 0666);
  }
  if (fd_ < 0) {
    error = "cannot open " + quoted_name(target) + ": " + std::strerror(errno);
    temporary_.clear();
    return false;
  }
  return true;
}

bool OutputFile::close(std::string& error) {
  const int fd = fd_;
  // Cleared before closing, so that abandon() cannot close the same number twice.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) {
    error = "cannot write " + quoted_name(target_) + ": " + std::strerror(errno);
    abandon();
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string& error) {
  if (!close(error)) return false;
  if (!temporary_.empty() && rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = "cannot rename to " + quoted_name(target_) + ": " + std::strerror(errno);
    abandon();
    return false;
  }
  // Emptied once renamed, so the destructor's abandon() has nothing to unlink.
  temporary_.clear();
  return true;
}

void OutputFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace batch
