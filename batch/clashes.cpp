#include "batch/clashes.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "batch/outputs.h"

namespace batch {

Identity identity_of(const std::string& path) {
  Identity id;
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return id;
  id.exists = true;
  id.regular = S_ISREG(st.st_mode);
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

std::vector<Identity> identities_of(const std::vector<std::string>& paths, int threads) {
  std::vector<Identity> ids(paths.size());
  auto look = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) ids[k] = identity_of(paths[k]);
  };
  constexpr std::size_t per_thread = 4096;
  std::size_t parts = std::min(paths.size() / per_thread, static_cast<std::size_t>(threads));
  if (parts <= 1) {
    look(0, paths.size());
    return ids;
  }
  std::vector<std::thread> lookers;
  lookers.reserve(parts);
  for (std::size_t p = 0; p < parts; ++p) {
    lookers.emplace_back(look, paths.size() * p / parts, paths.size() * (p + 1) / parts);
  }
  for (std::thread& t : lookers) t.join();
  return ids;
}

namespace {

// Where a file is: its device and inode, or for one not there yet its
// folder's and its name.
using Place = std::tuple<std::uint64_t, std::uint64_t, std::string>;

bool place_of(const std::string& path, Place& place, bool& device) {
  struct stat st {};
  device = false;
  if (stat(path.c_str(), &st) == 0) {
    device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
    place = {st.st_dev, st.st_ino, ""};
    return true;
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (stat(folder.c_str(), &st) != 0) {
    // A folder yet to be made: its path is all there is to go by.
    place = {0, 0, path};
    return true;
  }
  place = {st.st_dev, st.st_ino, name};
  return true;
}

}  // namespace

std::string find_clash(const std::vector<Output>& outputs, const std::vector<std::string>& inputs,
                       const std::vector<Identity>& identities) {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> input_at;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    if (identities[k].exists) input_at.try_emplace({identities[k].device, identities[k].inode}, k);
  }
  std::map<Place, std::size_t> output_at;
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const Output& o = outputs[k];
    Place place;
    bool device = false;
    place_of(o.path, place, device);
    if (device) continue;
    if (std::get<2>(place).empty()) {
      const auto in = input_at.find({std::get<0>(place), std::get<1>(place)});
      if (in != input_at.end()) {
        return o.what + " " + quoted_name(o.path) + " is the input " +
               quoted_name(inputs[in->second]) + ": it would be overwritten";
      }
    }
    const auto [at, fresh] = output_at.try_emplace(place, k);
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
