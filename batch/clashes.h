// Outputs that would overwrite an input or one another, found by device and
// inode before any output is created or replaced.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dmgratio/engine.h"

namespace batch {

// What stat finds at a path, its links followed: the engine looks.
using Identity = dmgratio::PathIdentity;

struct Output {
  Output(std::string path_, std::string what_) : path(std::move(path_)), what(std::move(what_)) {}
  std::string path;
  std::string what;  // how a message names it: "--out", "the log"
  // Where it is, as locate() finds it: its device and inode, or for one not
  // there yet its folder's and its name.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string name;  // empty when it exists
  bool exists = false;
  bool is_device = false;   // written in place: it clashes with nothing
  bool many_names = false;  // a regular file with hard links
};

// Finds where each output is, with one look at each and one at each folder
// of a run of outputs not yet there.
void locate(std::vector<Output>& outputs);

// Which of `inputs` may be the same file as one of `outputs` or, with
// `twice`, as another input: those whose last component is an output's name
// (or another input's), or a link, or of a kind their folder does not tell;
// every one when an existing output has more than one name; none when no
// output is there yet. A file of one name is reached only through that name
// or a link, so the rest cannot be, and a look at each (which costs about as
// much as reading it) is spared. `outputs` located; `engine` reads the
// folders.
std::vector<char> worth_a_look(dmgratio::Engine& engine, const std::vector<std::string>& inputs,
                               const std::vector<Output>& outputs, bool twice);

// The first output that is an input (by device and inode) or the same file
// as another output (for one not yet there: the same name in the same
// folder), said as a usage error; empty when there is none. Devices are
// written in place and clash with nothing. `outputs` located.
std::string find_clash(const std::vector<Output>& outputs, const std::vector<std::string>& inputs,
                       const std::vector<Identity>& identities);

// The first file given twice among `inputs` (by device and inode), said;
// empty when there is none.
std::string find_twice(const std::vector<std::string>& inputs,
                       const std::vector<Identity>& identities);

}  // namespace batch
