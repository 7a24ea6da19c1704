// The parts of a sharded run: the slices of the input list, the manifest
// written beside each part's table, and the merge of the parts into the
// table one run over all files writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace batch {

// Slice k of n of t files: [first, first + count), the products in 128 bits.
struct Slice {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};
Slice slice_of(std::uint64_t k, std::uint64_t n, std::uint64_t t);

// An input as the part found it before reading it.
struct InputRecord {
  std::string path;  // as given
  bool exists = false;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
};

struct Manifest {
  std::string version;  // the tool's
  std::vector<std::string> argv;
  std::string cwd;  // the run's working folder, for the inputs' relative paths
  std::uint64_t k = 0;
  std::uint64_t n = 0;
  std::uint64_t files = 0;  // T, the whole input list
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::uint64_t list = 0;  // the input list's digest
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  std::string table;   // its path from the manifest's folder
  std::string digest;  // XXH3-128 of the table, in hex
  bool has_storeys = false;
  std::uint64_t storeys_rows = 0;
  std::uint64_t storeys_bytes = 0;
  std::string storeys;  // the storeys table's path from the manifest's folder
  std::string storeys_digest;
  std::vector<InputRecord> inputs;  // the slice's, or a table's two tables
  // The tables' key column: "file", or "building" for a part of a table
  // whose inputs are the storeys and weights tables.
  std::string key = "file";
  // The tables' header lines when they are not the schema's for the key (a
  // part of realisations' statistics); empty otherwise.
  std::string header;
  std::string storeys_header;
};

// The name digests are given under in a manifest.
inline constexpr const char* digest_name = "xxh3-128";

std::string manifest_path(const std::string& table);
std::string manifest_text(const Manifest& m);
bool parse_manifest(const std::string& text, Manifest& m);

// `path` as seen from the folder `from` (a file's path whose folder is meant).
std::string relative_to(const std::string& path, const std::string& from);

// The rows of a CSV text: its line ends outside quotes.
std::uint64_t csv_records(const std::string& text);

struct MergeOptions {
  std::string out;      // empty: standard output
  std::string storeys;  // empty: no storeys table
  bool check_inputs = true;
};

// Writes the parts' tables (and with `storeys`, their storeys tables) as one.
// Returns the exit status: 0, or 2 with the reason on standard error.
int merge(const std::vector<std::string>& parts, const MergeOptions& options);

}  // namespace batch
