// The input list: the paths given, the lines of a list file, and the regular
// files beneath a directory, in the order the tables show them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dmgratio/engine.h"

namespace batch {

struct Input {
  std::string path;      // as the table's `file` column shows it
  bool regular = false;  // found a regular file when the list was made
};

// Adds each of `paths` (emptied as taken): itself, or when it names a
// directory, the regular files beneath it in byte order of their joined
// paths, a subdirectory that cannot be read standing as itself (its row
// says why); the paths are looked up by `engine`. Returns false with `error`
// set when a directory read fails midway.
bool add_paths(dmgratio::Engine& engine, std::vector<std::string>& paths,
               std::vector<Input>& inputs, std::string& error);

// The paths of a list's text, one a line from line `line` + 1 on: a CR
// before a line's LF is dropped, empty lines are skipped. False with `error`
// naming `list` and the line when one holds a NUL, which no path can.
bool split_list(std::string_view text, const std::string& list, std::uint64_t line,
                std::vector<std::string>& paths, std::string& error);

// Adds one path a line of the file at `list` ("-": standard input), as
// split_list splits them.
bool add_list(dmgratio::Engine& engine, const std::string& list, std::vector<Input>& inputs,
              std::string& error);

// Inputs [first, first + count) of a list held whole, in order.
class ListSource : public dmgratio::PathSource {
 public:
  ListSource(const std::vector<Input>& inputs, std::uint64_t first, std::uint64_t count)
      : inputs_(inputs), at_(first), end_(first + count) {}
  bool next(std::string& path) override {
    if (at_ >= end_) return false;
    path = inputs_[at_].path;
    regular_ = inputs_[at_++].regular;
    return true;
  }
  bool regular() const override { return regular_; }

 private:
  const std::vector<Input>& inputs_;
  std::uint64_t at_;
  std::uint64_t end_;
  bool regular_ = false;
};

// The whole input list. Paths given and a list on standard input are held; a
// list in a file is read twice instead, once to count and check it before
// any file is read and once as the files are assessed, so that its paths are
// never held all at once.
class InputList {
 public:
  InputList();
  ~InputList();
  InputList(const InputList&) = delete;
  InputList& operator=(const InputList&) = delete;

  // What is wrong with some of the inputs, as a usage error; empty when
  // nothing is. Every input is handed to it once, a piece at a time, before
  // any file is read.
  using Check = std::function<std::string(const std::vector<Input>&)>;

  // `list`: the --files-from argument, empty for none, "-" for standard input.
  // The paths are looked up by `engine`.
  bool open(dmgratio::Engine& engine, std::vector<std::string> paths, const std::string& list,
            std::string& error, const Check& check = {});
  std::uint64_t size() const { return size_; }
  // A digest of the whole list, the same for the same paths in the same order.
  std::uint64_t digest() const { return digest_; }
  // The first path holding a ".." component; empty when none does.
  const std::string& climbing() const { return climbing_; }

  // The files [first, first + count) of the list, in order; once it has
  // given them all, `error` tells whether the list was still as counted.
  std::unique_ptr<dmgratio::PathSource> slice(std::uint64_t first, std::uint64_t count);
  const std::string& error() const { return error_; }

  class Stream;

 private:
  void note(const std::string& path);

  // Inputs handed to the check at a time.
  static constexpr std::size_t checked_at_once = 65536;

  std::vector<Input> held_;
  std::string list_;                       // a list file read again for the run
  std::vector<dmgratio::PathKind> kinds_;  // of its paths
  std::uint64_t size_ = 0;
  std::uint64_t digest_ = 0;
  std::string climbing_;
  std::string error_;
};

// Whether a path holds a ".." component.
bool climbs(const std::string& path);

// A digest of the whole list, the same for the same paths in the same order.
std::uint64_t list_digest(const std::vector<Input>& inputs);

}  // namespace batch
