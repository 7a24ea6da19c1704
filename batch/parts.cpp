/*
 * Divides an input list into slices, writes and parses the manifest that describes one slice's
 * tables, and joins finished parts into whole tables. merge() works in a fixed order: gather()
 * reads the manifests into a map keyed by slice number, check() compares tables and inputs with
 * them, output paths are tested for clashes, and write_merged() then copies the rows. The later
 * steps lean on the earlier ones: the map holds one part for each slice, with matching headers,
 * and its ascending keys keep the rows in list order. A refused part ends the merge with status 2
 * before an output is opened.
 */
#include "batch/parts.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "batch/clashes.h"
#include "batch/digest.h"
#include "batch/outputs.h"
#include "batch/rows.h"
#include "batch/sink.h"
#include "dmgratio/names.h"

namespace batch {

// Both ends come from the same rounding-down formula, so one slice ends exactly where the next
// begins, with no gap or overlap. With 10 files in 3 slices the bounds are 0, 3, 6 and 10, giving
// counts 3, 3 and 4. n must not be zero, and a slice may be empty when n exceeds t.
Slice slice_of(std::uint64_t k, std::uint64_t n, std::uint64_t t) {
  using wide = unsigned __int128;
  const auto at = [&](std::uint64_t j) {
    return static_cast<std::uint64_t>(static_cast<wide>(j) * t / n);
  };
  const std::uint64_t first = at(k);
  return {first, at(k + 1) - first};
}

namespace {

bool slurp(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  // An empty file makes this insertion set the fail bit of `bytes`, not of `in`, so it still reads
  // as empty text.
  bytes << in.rdbuf();
  text = bytes.str();
  return !in.bad();
}

int refuse(const std::string& part, const std::string& why) {
  std::fprintf(stderr, "dmgratio-batch merge: part %s: %s\n", quoted_name(part).c_str(),
               why.c_str());
  return 2;
}

// A field of a manifest line: a name encoded as messages write it, and its
// blanks and control characters too, so that one line holds it.
// The header lines a part's tables begin with.
std::string part_header(const Manifest& m) {
  return m.header.empty() ? dmgratio::building_header(m.key) : m.header;
}
std::string storeys_header_of(const Manifest& m) {
  return m.storeys_header.empty() ? dmgratio::storeys_header(m.key) : m.storeys_header;
}

std::string field(std::string_view text) {
  const std::string named = dmgratio::encoded_name(text);
  std::string out;
  for (char c : named) {
    const auto b = static_cast<unsigned char>(c);
    // A blank would split the field in words() and a line end would split the line, so both become
    // escapes: a blank turns into %20, a tab into %09.
    if (b <= ' ' || b == 0x7F) {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out += c;
    }
  }
  // An empty field written as nothing would leave its line with one word, which parse_manifest()
  // refuses; a lone percent sign keeps the second word, and unfield() turns it back into empty
  // text.
  return out.empty() ? "%" : out;
}

// The bytes a field stands for.
bool unfield(std::string_view text, std::string& out) {
  out.clear();
  if (text == "%") return true;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '%') {
      out += text[k];
      continue;
    }
    unsigned value = 0;
    if (k + 2 >= text.size()) return false;
    // Exactly two hex digits must be read: %2G stops after one digit and is refused, while %20
    // gives 32, a blank.
    const auto r = std::from_chars(text.data() + k + 1, text.data() + k + 3, value, 16);
    if (r.ec != std::errc() || r.ptr != text.data() + k + 3) return false;
    out += static_cast<char>(value);
    k += 2;
  }
  return true;
}

// A part's table checked against what its manifest says of it.
bool check_table(const std::string& text, std::uint64_t rows, std::uint64_t bytes,
                 const std::string& digest, std::string_view header, std::string& why) {
  // The cheap length test comes first and the digest last, so a truncated table gets a more
  // telling reason than a digest mismatch.
  if (text.size() != bytes) {
    why = "is " + std::to_string(text.size()) + " bytes long, its manifest says " +
          std::to_string(bytes) + ": cut short or changed";
    return false;
  }
  // write_merged() cuts this many bytes from the front of each part, so the header must match
  // exactly.
  if (text.compare(0, header.size(), header) != 0) {
    why = "does not start with the table's header";
    return false;
  }
  // The header is a record too: a table of 3 rows has 4.
  if (csv_records(text) != rows + 1) {
    why = "does not hold the " + std::to_string(rows) + " rows its manifest says";
    return false;
  }
  if (digest_of(text) != digest) {
    why = std::string("does not match its manifest's ") + digest_name + " digest: changed since";
    return false;
  }
  return true;
}

