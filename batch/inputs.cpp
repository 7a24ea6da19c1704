#include "batch/inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace batch {

namespace {

// Collects the regular files beneath the open directory `fd` as paths
// `prefix` + name; names beginning with '.' and links to directories are
// passed over. A subdirectory that cannot be opened stands as itself: its
// row tells why it cannot be read, as it would given alone.
bool walk(int fd, const std::string& prefix, std::vector<Input>& found, std::string& error) {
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
      found.push_back({prefix + entry->d_name, true});
    } else if (type == DT_DIR) {
      const int sub =
          openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        found.push_back({prefix + entry->d_name, false});
        errno = 0;
        continue;
      }
      if (!walk(sub, prefix + entry->d_name + "/", found, error)) {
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

namespace {

using dmgratio::PathKind;

// Adds each of `paths` of `kind`: itself, or a directory's files.
bool expand(std::vector<std::string>& paths, const PathKind* kind, std::vector<Input>& inputs,
            std::string& error);

}  // namespace

bool add_paths(dmgratio::Engine& engine, std::vector<std::string>& paths,
               std::vector<Input>& inputs, std::string& error) {
  // A regular file found so is then read without a look of its own.
  std::vector<PathKind> kind;
  engine.path_kinds(paths, kind);
  return expand(paths, kind.data(), inputs, error);
}

namespace {

bool expand(std::vector<std::string>& paths, const PathKind* kind, std::vector<Input>& inputs,
            std::string& error) {
  inputs.reserve(inputs.size() + paths.size());
  for (std::size_t k = 0; k < paths.size(); ++k) {
    std::string& path = paths[k];
    const int fd = kind[k] == PathKind::directory
                       ? open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : -1;
    if (fd < 0) {
      // A directory that cannot be opened is its own row, as any unreadable file.
      inputs.push_back({std::move(path), kind[k] == PathKind::regular});
      continue;
    }
    std::vector<Input> found;
    if (!walk(fd, path.back() == '/' ? path : path + "/", found, error)) return false;
    std::sort(found.begin(), found.end(),
              [](const Input& a, const Input& b) { return a.path < b.path; });
    std::move(found.begin(), found.end(), std::back_inserter(inputs));
  }
  return true;
}

}  // namespace

bool split_list(std::string_view text, const std::string& list, std::uint64_t line,
                std::vector<std::string>& paths, std::string& error) {
  std::size_t start = 0;
  while (start < text.size()) {
    ++line;
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t stop = end;
    // A list written on Windows ends its lines with CR LF: no path ends with CR.
    if (stop > start && text[stop - 1] == '\r') --stop;
    const std::string_view path = text.substr(start, stop - start);
    if (path.find('\0') != std::string_view::npos) {
      error = "the list \"" + list + "\", line " + std::to_string(line) +
              ": holds a NUL, which no path can";
      return false;
    }
    if (!path.empty()) paths.emplace_back(path);
    start = end + 1;
  }
  return true;
}

namespace {

void mix_path(std::uint64_t& h, const std::string& path) {
  // FNV-1a over the paths, each ended by a NUL, which no path holds.
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h *= 0x100000001b3ULL;
}

constexpr std::uint64_t digest_start = 0xcbf29ce484222325ULL;

}  // namespace

// A list file's paths, read a piece at a time, its directories walked as
// they come.
class InputList::Stream {
 public:
  // The first reading has `engine` find the kinds of the paths and keeps
  // them in `kinds`; a second one (no engine) takes them from there, so that
  // it only reads lines and walks directories.
  Stream(int fd, std::string list, dmgratio::Engine* engine, std::vector<PathKind>& kinds)
      : fd_(fd),
        list_(std::move(list)),
        engine_(engine),
        kinds_(kinds),
        batch_(engine == nullptr
                   ? 512
                   : 4096 * static_cast<std::size_t>(std::clamp(engine->threads(), 1, 16))) {}
  ~Stream() { close(fd_); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The next input; false at the end of the list, with `error` set when it
  // could not be read.
  bool next(Input& input, std::string& error) {
    while (at_ == ready_.size()) {
      if (ended_) return false;
      if (!more(error)) {
        ended_ = true;
        return false;
      }
    }
    input = std::move(ready_[at_++]);
    return true;
  }

 private:
  bool more(std::string& error) {
    ready_.clear();
    at_ = 0;
    paths_.clear();
    while (paths_.size() < batch_) {
      const std::size_t lf = text_.find('\n', scan_);
      if (lf != std::string::npos) {
        const std::string_view line = std::string_view(text_).substr(begin_, lf + 1 - begin_);
        if (!split_list(line, list_, line_++, paths_, error)) return false;
        begin_ = scan_ = lf + 1;
        continue;
      }
      if (drained_) {
        if (begin_ < text_.size() &&
            !split_list(std::string_view(text_).substr(begin_), list_, line_++, paths_, error)) {
          return false;
        }
        text_.clear();
        begin_ = scan_ = 0;
        break;
      }
      text_.erase(0, begin_);
      begin_ = 0;
      scan_ = text_.size();
      if (scan_ > longest_line) {
        error = "the list \"" + list_ + "\", line " + std::to_string(line_ + 1) +
                ": longer than any path";
        return false;
      }
      char piece[65536];
      const ssize_t got = read(fd_, piece, sizeof piece);
      if (got < 0) {
        if (errno == EINTR) continue;
        error = "cannot read the list \"" + list_ + "\": " + std::strerror(errno);
        return false;
      }
      if (got == 0) drained_ = true;
      text_.append(piece, static_cast<std::size_t>(got));
    }
    if (paths_.empty()) return false;  // the list has ended
    if (engine_ == nullptr) {
      // A list grown since it was counted has paths of no kind known: the
      // count then tells it changed.
      kind_.assign(paths_.size(), PathKind::other);
      const std::size_t known =
          std::min(paths_.size(), kinds_.size() - std::min(kinds_.size(), kinds_at_));
      std::copy_n(kinds_.begin() + static_cast<std::ptrdiff_t>(std::min(kinds_at_, kinds_.size())),
                  known, kind_.begin());
      kinds_at_ += paths_.size();
    } else {
      engine_->path_kinds(paths_, kind_);
      kinds_.insert(kinds_.end(), kind_.begin(), kind_.end());
    }
    return expand(paths_, kind_.data(), ready_, error);
  }

  // No path is anywhere near as long; a list without line ends is no list.
  static constexpr std::size_t longest_line = std::size_t{1} << 20;

  int fd_;
  std::string list_;
  dmgratio::Engine* engine_;
  std::string text_;  // read; from begin_ on not yet split into lines
  std::size_t begin_ = 0;
  std::size_t scan_ = 0;    // where the search for the next LF goes on
  std::uint64_t line_ = 0;  // lines split so far
  bool drained_ = false;
  bool ended_ = false;
  std::vector<PathKind>& kinds_;
  // Paths taken at a time: the first reading looks many up at once, on
  // several threads; the second takes few, not to hold up the threads
  // waiting for the next path.
  std::size_t batch_;
  std::size_t kinds_at_ = 0;
  std::vector<std::string> paths_;
  std::vector<PathKind> kind_;
  std::vector<Input> ready_;
  std::size_t at_ = 0;
};

bool add_list(dmgratio::Engine& engine, const std::string& list, std::vector<Input>& inputs,
              std::string& error) {
  std::string text;
  const bool standard = list == "-";
  const int fd = standard ? 0 : ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && read_all(fd, text);
  if (!ok) error = "cannot read the list \"" + list + "\": " + std::strerror(errno);
  if (fd > 0 && !standard) close(fd);
  if (!ok) return false;
  std::vector<std::string> paths;
  if (!split_list(text, list, 0, paths, error)) return false;
  text = std::string();
  return add_paths(engine, paths, inputs, error);
}

InputList::InputList() = default;
InputList::~InputList() = default;

void InputList::note(const std::string& path) {
  ++size_;
  mix_path(digest_, path);
  if (climbing_.empty() && climbs(path)) climbing_ = path;
}

bool InputList::open(dmgratio::Engine& engine, std::vector<std::string> paths,
                     const std::string& list, std::string& error, const Check& check) {
  size_ = 0;
  digest_ = digest_start;
  auto checked = [&](const std::vector<Input>& some) {
    if (check) error = check(some);
    return error.empty();
  };
  if (!add_paths(engine, paths, held_, error)) return false;
  if (!list.empty()) {
    const bool standard = list == "-";
    const int fd = standard ? 0 : ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && !standard && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      // Counted and checked now, read again as the files are assessed.
      for (const Input& in : held_) note(in.path);
      if (!checked(held_)) {
        close(fd);
        return false;
      }
      Stream stream(fd, list, &engine, kinds_);
      std::vector<Input> some;
      Input in;
      for (bool more = true; more;) {
        more = stream.next(in, error);
        if (more) {
          note(in.path);
          some.push_back(std::move(in));
        }
        if (some.size() == checked_at_once || (!more && !some.empty())) {
          if (!error.empty() || !checked(some)) return false;
          some.clear();
        }
      }
      list_ = list;
      return error.empty();
    }
    // Standard input or a pipe cannot be read twice: it is held.
    std::string text;
    const bool ok = fd >= 0 && read_all(fd, text);
    if (!ok) error = "cannot read the list \"" + list + "\": " + std::strerror(errno);
    if (fd > 0 && !standard) close(fd);
    if (!ok) return false;
    std::vector<std::string> lines;
    if (!split_list(text, list, 0, lines, error)) return false;
    text = std::string();
    if (!add_paths(engine, lines, held_, error)) return false;
  }
  for (const Input& in : held_) note(in.path);
  return checked(held_);
}

namespace {

// Files [first, end) of the held paths and then of the list file read again.
class SliceSource : public dmgratio::PathSource {
 public:
  SliceSource(const std::vector<Input>& held, std::unique_ptr<InputList::Stream> stream,
              std::uint64_t first, std::uint64_t end, std::uint64_t size, std::uint64_t digest,
              std::string& error)
      : held_(held),
        stream_(std::move(stream)),
        at_(std::min<std::uint64_t>(first, held.size())),
        first_(first),
        end_(end),
        size_(size),
        digest_(digest),
        error_(error) {
    for (std::uint64_t k = 0; k < at_; ++k) mix_path(seen_, held_[k].path);
  }

  bool next(std::string& path) override {
    while (at_ < end_) {
      if (at_ < held_.size()) {
        path = held_[at_].path;
        regular_ = held_[at_].regular;
      } else {
        if (!stream_ || !stream_->next(input_, error_)) return ended();
        path.swap(input_.path);
        regular_ = input_.regular;
      }
      mix_path(seen_, path);
      if (at_++ >= first_) return true;
    }
    // Read to its end, the list must be what was counted.
    if (end_ == size_ && stream_ && stream_->next(input_, error_)) ++at_;
    return ended();
  }
  bool regular() const override { return regular_; }

 private:
  bool ended() {
    if (error_.empty() && (at_ != end_ || (end_ == size_ && seen_ != digest_))) {
      error_ = "the list changed while it was read: its files are not the ones counted";
    }
    return false;
  }

  const std::vector<Input>& held_;
  std::unique_ptr<InputList::Stream> stream_;
  std::uint64_t at_;
  std::uint64_t first_;
  std::uint64_t end_;
  std::uint64_t size_;
  std::uint64_t digest_;
  std::uint64_t seen_ = digest_start;
  std::string& error_;
  Input input_;
  bool regular_ = false;
};

}  // namespace

std::unique_ptr<dmgratio::PathSource> InputList::slice(std::uint64_t first, std::uint64_t count) {
  std::unique_ptr<Stream> stream;
  if (!list_.empty()) {
    const int fd = ::open(list_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error_ = "cannot read the list \"" + list_ + "\" again: " + std::strerror(errno);
    } else {
      stream = std::make_unique<Stream>(fd, list_, nullptr, kinds_);
    }
  }
  return std::make_unique<SliceSource>(held_, std::move(stream), first, first + count, size_,
                                       digest_, error_);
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
