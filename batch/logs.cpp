/*
 * Turns an input path into its log's path, one component at a time, and sweeps the folders of such
 * logs for leftovers.
 */
#include "batch/logs.h"

#include <set>

#include "batch/outputs.h"

namespace batch {

namespace {

constexpr std::string_view suffix = ".LOG08";

void append_component(std::string& out, std::string_view c) {
  if (c.empty()) {
    out += '%';
  } else if (c == ".") {
    out += "%2E";
  } else if (c == "..") {
    out += "%2E%2E";
  } else {
    for (char ch : c) {
      // A file really named "%2E" becomes "%252E", so it cannot meet the escape of ".".
      if (ch == '%') {
        out += "%25";
      } else {
        out += ch;
      }
    }
  }
}

}  // namespace

std::string log_path(const std::string& folder, std::string_view file) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  const bool absolute = !file.empty() && file[0] == '/';
  path += absolute ? "abs/" : "rel/";
  // "abs/" stands for the leading slash: "/a//b" ends as "abs/a/%/b.LOG08".
  if (absolute) file.remove_prefix(1);
  for (;;) {
    const std::size_t slash = file.find('/');
    append_component(path, file.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path += '/';
    file.remove_prefix(slash + 1);
  }
  path += suffix;
  return path;
}

void remove_stale_logs(const std::vector<std::string>& logs) {
  std::set<std::string> folders;
  for (const std::string& log : logs) folders.insert(log.substr(0, log.rfind('/') + 1));
  for (const std::string& folder : folders) {
    remove_stale_temporaries(folder, [](std::string_view name) {
      // A name that is the suffix alone does not match, as log_path puts at least one character
      // before it.
      return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
    });
  }
}

}  // namespace batch