// The folder of a file's path, its '/' kept; empty for the working folder.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// How an input differs from what the part read, or empty.
std::string input_change(const InputRecord& then, const std::string& cwd) {
  // A relative path is taken from the folder the part ran in, not from the one the merge runs in.
  const std::string path =
      then.path.empty() || then.path[0] == '/' || cwd.empty() ? then.path : cwd + "/" + then.path;
  const Identity now = dmgratio::path_identity(path);
  if (!then.exists) return now.exists ? "it was not there, now it is" : "";
  if (!now.exists) return "it is gone";
  if (now.size != then.size) {
    return "it is " + std::to_string(now.size) + " bytes, it was " + std::to_string(then.size);
  }
  if (now.mtime_ns != then.mtime_ns) return "its modification time differs";
  if (now.inode != then.inode) return "its inode differs";
  return "";
}

}  // namespace

std::string manifest_path(const std::string& table) { return table + ".manifest"; }

std::string relative_to(const std::string& path, const std::string& from) {
  namespace fs = std::filesystem;
  std::error_code e;
  // `from` names a file, so its last component is dropped: out/s.csv seen from out/t.csv is s.csv.
  const fs::path folder = fs::absolute(fs::path(from), e).parent_path();
  const fs::path rel = fs::relative(fs::absolute(fs::path(path), e), folder, e);
  // An absolute path is the fallback; gather() recognises its leading '/' and does not put the
  // part's folder before it.
  return e || rel.empty() ? fs::absolute(fs::path(path), e).string() : rel.string();
}

std::string manifest_text(const Manifest& m) {
  char list[17];
  std::snprintf(list, sizeof list, "%016llx", static_cast<unsigned long long>(m.list));
  // parse_manifest() compares this line whole, so a change to it here must be made there as well.
  std::string t = "dmgratio-batch part 2\n";
  t += "version " + field(m.version) + "\n";
  t += "argv";
  for (const std::string& a : m.argv) t += " " + field(a);
  t += "\n";
  t += "cwd " + field(m.cwd) + "\n";
  t += "shard " + std::to_string(m.k) + "/" + std::to_string(m.n) + "\n";
  t += "files " + std::to_string(m.files) + "\n";
  t += "first " + std::to_string(m.first) + "\n";
  t += "count " + std::to_string(m.count) + "\n";
  t += std::string("list ") + list + "\n";
  t += "rows " + std::to_string(m.rows) + "\n";
  t += "bytes " + std::to_string(m.bytes) + "\n";
  t += "table " + field(m.table) + "\n";
  t += std::string("digest ") + digest_name + " " + m.digest + "\n";
  if (m.has_storeys) {
    t += "storeys_rows " + std::to_string(m.storeys_rows) + "\n";
    t += "storeys_bytes " + std::to_string(m.storeys_bytes) + "\n";
    t += "storeys " + field(m.storeys) + "\n";
    t += std::string("storeys_digest ") + digest_name + " " + m.storeys_digest + "\n";
  }
  if (m.key != dmgratio::file_key) t += "key " + field(m.key) + "\n";
  if (!m.header.empty()) t += "header " + field(m.header) + "\n";
  if (!m.storeys_header.empty()) t += "storeys_header " + field(m.storeys_header) + "\n";
  // size, modification time in ns and inode, or "-" for a path with no file.
  for (const InputRecord& in : m.inputs) {
    if (in.exists) {
      t += "input " + std::to_string(in.size) + " " + std::to_string(in.mtime_ns) + " " +
           std::to_string(in.inode) + " " + field(in.path) + "\n";
    } else {
      t += "input - - - " + field(in.path) + "\n";
    }
  }
  return t;
}

