// The parts of a sharded run: the manifest written beside each part's table,
// and the merge of the parts into the table one run over all files writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace batch {

struct Manifest {
  std::uint64_t k = 0;
  std::uint64_t n = 0;
  std::uint64_t files = 0;  // T, the whole input list
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::uint64_t list = 0;  // the input list's digest
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  bool has_storeys = false;
  std::uint64_t storeys_rows = 0;
  std::uint64_t storeys_bytes = 0;
  std::string storeys;  // the storeys table's path, absolute
};

std::string manifest_path(const std::string& table);
std::string manifest_text(const Manifest& m);
bool parse_manifest(const std::string& text, Manifest& m);

// The rows of a CSV text: its line ends outside quotes.
std::uint64_t csv_records(const std::string& text);

// Writes the parts' tables (and with `storeys`, their storeys tables) as one.
// Returns the exit status: 0, or 2 with the reason on standard error.
int merge(const std::vector<std::string>& parts, const std::string& out,
          const std::string& storeys);

}  // namespace batch
