// One listed data file read into a building, as a single run over it reads
// it: a regular file whole up to a cap, a larger one through the record
// reader a buffer at a time; FIFOs, sockets and devices refused unopened.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "dmgratio/dmgratio.h"

namespace dmg::engine {

// The folder of the last path opened, held while paths in it come one after
// another, so that only their last component is walked again.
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

struct FileRead {
  std::optional<dmgratio::Diagnostic> failure;
  int complete_reads = 0;  // of the six reads, as hint_texts() counts them
  bool opened = false;     // false: a run over it would leave no log
};

// How many of the data file's six reads completed before `failure`.
int complete_reads(const std::optional<dmgratio::Diagnostic>& failure);

// The IO diagnostic of a file refused unopened; `what` says what it is.
dmgratio::Diagnostic refusal(const std::string& path, const char* what);

// What one thread keeps from file to file.
class FileReader {
 public:
  // Files up to this size are read whole, in one read; larger ones a buffer
  // at a time, so that memory stays flat whatever their size.
  static constexpr std::size_t whole_cap = std::size_t{1} << 20;

  // Reads `path` into `building` (all of it set, even on a failure).
  // `regular`: found a regular file as the list was made, so it is opened
  // without a look of its own.
  FileRead read(dmgratio::Assessor& assessor, const std::string& path, bool regular,
                dmgratio::Building& building);

 private:
  enum class Whole { read, larger, failed };
  Whole read_whole(int fd);

  Folder folder_;
  std::unique_ptr<char[]> text_;
  std::size_t room_ = 0;
  std::size_t size_ = 0;
};

}  // namespace dmg::engine