namespace {

// The whole text must be one number that fits: empty text, 12x, a minus sign and 2^64 in decimal
// are refused. `into` may already be changed when this returns false.
bool number(std::string_view value, std::uint64_t& into, int base = 10) {
  const auto r = std::from_chars(value.data(), value.data() + value.size(), into, base);
  return r.ec == std::errc() && r.ptr == value.data() + value.size() && !value.empty();
}

// Signed, as a file time before the epoch is negative.
bool signed_number(std::string_view value, std::int64_t& into) {
  const auto r = std::from_chars(value.data(), value.data() + value.size(), into);
  return r.ec == std::errc() && r.ptr == value.data() + value.size() && !value.empty();
}

// The words of a line, split at blanks.
std::vector<std::string_view> words(std::string_view line) {
  // The views point into the caller's line, which must outlive them. Two blanks in a row give an
  // empty word, while a blank at the end gives none.
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const std::size_t blank = line.find(' ');
    out.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank + 1);
  }
  return out;
}

bool parse_input(const std::vector<std::string_view>& w, InputRecord& in) {
  if (w.size() != 5 || !unfield(w[4], in.path)) return false;
  if (w[1] == "-" && w[2] == "-" && w[3] == "-") return true;
  in.exists = true;
  return number(w[1], in.size) && signed_number(w[2], in.mtime_ns) && number(w[3], in.inode);
}

bool parse_digest(const std::vector<std::string_view>& w, std::string& digest) {
  // The digest's name and its length are tested, not its characters; 32 is the length of 128 bits
  // in hex.
  if (w.size() != 3 || w[1] != digest_name || w[2].size() != 32) return false;
  digest = w[2];
  return true;
}

}  // namespace

// Expects a fresh Manifest: absent lines leave their fields as they are, and input lines are
// appended to what is there.
bool parse_manifest(const std::string& text, Manifest& m) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != "dmgratio-batch part 2") return false;
  int seen = 0;
  while (std::getline(in, line)) {
    const std::vector<std::string_view> w = words(line);
    if (w.empty()) return false;
    const std::string_view key = w[0];
    const std::string_view value = w.size() == 2 ? w[1] : std::string_view();
    bool ok = true;
    if (key == "argv") {
      m.argv.clear();
      for (std::size_t k = 1; k < w.size() && ok; ++k) {
        std::string a;
        ok = unfield(w[k], a);
        m.argv.push_back(a);
      }
      continue;
    }
    if (key == "input") {
      InputRecord r;
      if (!parse_input(w, r)) return false;
      m.inputs.push_back(r);
      continue;
    }
    if (key == "digest") {
      ok = parse_digest(w, m.digest);
    } else if (key == "storeys_digest") {
      ok = parse_digest(w, m.storeys_digest);
    } else if (w.size() != 2) {
      // This test stands before the unknown-key case, so an unknown line is skipped only when it
      // has exactly two words; otherwise the manifest is refused.
      return false;
    } else if (key == "version") {
      ok = unfield(value, m.version);
    } else if (key == "cwd") {
      ok = unfield(value, m.cwd);
    } else if (key == "shard") {
      const std::size_t slash = value.find('/');
      // `2/8` gives k 2 and n 8. A zero n is refused because slice_of() divides by it.
      ok = slash != std::string_view::npos && number(value.substr(0, slash), m.k) &&
           number(value.substr(slash + 1), m.n) && m.n > 0;
    } else if (key == "files") {
      ok = number(value, m.files);
    } else if (key == "first") {
      ok = number(value, m.first);
    } else if (key == "count") {
      ok = number(value, m.count);
    } else if (key == "list") {
      ok = number(value, m.list, 16);
    } else if (key == "rows") {
      ok = number(value, m.rows);
    } else if (key == "bytes") {
      ok = number(value, m.bytes);
    } else if (key == "table") {
      ok = unfield(value, m.table);
    } else if (key == "key") {
      if (!unfield(value, m.key)) return false;
      continue;
    } else if (key == "header") {
      if (!unfield(value, m.header)) return false;
      continue;
    } else if (key == "storeys_header") {
      if (!unfield(value, m.storeys_header)) return false;
      continue;
    } else if (key == "storeys_rows") {
      ok = number(value, m.storeys_rows);
    } else if (key == "storeys_bytes") {
      ok = number(value, m.storeys_bytes);
    } else if (key == "storeys") {
      // The path line alone marks the part as having storeys, and the final test then demands
      // their digest.
      m.has_storeys = true;
      ok = unfield(value, m.storeys);
    } else {
      continue;
    }
    if (!ok) return false;
    ++seen;
  }
  return seen >= 10 && !m.digest.empty() && (!m.has_storeys || !m.storeys_digest.empty());
}

