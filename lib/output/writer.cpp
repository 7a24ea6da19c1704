/*
 * Bytes gather in a buffer and go out in one piece to a descriptor or a string, which must be set
 * first. The running count of whole writes doubles as the offset at which an owned file is cut.
 */
#include "output/writer.h"

#include <cerrno>
#include <cstring>

#include "system/sysfiles.h"

namespace dmg {

void ByteTarget::to_descriptor(int fd, bool owned) {
  fd_ = fd;
  owned_ = owned;
  text_ = nullptr;
  written_ = 0;
}

void ByteTarget::to_memory(std::string* text) {
  fd_ = -1;
  owned_ = false;
  text_ = text;
  // Text already present counts as written, so a later cut keeps it.
  written_ = static_cast<long long>(text->size());
}

bool ByteTarget::write_whole(const char* bytes, std::size_t size) {
  if (text_ != nullptr) {
    text_->append(bytes, size);
    written_ += static_cast<long long>(size);
    return true;
  }
  if (write_all(fd_, bytes, size)) {
    written_ += static_cast<long long>(size);
    return true;
  }
  // Cutting the file may change errno; the caller needs the write's own error.
  const int error = errno;
  if (owned_) (void)cut_file(fd_, written_);
  errno = error;
  return false;
}

bool ByteTarget::cut_before_writing(std::size_t size) {
  if (text_ != nullptr) {
    text_->resize(static_cast<std::size_t>(written_));
    return true;
  }
  // With 100 bytes written and 20 to come, the cut is at 120.
  return cut_file_ahead(fd_, written_ + static_cast<long long>(size));
}

bool ByteTarget::close() {
  const int fd = fd_;
  const bool owned = owned_;
  fd_ = -1;
  text_ = nullptr;
  // A second close finds fd at -1 and succeeds.
  return !owned || fd < 0 || close_file(fd);
}

void ByteTarget::close_quietly() { (void)close(); }

void BufferedWriter::put(const char* bytes, std::size_t size) {
  // Nothing is checked here: has_room(size) must hold beforehand.
  std::memcpy(buffer_ + used_, bytes, size);
  used_ += size;
}

bool BufferedWriter::write_to(ByteTarget& target) {
  const std::size_t buffered = used_;
  used_ = 0;
  return buffered == 0 || target.write_whole(buffer_, buffered);
}

}  // namespace dmg
