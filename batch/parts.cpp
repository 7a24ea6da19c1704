#include "batch/parts.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "batch/inputs.h"
#include "batch/rows.h"
#include "batch/sink.h"

namespace batch {

namespace {

bool slurp(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  text = bytes.str();
  return !in.bad();
}

int refuse(const std::string& part, const std::string& why) {
  std::fprintf(stderr, "dmgratio-batch merge: part \"%s\": %s\n", part.c_str(), why.c_str());
  return 2;
}

// A part's table checked against what its manifest says of it.
bool check_table(const std::string& text, std::uint64_t rows, std::uint64_t bytes,
                 std::string_view header, std::string& why) {
  if (text.size() != bytes) {
    why = "is " + std::to_string(text.size()) + " bytes long, its manifest says " +
          std::to_string(bytes) + ": cut short or changed";
    return false;
  }
  if (text.compare(0, header.size(), header) != 0) {
    why = "does not start with the table's header";
    return false;
  }
  if (csv_records(text) != rows + 1) {
    why = "does not hold the " + std::to_string(rows) + " rows its manifest says";
    return false;
  }
  return true;
}

}  // namespace

std::string manifest_path(const std::string& table) { return table + ".manifest"; }

std::string manifest_text(const Manifest& m) {
  char list[17];
  std::snprintf(list, sizeof list, "%016llx", static_cast<unsigned long long>(m.list));
  std::string t = "dmgratio-batch part\n";
  t += "shard " + std::to_string(m.k) + "/" + std::to_string(m.n) + "\n";
  t += "files " + std::to_string(m.files) + "\n";
  t += "first " + std::to_string(m.first) + "\n";
  t += "count " + std::to_string(m.count) + "\n";
  t += std::string("list ") + list + "\n";
  t += "rows " + std::to_string(m.rows) + "\n";
  t += "bytes " + std::to_string(m.bytes) + "\n";
  if (m.has_storeys) {
    t += "storeys_rows " + std::to_string(m.storeys_rows) + "\n";
    t += "storeys_bytes " + std::to_string(m.storeys_bytes) + "\n";
    // Last, as the rest of its line: a path may hold blanks.
    t += "storeys " + m.storeys + "\n";
  }
  return t;
}

bool parse_manifest(const std::string& text, Manifest& m) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != "dmgratio-batch part") return false;
  int seen = 0;
  while (std::getline(in, line)) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    const std::string key = line.substr(0, blank);
    const std::string value = line.substr(blank + 1);
    auto number = [&](std::uint64_t& into, int base = 10) {
      const auto r = std::from_chars(value.data(), value.data() + value.size(), into, base);
      return r.ec == std::errc() && r.ptr == value.data() + value.size();
    };
    bool ok = true;
    if (key == "shard") {
      const std::size_t slash = value.find('/');
      if (slash == std::string::npos) return false;
      const auto a = std::from_chars(value.data(), value.data() + slash, m.k);
      const auto b = std::from_chars(value.data() + slash + 1, value.data() + value.size(), m.n);
      ok = a.ec == std::errc() && b.ec == std::errc() && m.n > 0;
    } else if (key == "files") {
      ok = number(m.files);
    } else if (key == "first") {
      ok = number(m.first);
    } else if (key == "count") {
      ok = number(m.count);
    } else if (key == "list") {
      ok = number(m.list, 16);
    } else if (key == "rows") {
      ok = number(m.rows);
    } else if (key == "bytes") {
      ok = number(m.bytes);
    } else if (key == "storeys_rows") {
      ok = number(m.storeys_rows);
    } else if (key == "storeys_bytes") {
      ok = number(m.storeys_bytes);
    } else if (key == "storeys") {
      m.has_storeys = true;
      m.storeys = value;
    } else {
      continue;
    }
    if (!ok) return false;
    ++seen;
  }
  return seen >= 7;
}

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

int merge(const std::vector<std::string>& parts, const std::string& out,
          const std::string& storeys) {
  std::map<std::uint64_t, std::pair<std::string, Manifest>> by_slice;
  const Manifest* model = nullptr;
  std::string model_part;
  for (const std::string& part : parts) {
    std::string text;
    Manifest m;
    if (!slurp(manifest_path(part), text)) {
      return refuse(part, "has no manifest \"" + manifest_path(part) + "\": not a finished part");
    }
    if (!parse_manifest(text, m)) return refuse(part, "its manifest cannot be read");
    const Slice s = slice_of(m.k, m.n, m.files);
    if (m.k >= m.n || s.first != m.first || s.count != m.count || m.rows != m.count) {
      return refuse(part, "its manifest does not hold together");
    }
    if (model != nullptr && (m.list != model->list || m.files != model->files)) {
      return refuse(part, "comes from a different input list than \"" + model_part + "\"");
    }
    if (model != nullptr && m.n != model->n) {
      return refuse(part, "is one of " + std::to_string(m.n) + " slices, \"" + model_part +
                              "\" one of " + std::to_string(model->n) + ": they overlap");
    }
    if (!storeys.empty() && !m.has_storeys) return refuse(part, "has no storeys table");
    auto [at, fresh] = by_slice.try_emplace(m.k, part, m);
    if (!fresh) {
      return refuse(part, "overlaps \"" + at->second.first + "\": both are slice " +
                              std::to_string(m.k) + " of " + std::to_string(m.n));
    }
    if (model == nullptr) {
      model = &at->second.second;
      model_part = part;
    }
  }
  if (model != nullptr) {
    for (std::uint64_t k = 0; k < model->n; ++k) {
      if (by_slice.count(k) == 0) {
        const Slice s = slice_of(k, model->n, model->files);
        return refuse(model_part, "slice " + std::to_string(k) + " of " + std::to_string(model->n) +
                                      " (files " + std::to_string(s.first) + " to " +
                                      std::to_string(s.first + s.count) + ") is missing: a gap");
      }
    }
  }

  // Every part is checked before anything is written.
  for (const auto& [k, entry] : by_slice) {
    const auto& [part, m] = entry;
    std::string text;
    std::string why;
    if (!slurp(part, text)) {
      return refuse(part, std::string("cannot be read: ") + std::strerror(errno));
    }
    if (!check_table(text, m.rows, m.bytes, table_header, why)) return refuse(part, why);
    if (!storeys.empty()) {
      if (!slurp(m.storeys, text)) return refuse(part, "its storeys table cannot be read");
      if (!check_table(text, m.storeys_rows, m.storeys_bytes, storeys_header, why)) {
        return refuse(part, "its storeys table " + why);
      }
    }
  }

  auto write_one = [&](const std::string& to, std::string_view header, bool of_storeys) {
    Sink sink;
    if (to.empty()) {
      sink.open_standard();
    } else if (!sink.open(to, true)) {
      std::fprintf(stderr, "dmgratio-batch merge: %s\n", sink.error().c_str());
      return false;
    }
    sink.put(header);
    for (const auto& [k, entry] : by_slice) {
      std::string text;
      slurp(of_storeys ? entry.second.storeys : entry.first, text);
      sink.put(std::string_view(text).substr(header.size()));
    }
    if (!sink.finish()) {
      std::fprintf(stderr, "dmgratio-batch merge: %s\n", sink.error().c_str());
      return false;
    }
    return true;
  };
  if (!write_one(out, table_header, false)) return 2;
  if (!storeys.empty() && !write_one(storeys, storeys_header, true)) return 2;
  return 0;
}

}  // namespace batch