// A doubled quote inside a quoted field flips the state twice and so leaves it unchanged. A line
// end within quotes is data, and a last line without one is not counted.
std::uint64_t csv_records(const std::string& text) {
  std::uint64_t records = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\n' && !quoted) {
      ++records;
    }
  }
  return records;
}

namespace {

struct Part {
  std::string table;  // as given
  Manifest m;
  std::string storeys;  // the storeys table's path, from the working folder
};

// Reads each part's manifest and checks that the parts make one whole.
int gather(const std::vector<std::string>& parts, const MergeOptions& o,
           std::map<std::uint64_t, Part>& by_slice) {
  // The first part accepted, which the later ones are compared with; map nodes stay put, so the
  // pointer survives further inserts.
  const Part* model = nullptr;
  for (const std::string& table : parts) {
    std::string text;
    Part p;
    p.table = table;
    if (!slurp(manifest_path(table), text)) {
      return refuse(
          table, "has no manifest " + quoted_name(manifest_path(table)) + ": not a finished part");
    }
    if (!parse_manifest(text, p.m)) {
      return refuse(table, "its manifest " + quoted_name(manifest_path(table)) + " cannot be read");
    }
    const Manifest& m = p.m;
    const Slice s = slice_of(m.k, m.n, m.files);
    // The slice bounds are worked out again rather than believed. A part keyed by file has one row
    // and one input for each file; a part keyed by building takes its inputs from whole tables, so
    // it lists at least two however many rows it has.
    if (m.k >= m.n || s.first != m.first || s.count != m.count || m.rows != m.count ||
        (m.key == dmgratio::building_key ? m.inputs.size() < 2 : m.inputs.size() != m.count)) {
      return refuse(table, "its manifest does not hold together");
    }
    if (model != nullptr &&
        (m.list != model->m.list || m.files != model->m.files || m.key != model->m.key ||
         m.header != model->m.header || m.storeys_header != model->m.storeys_header)) {
      return refuse(table, "comes from a different input list than " + quoted_name(model->table));
    }
    // Slices of a different n cut the list at other places: of 10 files, slice 0 of 2 holds files
    // 0 to 4 and slice 0 of 3 holds 0 to 2.
    if (model != nullptr && m.n != model->m.n) {
      return refuse(table, "is one of " + std::to_string(m.n) + " slices, " +
                               quoted_name(model->table) + " one of " + std::to_string(model->m.n) +
                               ": they overlap");
    }
    if (!o.storeys.empty() && !m.has_storeys) return refuse(table, "has no storeys table");
    if (m.has_storeys) {
      p.storeys =
          m.storeys.empty() || m.storeys[0] == '/' ? m.storeys : folder_of(table) + m.storeys;
    }
    // `m` still refers to the moved-from `p`; the message below uses only its integers, which a
    // move leaves intact.
    auto [at, fresh] = by_slice.try_emplace(m.k, std::move(p));
    if (!fresh) {
      return refuse(table, "overlaps " + quoted_name(at->second.table) + ": both are slice " +
                               std::to_string(m.k) + " of " + std::to_string(m.n));
    }
    if (model == nullptr) model = &at->second;
  }
  // No parts at all is accepted: merge() then writes tables with just the header.
  if (model == nullptr) return 0;
  // Each k is below n and taken once, so finding 0 to n - 1 in the map proves that the list is
  // covered.
  for (std::uint64_t k = 0; k < model->m.n; ++k) {
    if (by_slice.count(k) == 0) {
      const Slice s = slice_of(k, model->m.n, model->m.files);
      return refuse(model->table, "slice " + std::to_string(k) + " of " +
                                      std::to_string(model->m.n) + " (files " +
                                      std::to_string(s.first) + " to " +
                                      std::to_string(s.first + s.count) + ") is missing: a gap");
    }
  }
  return 0;
}

// Two parts that name one storeys table: the one run over the other's.
int check_storeys_apart(const std::map<std::uint64_t, Part>& by_slice) {
  // Keyed by device and inode rather than by path, so two spellings of one file's path meet in the
  // same entry.
  std::map<std::pair<std::uint64_t, std::uint64_t>, const Part*> storeys_of;
  for (const auto& [k, p] : by_slice) {
    const Identity id = dmgratio::path_identity(p.storeys);
    // A missing table is left to check(), which refuses it with the system's reason.
    if (!id.exists) continue;
    const auto [at, fresh] = storeys_of.try_emplace({id.device, id.inode}, &p);
    if (!fresh) {
      return refuse(p.table, "names the storeys table " + quoted_name(p.storeys) + " as part " +
                                 quoted_name(at->second->table) +
                                 " does: one slice's storeys were written over the other's");
    }
  }
  return 0;
}

// Every part's tables and inputs checked before anything is written.
int check(const std::map<std::uint64_t, Part>& by_slice, const MergeOptions& o) {
  if (!o.storeys.empty()) {
    // Runs before the digests are compared, since an overwritten table would otherwise be reported
    // merely as changed.
    if (const int status = check_storeys_apart(by_slice); status != 0) return status;
  }
  for (const auto& [k, p] : by_slice) {
    std::string text;
    std::string why;
    if (!slurp(p.table, text)) {
      return refuse(p.table, std::string("cannot be read: ") + std::strerror(errno));
    }
    if (!check_table(text, p.m.rows, p.m.bytes, p.m.digest, part_header(p.m), why)) {
      return refuse(p.table, why);
    }
    if (!o.storeys.empty()) {
      if (!slurp(p.storeys, text)) {
        return refuse(p.table, "its storeys table " + quoted_name(p.storeys) +
                                   " cannot be read: " + std::strerror(errno));
      }
      if (!check_table(text, p.m.storeys_rows, p.m.storeys_bytes, p.m.storeys_digest,
                       storeys_header_of(p.m), why)) {
        return refuse(p.table, "its storeys table " + quoted_name(p.storeys) + " " + why);
      }
    }
    if (!o.check_inputs) continue;
    for (const InputRecord& in : p.m.inputs) {
      const std::string change = input_change(in, p.m.cwd);
      if (!change.empty()) {
        return refuse(p.table, "its input " + quoted_name(in.path) +
                                   " has changed since the part was made (" + change +
                                   "): rerun its slice, or merge with --no-input-check");
      }
    }
  }
  return 0;
}

bool write_merged(const std::map<std::uint64_t, Part>& by_slice, const std::string& to,
                  std::string_view header, bool of_storeys) {
  Sink sink;
  if (to.empty()) {
    sink.open_standard();
  } else if (!sink.open(to)) {
    std::fprintf(stderr, "dmgratio-batch merge: %s\n", sink.error().c_str());
    return false;
  }
  // Put once for the whole table; the loop cuts each part's own header off by length.
  sink.put(header);
  for (const auto& [k, p] : by_slice) {
    std::string text;
    slurp(of_storeys ? p.storeys : p.table, text);
    sink.put(std::string_view(text).substr(header.size()));
  }
  if (!sink.finish()) {
    std::fprintf(stderr, "dmgratio-batch merge: %s\n", sink.error().c_str());
    return false;
  }
  return true;
}

}  // namespace

