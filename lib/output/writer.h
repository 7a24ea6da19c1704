// Buffered output of whole lines, for the output lines and for the log: bytes
// are gathered in a fixed buffer and go out in whole writes, and a write that
// fails part way is cut back, so that a file never ends in part of a write.
#pragma once

#include <cstddef>
#include <string>

namespace dmg {

// Where written bytes go: a descriptor, or a text in memory.
class ByteTarget {
 public:
  // `owned`: the run's own file, which it closes and cuts back; a descriptor
  // it is given (standard output) is left as the caller has it.
  void to_descriptor(int fd, bool owned);
  void to_memory(std::string* text);
  bool is_set() const { return fd_ >= 0 || text_ != nullptr; }
  int descriptor() const { return fd_; }

  // Writes every byte, or cuts the run's own file back to where its last
  // whole write ended; false with errno set when not all went out.
  bool write_whole(const char* bytes, std::size_t size);
  // Cuts off whatever lies beyond the whole writes, such as an older file's
  // tail; false with errno set.
  bool cut_after_writes() { return cut_before_writing(0); }
  // The same before the next `size` bytes are written: the file is cut where
  // they will end. Cut to nothing instead, a file some file systems would
  // write out at its close (a file emptied and written again looks like a
  // replaced one to ext4), which costs a run a flush to disk.
  bool cut_before_writing(std::size_t size);
  // Closes an owned descriptor; false with errno set when what was written
  // may not have reached the file. The target is unset afterwards.
  bool close();
  // Unsets the target without looking at the outcome (a failure is being
  // reported already).
  void close_quietly();

 private:
  int fd_ = -1;
  bool owned_ = false;
  std::string* text_ = nullptr;
  long long written_ = 0;  // bytes of the writes that went out whole
};

class BufferedWriter {
 public:
  static constexpr std::size_t capacity = std::size_t{32} * 1024;

  bool has_room(std::size_t size) const { return size <= capacity - used_; }
  bool is_empty() const { return used_ == 0; }
  std::size_t size() const { return used_; }
  // Where the next bytes go: has_room() first, then add().
  char* end() { return buffer_ + used_; }
  void add(std::size_t size) { used_ += size; }
  void put(const char* bytes, std::size_t size);

  // Writes out the buffered bytes in one whole write; the buffer is empty
  // afterwards either way. False with errno set when they did not all go out.
  bool write_to(ByteTarget& target);
  void discard() { used_ = 0; }

 private:
  std::size_t used_ = 0;
  // Left unset: only bytes put into it are ever written.
  // cppcheck-suppress uninitMemberVarPrivate
  char buffer_[capacity];
};

}  // namespace dmg
