// Looks at listed paths before their files are read: what kind each is, and
// which file it names (device and inode), from as few looks as a folder's
// listing allows.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dmgratio/engine.h"

namespace dmg::engine {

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

// The kinds of paths looked up in list order. The listing of the folder of
// the last run of paths is kept, so that a list looked up a piece at a time
// reads each folder once, as a list held whole does.
class KindFinder {
 public:
  // The kinds of paths [from, to).
  void look(const std::vector<std::string>& paths, std::size_t from, std::size_t to,
            dmgratio::PathKind* kinds);

 private:
  FolderTypes types_;
  std::string folder_;
  bool listed_ = false;
  std::size_t seen_ = 0;  // paths in a row in the folder so far
};

}  // namespace dmg::engine
