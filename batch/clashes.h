// Outputs that would overwrite an input or one another, found by device and
// inode before any output is created or replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace batch {

// What stat finds at a path, its links followed.
struct Identity {
  bool exists = false;
  bool regular = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

Identity identity_of(const std::string& path);

// The identities of `paths`, looked up on as many as `threads` threads.
std::vector<Identity> identities_of(const std::vector<std::string>& paths, int threads);

struct Output {
  std::string path;
  std::string what;  // how a message names it: "--out", "a log"
};

// The first output that is an input (by device and inode) or the same file
// as another output (for one not yet there: the same name in the same
// folder), said as a usage error; empty when there is none. Devices are
// written in place and clash with nothing.
std::string find_clash(const std::vector<Output>& outputs, const std::vector<std::string>& inputs,
                       const std::vector<Identity>& identities);

// The first file given twice among `inputs` (by device and inode), said;
// empty when there is none.
std::string find_twice(const std::vector<std::string>& inputs,
                       const std::vector<Identity>& identities);

}  // namespace batch
