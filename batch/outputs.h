// How an output file comes into place: a regular file (or none yet) is
// written under a temporary name in its own folder and renamed over the
// target only once whole; anything else that already stands there (a
// device, a FIFO) is written in place and never replaced, removed or
// truncated.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace batch {

// `path` in double quotes, encoded as every message writes a name.
std::string quoted_name(std::string_view path);

// The temporary name of `target`'s next version: hidden beside it, named for
// it, this host and this process, ".NAME.HOST.PID.tmp".
std::string temporary_for(const std::string& target);

// Removes the temporaries of `target` that processes of this host left and
// that are gone; those of live processes and of other hosts stay.
void remove_stale_temporaries(const std::string& target);
// The same for every target in `folder` (a path ending in '/', or empty for
// the working folder) whose name `ours` accepts, in one reading of it.
void remove_stale_temporaries(const std::string& folder,
                              const std::function<bool(std::string_view name)>& ours);

// An output being written.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary of one never committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens for writing, with `make_folders` the folders above it made when
  // missing and with `sweep` its stale temporaries removed first; false
  // with the reason in `error`.
  bool open(const std::string& target, bool make_folders, bool sweep, std::string& error);
  int fd() const { return fd_; }
  // Closes, so that all that is written is known to be; false with `error`
  // set and the temporary removed, the target as it was, when it is not.
  bool close(std::string& error);
  // Closes, and renames the temporary over the target; false as close().
  bool commit(std::string& error);
  // Closes and removes the temporary, leaving the target as it was.
  void abandon();

 private:
  int fd_ = -1;
  std::string target_;
  std::string temporary_;  // empty when written in place
};

}  // namespace batch
