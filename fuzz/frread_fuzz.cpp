// FRREAD over arbitrary bytes. The first byte chooses the item list and the
// record limit; the rest is the input stream, read by up to six reads in a
// row as the data file is, once from a file and once from memory. A Failure
// is an ordinary end of a read; a crash, a sanitizer report, a hang or a
// difference between the two readings is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diagnostics/failure.h"
#include "reading/frread.h"

namespace {

constexpr int reads_per_input = 6;
// The data file's limit, standard input's (none), and two that put the limit
// inside almost every value.
constexpr int record_limits[] = {dmg::data_record_limit, 0, 1, 7};

// What the reads leave: the items, and the failure that ended them.
struct Outcome {
  float reals[99];
  std::int32_t integer;
  char text[20];
  bool failed;
  dmg::FailureKind kind;
  char message[dmg::max_message];
};

// Globals, so that the address sanitizer guards each with its own red zones;
// the stream's buffer is too large for the stack in any case.
dmg::InputStream stream;
float reals[99];
std::int32_t integer;
char text[20];
Outcome from_file;
Outcome from_memory;

// The bytes as a file of their own, read from its first byte.
int stream_of(const std::uint8_t* bytes, std::size_t size) {
  const int fd = memfd_create("frread_fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  while (size > 0) {
    const ssize_t done = write(fd, bytes, size);
    if (done <= 0) std::abort();
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
  return fd;
}

// Selector: kind = s % 3 (integer, 99 reals, 20-character text), record limit
// = (s / 3) % 4, a null value refused = (s / 12) % 2.
dmg::ItemList items_for(std::uint8_t selector) {
  dmg::ItemList items{};
  items.required = (selector / 12) % 2 == 1;
  switch (selector % 3) {
    case 0:
      items.kind = dmg::ItemKind::integer;
      items.count = 1;
      items.integer = &integer;
      items.name = "N";
      break;
    case 1:
      items.kind = dmg::ItemKind::real;
      items.count = 99;
      items.reals = dmg::RealArray{"HE", reals, 99};
      items.first = 1;
      break;
    default:
      items.kind = dmg::ItemKind::text;
      items.count = 1;
      items.text = text;
      items.text_length = sizeof text;
      items.name = "FNAME";
      break;
  }
  return items;
}

// A diagnostic must be printable: a known kind and a terminated message.
void check(const dmg::Failure& failure) {
  if (failure.kind < dmg::FailureKind::end_of_file ||
      failure.kind > dmg::FailureKind::input_output) {
    std::abort();
  }
  if (strnlen(failure.message, dmg::max_message) == dmg::max_message) std::abort();
  if (failure.message[0] == '\0') std::abort();
  if (failure.depth < 0 || failure.depth > dmg::max_frames) std::abort();
}

// The reads from the stream as attached, from items preset to zero.
void read_all(const dmg::ItemList& items, Outcome& outcome) {
  std::memset(reals, 0, sizeof reals);
  integer = 0;
  std::memset(text, 0, sizeof text);
  std::memset(&outcome, 0, sizeof outcome);
  try {
    for (int k = 0; k < reads_per_input; ++k) dmg::FRREAD(stream, items);
  } catch (const dmg::Failure& failure) {
    check(failure);
    outcome.failed = true;
    outcome.kind = failure.kind;
    std::strncpy(outcome.message, failure.message, sizeof outcome.message - 1);
  }
  stream.close();
  std::memcpy(outcome.reals, reals, sizeof reals);
  outcome.integer = integer;
  std::memcpy(outcome.text, text, sizeof text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const int limit = record_limits[(selector / 3) % 4];
  const dmg::ItemList items = items_for(selector);
  stream.attach(stream_of(data + 1, size - 1), "data file \"fuzz\"", limit);
  read_all(items, from_file);
  stream.attach_bytes(reinterpret_cast<const char*>(data + 1), size - 1, "data file \"fuzz\"",
                      limit);
  read_all(items, from_memory);
  // One record path: a file and the same bytes in memory read alike.
  if (std::memcmp(&from_file, &from_memory, sizeof from_file) != 0) std::abort();
  return 0;
}