int merge(const std::vector<std::string>& parts, const MergeOptions& options) {
  std::map<std::uint64_t, Part> by_slice;
  if (const int status = gather(parts, options, by_slice); status != 0) return status;
  if (const int status = check(by_slice, options); status != 0) return status;

  // The merged tables overwrite no part, nor one another.
  std::vector<Output> outputs;
  if (!options.out.empty()) outputs.push_back({options.out, "--out"});
  if (!options.storeys.empty()) outputs.push_back({options.storeys, "--storeys"});
  std::vector<std::string> read;
  for (const auto& [k, p] : by_slice) {
    read.push_back(p.table);
    read.push_back(manifest_path(p.table));
    if (p.m.has_storeys) read.push_back(p.storeys);
  }
  locate(outputs);
  std::vector<Identity> ids(read.size());
  std::transform(read.begin(), read.end(), ids.begin(), dmgratio::path_identity);
  const std::string clash = find_clash(outputs, read, ids);
  if (!clash.empty()) {
    std::fprintf(stderr, "dmgratio-batch merge: %s\n", clash.c_str());
    return 2;
  }
  // The storeys table first: the table, once in place, says the merge is done.
  const Manifest first = by_slice.empty() ? Manifest{} : by_slice.begin()->second.m;
  // gather() made all parts agree on key and headers, so the first one's serve for the whole
  // table; with no parts, a default Manifest supplies them.
  if (!options.storeys.empty() &&
      !write_merged(by_slice, options.storeys, storeys_header_of(first), true)) {
    return 2;
  }
  // If this fails, the new storeys table is already in place and stays there.
  if (!write_merged(by_slice, options.out, part_header(first), false)) return 2;
  return 0;
}

}  // namespace batch
