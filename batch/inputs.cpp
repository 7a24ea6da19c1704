#include "batch/inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace batch {

namespace {

// Collects the regular files beneath the open directory `fd` as paths
// `prefix` + name; names beginning with '.' and links to directories are
// passed over.
bool walk(int fd, const std::string& prefix, std::vector<std::string>& found, std::string& error) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    error = "cannot read the directory \"" + prefix + "\": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN || type == DT_LNK) {
      struct stat st {};
      // A link is looked through for a regular file, never for a directory.
      const int flags = type == DT_LNK ? 0 : AT_SYMLINK_NOFOLLOW;
      if (fstatat(dirfd(dir), entry->d_name, &st, flags) != 0) continue;
      if (S_ISREG(st.st_mode)) {
        type = DT_REG;
      } else if (S_ISDIR(st.st_mode) && type != DT_LNK) {
        type = DT_DIR;
      } else {
        continue;
      }
    }
    if (type == DT_REG) {
      found.push_back(prefix + entry->d_name);
    } else if (type == DT_DIR) {
      const int sub =
          openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const std::string sub_prefix = prefix + entry->d_name + "/";
      if (sub < 0) {
        error = "cannot read the directory \"" + sub_prefix + "\": " + std::strerror(errno);
        ok = false;
        break;
      }
      if (!walk(sub, sub_prefix, found, error)) {
        ok = false;
        break;
      }
    }
    errno = 0;
  }
  if (ok && errno != 0) {
    error = "cannot read the directory \"" + prefix + "\": " + std::strerror(errno);
    ok = false;
  }
  closedir(dir);
  return ok;
}

// Reads a whole descriptor, waiting on one left non-blocking.
bool read_all(int fd, std::string& text) {
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      text.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return true;
    } else if (errno == EAGAIN) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, -1);
    } else if (errno != EINTR) {
      return false;
    }
  }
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
    // folders all different cost no more than before.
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

namespace {

constexpr unsigned char unknown_type = DT_UNKNOWN;

enum Kind : unsigned char { other, regular, directory };

// A path's kind from a look at it, its links followed.
Kind looked_kind(Folder& folder, const std::string& path) {
  struct stat st {};
  const char* name = nullptr;
  const int at = folder.at(path, name);
  if (path.empty() || fstatat(at, name, &st, 0) != 0) return other;
  if (S_ISDIR(st.st_mode)) return directory;
  return S_ISREG(st.st_mode) ? regular : other;
}

// The length of the folder part of a path, its last '/' included.
std::size_t folder_length(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// The paths from `from` on, before `to`, in the same folder as the first.
std::size_t run_in_folder(const std::vector<std::string>& paths, std::size_t from, std::size_t to) {
  const std::size_t length = folder_length(paths[from]);
  std::size_t end = from + 1;
  while (end < to && folder_length(paths[end]) == length &&
         paths[end].compare(0, length, paths[from], 0, length) == 0) {
    ++end;
  }
  return end - from;
}

// From this many paths in a row in one folder, the folder is read once for
// their types, unless it holds many more entries than that.
constexpr std::size_t listed_run = 16;

// The kinds of paths [from, to).
void look_kinds(const std::vector<std::string>& paths, std::size_t from, std::size_t to,
                std::vector<unsigned char>& kind) {
  Folder folder;
  FolderTypes types;
  for (std::size_t k = from; k < to;) {
    const std::size_t run = run_in_folder(paths, k, to);
    const std::size_t length = folder_length(paths[k]);
    const bool listed = run >= listed_run && types.read(paths[k].substr(0, length), 4 * run + 1024);
    for (const std::size_t end = k + run; k < end; ++k) {
      const unsigned char type =
          listed ? types.type_of(std::string_view(paths[k]).substr(length)) : unknown_type;
      if (type == DT_REG) {
        kind[k] = regular;
      } else if (type == DT_DIR) {
        kind[k] = directory;
      } else if (type == unknown_type || type == DT_LNK) {
        // Not in the folder as read, not told, or a link to follow.
        kind[k] = looked_kind(folder, paths[k]);
      } else {
        kind[k] = other;
      }
    }
  }
}

}  // namespace

bool FolderTypes::read(const std::string& prefix, std::size_t most) {
  types_.clear();
  DIR* dir = opendir(prefix.empty() ? "." : prefix.c_str());
  if (dir == nullptr) return false;
  bool ok = true;
  while (dirent* entry = readdir(dir)) {
    if (types_.size() == most) {
      ok = false;
      break;
    }
    types_.emplace(entry->d_name, entry->d_type);
  }
  closedir(dir);
  if (!ok) types_.clear();
  return ok;
}

unsigned char FolderTypes::type_of(std::string_view name) const {
  const auto at = types_.find(name);
  return at != types_.end() ? at->second : unknown_type;
}

bool add_paths(std::vector<std::string>& paths, std::vector<Input>& inputs, std::string& error,
               int threads) {
  // Which paths are directories and which regular files, looked up on
  // several threads for a long list: on one, the look-ups alone would take a
  // good part of a run. A regular file is then read without a look of its own.
  std::vector<unsigned char> kind(paths.size(), other);
  auto look = [&](std::size_t from, std::size_t to) { look_kinds(paths, from, to, kind); };
  constexpr std::size_t per_thread = 4096;
  std::size_t parts = paths.size() / per_thread;
  if (parts > static_cast<std::size_t>(threads)) parts = static_cast<std::size_t>(threads);
  if (parts <= 1) {
    look(0, paths.size());
  } else {
    std::vector<std::thread> lookers;
    lookers.reserve(parts);
    for (std::size_t p = 0; p < parts; ++p) {
      lookers.emplace_back(look, paths.size() * p / parts, paths.size() * (p + 1) / parts);
    }
    for (std::thread& t : lookers) t.join();
  }

  inputs.reserve(inputs.size() + paths.size());
  for (std::size_t k = 0; k < paths.size(); ++k) {
    std::string& path = paths[k];
    const int fd =
        kind[k] == directory ? open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0) {
      // A directory that cannot be opened is its own row, as any unreadable file.
      inputs.push_back({std::move(path), kind[k] == regular});
      continue;
    }
    std::vector<std::string> found;
    if (!walk(fd, path.back() == '/' ? path : path + "/", found, error)) return false;
    std::sort(found.begin(), found.end());
    // cppcheck-suppress useStlAlgorithm
    for (std::string& f : found) inputs.push_back({std::move(f), true});
  }
  return true;
}

bool add_list(const std::string& list, std::vector<Input>& inputs, std::string& error,
              int threads) {
  std::string text;
  const bool standard = list == "-";
  const int fd = standard ? 0 : open(list.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && read_all(fd, text);
  if (!ok) {
    error = "cannot read the list \"" + list + "\": " + std::strerror(errno);
    if (fd > 0 && !standard) close(fd);
    return false;
  }
  if (!standard) close(fd);
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) paths.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return add_paths(paths, inputs, error, threads);
}

bool climbs(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end - start == 2 && path.compare(start, 2, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

std::uint64_t list_digest(const std::vector<Input>& inputs) {
  // FNV-1a over the paths, each ended by a NUL, which no path holds.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 0x100000001b3ULL;
  };
  for (const Input& in : inputs) {
    for (char c : in.path) mix(static_cast<unsigned char>(c));
    mix(0);
  }
  return h;
}

}  // namespace batch
