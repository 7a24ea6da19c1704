/*
 * Tells files apart by device and inode, so that two spellings of one path count as one file.
 * locate() fills in where each output is, and worth_a_look() and find_clash() read those fields,
 * so it runs before both. worth_a_look() narrows down which inputs could collide, by name and by
 * link; find_clash() and find_twice() then compare identities, held index for index with the
 * inputs, and return a message, or an empty string when nothing collides.
 */
#include "batch/clashes.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "batch/outputs.h"

namespace batch {

namespace {

// The view points into `path`, which must outlive it. A path ending in '/' gives an empty name,
// which worth_a_look() takes as a reason to look.
std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void locate(std::vector<Output>& outputs) {
  std::string folder;  // the last folder looked at, and what was found
  struct stat at {};
  bool folder_found = false;
  for (Output& o : outputs) {
    struct stat st {};
    if (stat(o.path.c_str(), &st) == 0) {
      o.exists = true;
      o.is_device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
      o.many_names = S_ISREG(st.st_mode) && st.st_nlink > 1;
      o.device = st.st_dev;
      o.inode = st.st_ino;
      // Left empty so that two paths to one existing file get the same key in find_clash().
      o.name.clear();
      continue;
    }
    const std::size_t slash = o.path.rfind('/');
    // The slash is kept, so "/a" gives "/" and not an empty path.
    const std::string here = slash == std::string::npos ? "." : o.path.substr(0, slash + 1);
    // `here` is never empty, so the first missing output is sure to look its folder up.
    if (here != folder) {
      folder = here;
      folder_found = stat(folder.c_str(), &at) == 0;
    }
    if (folder_found) {
      o.device = at.st_dev;
      o.inode = at.st_ino;
      o.name = slash == std::string::npos ? o.path : o.path.substr(slash + 1);
    } else {
      // A folder yet to be made: its path is all there is to go by.
      o.name = o.path;
    }
  }
}

std::vector<char> worth_a_look(dmgratio::Engine& engine, const std::vector<std::string>& inputs,
                               const std::vector<Output>& outputs, bool twice) {
  std::vector<char> look(inputs.size(), 0);
  std::unordered_set<std::string_view> names;
  bool any = false;
  for (const Output& o : outputs) {
    // Another hard link may have any name, so names rule no input out.
    if (o.many_names) {
      look.assign(inputs.size(), 1);
      return look;
    }
    if (!o.exists || o.is_device) continue;
    names.insert(last_component(o.path));
    any = true;
  }
  if (!any && !twice) return look;
  std::unordered_map<std::string_view, int> seen;
  if (twice) {
    for (const std::string& in : inputs) ++seen[last_component(in)];
  }
  // The others: a file of one name is reached only through that name or a
  // link, which its folder's listing tells.
  std::vector<char> listed(inputs.size(), 0);
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const std::string_view name = last_component(inputs[k]);
    // `seen` is filled only with `twice`, so that test must come before at(), which then finds
    // every input.
    if (name.empty() || names.count(name) != 0 || (twice && seen.at(name) > 1)) {
      look[k] = 1;
    } else {
      listed[k] = 1;
    }
  }
  const std::vector<char> maybe = engine.maybe_links(inputs, listed);
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    if (listed[k] != 0) look[k] = maybe[k];
  }
  return look;
}

std::string find_clash(const std::vector<Output>& outputs, const std::vector<std::string>& inputs,
                       const std::vector<Identity>& identities) {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> input_at;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    if (identities[k].exists) input_at.try_emplace({identities[k].device, identities[k].inode}, k);
  }
  std::map<std::tuple<std::uint64_t, std::uint64_t, std::string_view>, std::size_t> output_at;
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const Output& o = outputs[k];
    if (o.is_device) continue;
    if (o.exists) {
      const auto in = input_at.find({o.device, o.inode});
      if (in != input_at.end()) {
        return o.what + " " + quoted_name(o.path) + " is the input " +
               quoted_name(inputs[in->second]) + ": it would be overwritten";
      }
    }
    // An existing output is keyed with an empty name, a missing one by its folder and name:
    // "out/a" and "./out/a", both missing from an existing folder, share a key.
    const auto [at, fresh] = output_at.try_emplace({o.device, o.inode, o.name}, k);
    if (!fresh) {
      const Output& first = outputs[at->second];
      return o.what + " " + quoted_name(o.path) + " is the same file as " + first.what + " " +
             quoted_name(first.path) + ": one would overwrite the other";
    }
  }
  return {};
}

std::string find_twice(const std::vector<std::string>& inputs,
                       const std::vector<Identity>& identities) {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> seen;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    // Only regular files count: a pipe or a device may be named twice.
    if (!identities[k].exists || !identities[k].regular) continue;
    const auto [at, fresh] = seen.try_emplace({identities[k].device, identities[k].inode}, k);
    if (!fresh) {
      return quoted_name(inputs[k]) + " is the file " + quoted_name(inputs[at->second]) +
             " given again: both would have one log";
    }
  }
  return {};
}

}  // namespace batch
