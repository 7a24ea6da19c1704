#include "dmgratio/schema.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>

#include "dmgratio/names.h"

namespace dmgratio {

namespace {

void append_int(std::string& out, long long value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// A plain test of each byte: find_first_of looks each byte up in the set
// with a call of its own.
bool needs_quotes(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

// Made in a buffer and appended once: most buildings of a large set collapse
// in many storeys, and a string append a storey costs more than the rest of
// the row.
void append_collapses(std::string& out, std::span<const std::int32_t> storeys) {
  char text[max_storeys * 12];  // room for any int and a blank each
  char* p = text;
  const std::size_t count = std::min<std::size_t>(storeys.size(), max_storeys);
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) *p++ = ' ';
    p = std::to_chars(p, text + sizeof text, storeys[k]).ptr;
  }
  out.append(text, p);
}

std::span<const std::int32_t> collapses_of(const Assessment& a) {
  return {a.collapsed_storeys,
          static_cast<std::size_t>(std::clamp(a.collapsed_count, 0, max_storeys))};
}

// status, result, ratio and collapsed_storeys of an ok row, and the empty
// diagnostic after them.
void append_ok_cells(std::string& out, std::string_view result, float ratio,
                     std::span<const std::int32_t> collapsed) {
  out += ",ok,";
  out += result.substr(std::min(result.find_first_not_of(' '), result.size()));
  out += ',';
  append_csv_float(out, ratio);
  out += ',';
  append_collapses(out, collapsed);
  out += ",,,,";
}

void append_error_cells(std::string& out, std::span<const std::int32_t> collapsed,
                        const Diagnostic& d) {
  out += ",error,,,";
  append_collapses(out, collapsed);
  out += ',';
  append_csv_field(out, d.code());
  out += ',';
  for (std::size_t k = 0; k < d.statements.size(); ++k) {
    if (k > 0) out += ' ';
    append_int(out, d.statements[k].number);
  }
  out += ',';
  // A message names its file, so it is written as names are.
  append_csv_field(out, encoded_name(d.message));
  out += ',';
}

std::string joined(const std::vector<std::string>& hints) {
  std::string text;
  for (const std::string& hint : hints) {
    if (!text.empty()) text += "; ";
    text += hint;
  }
  return text;
}

// The last cell and the row's end.
void append_hints(std::string& out, const std::vector<std::string>* hints) {
  if (hints != nullptr) {
    const std::string text = joined(*hints);
    append_csv_field(out, std::string_view(text));
  }
  out += '\n';
}

std::string header(std::string_view key, std::span<const std::string_view> columns) {
  std::string line(key);
  for (std::string_view column : columns) {
    line += ',';
    line += column;
  }
  line += '\n';
  return line;
}

// The place of building b in an increasing list of buildings, or null.
template <typename T>
const T* find_building(const std::vector<std::int64_t>& buildings, const std::vector<T>& items,
                       std::size_t b) {
  const auto at =
      std::lower_bound(buildings.begin(), buildings.end(), static_cast<std::int64_t>(b));
  if (at == buildings.end() || *at != static_cast<std::int64_t>(b)) return nullptr;
  return &items[static_cast<std::size_t>(at - buildings.begin())];
}

void append_storey(std::string& out, std::string_view key, int storey, float drift_ratio,
                   float area_ratio, const std::int8_t* ranks, const float* ratios) {
  append_csv_field(out, key);
  out += ',';
  append_int(out, storey);
  out += ',';
  append_csv_float(out, drift_ratio);
  out += ',';
  append_csv_float(out, area_ratio);
  for (int k = 0; k < components; ++k) {
    out += ',';
    if (ranks[k] != no_rank) append_int(out, ranks[k]);
  }
  for (int k = 0; k < components; ++k) {
    out += ',';
    append_csv_float(out, ratios[k]);
  }
  out += '\n';
}

}  // namespace

std::string building_header(std::string_view key) { return header(key, building_columns); }

std::string storeys_header(std::string_view key) { return header(key, storey_columns); }

void append_csv_field(std::string& out, std::string_view field) {
  if (std::none_of(field.begin(), field.end(), needs_quotes)) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_csv_float(std::string& out, float value) {
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void append_building_row(std::string& out, std::string_view key, const BuildingColumns& columns,
                         std::size_t b) {
  append_csv_field(out, key);
  std::span<const std::int32_t> collapsed;
  if (b + 1 < columns.collapsed_at.size()) {
    const auto first = static_cast<std::size_t>(columns.collapsed_at[b]);
    const auto last = static_cast<std::size_t>(columns.collapsed_at[b + 1]);
    collapsed = std::span(columns.collapsed).subspan(first, last - first);
  }
  if (columns.ok[b] != 0) {
    append_ok_cells(out, std::string_view(&columns.result[b * 16], 16), columns.ratio[b],
                    collapsed);
  } else {
    const Diagnostic* d = find_building(columns.failed, columns.failures, b);
    if (d != nullptr) {
      append_error_cells(out, collapsed, *d);
    } else {
      // An error row always has its diagnostic; without one the cells stand empty.
      out += ",error,,,,,,,";
    }
  }
  append_hints(out, find_building(columns.hinted, columns.hints, b));
}

void append_building_row(std::string& out, std::string_view key, const Assessment* assessment,
                         const Diagnostic* failure, const std::vector<std::string>& hints) {
  append_csv_field(out, key);
  const std::span<const std::int32_t> collapsed =
      assessment != nullptr ? collapses_of(*assessment) : std::span<const std::int32_t>();
  if (failure != nullptr) {
    append_error_cells(out, collapsed, *failure);
  } else if (assessment != nullptr) {
    append_ok_cells(out, std::string_view(assessment->result), assessment->ratio, collapsed);
  } else {
    // An ok row always has its assessment; without one the cells stand empty.
    out += ",ok,,,,,,,";
  }
  append_hints(out, &hints);
}

void append_file_row(std::string& out, const FileRow& row) {
  append_building_row(out, encoded_name(row.path), &row.assessment,
                      row.failure ? &*row.failure : nullptr, row.hints);
}

void append_storey_rows(std::string& out, std::string_view key, const Assessment& a) {
  const int n = std::min(a.n, max_storeys);
  for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(n, 0)); ++i) {
    append_storey(out, key, static_cast<int>(i) + 1, a.drift_ratios[i], a.area_ratios[i],
                  &a.ranks[i * components], &a.ratios[i * components]);
  }
}

void append_storey_row(std::string& out, std::string_view key, const StoreyColumns& s,
                       std::size_t row) {
  append_storey(out, key, s.storey[row], s.drift_ratio[row], s.area_ratio[row],
                &s.ranks[row * components], &s.ratios[row * components]);
}

}  // namespace dmgratio
