// The input list: the paths given, the lines of a list file, and the regular
// files beneath a directory, in the order the tables show them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace batch {

struct Input {
  std::string path;      // as the table's `file` column shows it
  bool regular = false;  // found a regular file when the list was made
};

// Adds each of `paths` (emptied as taken): itself, or when it names a
// directory, the regular files beneath it in byte order of their joined
// paths; the paths are looked up on as many as `threads` threads. Returns
// false with `error` set when a directory beneath one cannot be read.
bool add_paths(std::vector<std::string>& paths, std::vector<Input>& inputs, std::string& error,
               int threads);

// Adds one path a line of the file at `list` ("-": standard input), empty
// lines skipped.
bool add_list(const std::string& list, std::vector<Input>& inputs, std::string& error,
              int threads = 1);

// The folder of the last paths looked up, held open while paths in it come
// one after another, so that only their last component is walked again.
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  // What to look `path` up from: a descriptor and the name beneath it, or
  // AT_FDCWD and the whole path.
  int at(const std::string& path, const char*& name);

 private:
  std::string folder_;  // with its trailing '/'
  int fd_ = -1;
};

// The type of each entry of one folder, from one reading of it: for a long
// run of listed paths in one folder, a look at each would walk its path,
// which costs about as much as reading the file (bench/batch.sh).
class FolderTypes {
 public:
  // Reads the folder `prefix` names (a path ending in '/', or empty for the
  // working folder); false when it cannot be read or holds more than `most`
  // entries.
  bool read(const std::string& prefix, std::size_t most);
  // The entry's dirent type (DT_REG, DT_DIR, DT_LNK ...); DT_UNKNOWN when
  // the folder has no such entry or does not tell its type.
  unsigned char type_of(std::string_view name) const;

 private:
  // Looked up by a view of the name, with no string made for it.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  std::unordered_map<std::string, unsigned char, NameHash, std::equal_to<>> types_;
};

// Whether a path holds a ".." component.
bool climbs(const std::string& path);

// A digest of the whole list, the same for the same paths in the same order.
std::uint64_t list_digest(const std::vector<Input>& inputs);

}  // namespace batch
