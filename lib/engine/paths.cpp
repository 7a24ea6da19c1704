#include "engine/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "engine/files_read.h"
#include "engine/state.h"

namespace dmg::engine {

namespace {

using dmgratio::PathKind;

// A path's kind from a look at it, its links followed.
PathKind looked_kind(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return PathKind::other;
  if (S_ISDIR(st.st_mode)) return PathKind::directory;
  return S_ISREG(st.st_mode) ? PathKind::regular : PathKind::other;
}

// The length of the folder part of a path, its last '/' included.
std::size_t folder_length(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// The paths from `from` on, before `to`, in the same folder as the first.
std::size_t run_in_folder(const std::vector<std::string>& paths, std::size_t from, std::size_t to) {
  const std::size_t length = folder_length(paths[from]);
  std::size_t end = from + 1;
  while (end < to && folder_length(paths[end]) == length &&
         paths[end].compare(0, length, paths[from], 0, length) == 0) {
    ++end;
  }
  return end - from;
}

// From this many paths in a row in one folder, the folder is read once for
// their types, unless it holds many more entries than that.
constexpr std::size_t listed_run = 16;

dmgratio::PathIdentity identity_at(int at, const char* name) {
  dmgratio::PathIdentity id;
  struct stat st {};
  if (*name == '\0' || fstatat(at, name, &st, 0) != 0) return id;
  id.exists = true;
  id.regular = S_ISREG(st.st_mode);
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

// The parts a list of `count` paths is looked up in: one for a short list,
// else up to one a thread. On one thread, the look-ups alone would take a
// good part of a run over a long list.
std::size_t parts_of(std::size_t count, const Pool& pool) {
  constexpr std::size_t per_thread = 4096;
  return std::max<std::size_t>(
      1, std::min(count / per_thread, static_cast<std::size_t>(pool.threads())));
}

// Calls work(from, to) over [0, count) in `parts` parts on the pool's threads.
void in_parts(Pool& pool, std::size_t count, std::size_t parts,
              const std::function<void(std::size_t, std::size_t)>& work) {
  if (parts <= 1) {
    work(0, count);
    return;
  }
  pool.for_each(
      parts, [&](int, std::size_t p) { work(count * p / parts, count * (p + 1) / parts); },
      nullptr);
}

}  // namespace

bool FolderTypes::read(const std::string& prefix, std::size_t most) {
  types_.clear();
  DIR* dir = opendir(prefix.empty() ? "." : prefix.c_str());
  if (dir == nullptr) return false;
  bool ok = true;
  while (dirent* entry = readdir(dir)) {
    if (types_.size() == most) {
      ok = false;
      break;
    }
    types_.emplace(entry->d_name, entry->d_type);
  }
  closedir(dir);
  if (!ok) types_.clear();
  return ok;
}

unsigned char FolderTypes::type_of(std::string_view name) const {
  const auto at = types_.find(name);
  return at != types_.end() ? at->second : static_cast<unsigned char>(DT_UNKNOWN);
}

void KindFinder::look(const std::vector<std::string>& paths, std::size_t from, std::size_t to,
                      PathKind* kinds) {
  for (std::size_t k = from; k < to;) {
    const std::size_t run = run_in_folder(paths, k, to);
    const std::size_t length = folder_length(paths[k]);
    if (folder_.size() != length || paths[k].compare(0, length, folder_) != 0) {
      folder_.assign(paths[k], 0, length);
      listed_ = false;
      seen_ = 0;
    }
    seen_ += run;
    if (!listed_ && seen_ >= listed_run) listed_ = types_.read(folder_, 4 * seen_ + 1024);
    for (const std::size_t end = k + run; k < end; ++k) {
      const unsigned char type = listed_ ? types_.type_of(std::string_view(paths[k]).substr(length))
                                         : static_cast<unsigned char>(DT_UNKNOWN);
      if (type == DT_REG) {
        kinds[k] = PathKind::regular;
      } else if (type == DT_DIR) {
        kinds[k] = PathKind::directory;
      } else if (type == DT_UNKNOWN || type == DT_LNK) {
        // Not in the folder as read, not told, or a link to follow.
        kinds[k] = looked_kind(paths[k]);
      } else {
        kinds[k] = PathKind::other;
      }
    }
  }
}

}  // namespace dmg::engine

namespace dmgratio {

PathIdentity path_identity(const std::string& path) {
  return dmg::engine::identity_at(AT_FDCWD, path.c_str());
}

void Engine::path_kinds(const std::vector<std::string>& paths, std::vector<PathKind>& kinds) {
  kinds.assign(paths.size(), PathKind::other);
  dmg::engine::Pool& pool = state_->pool;
  const std::size_t parts = dmg::engine::parts_of(paths.size(), pool);
  if (parts <= 1) {
    // On the calling thread, with the folder read last by the call before.
    state_->kinds.look(paths, 0, paths.size(), kinds.data());
    return;
  }
  dmg::engine::in_parts(pool, paths.size(), parts, [&](std::size_t from, std::size_t to) {
    dmg::engine::KindFinder().look(paths, from, to, kinds.data());
  });
}

std::vector<PathIdentity> Engine::identities(const std::vector<std::string>& paths,
                                             const std::vector<char>* only) {
  std::vector<PathIdentity> ids(paths.size());
  dmg::engine::Pool& pool = state_->pool;
  // Paths one after another in one folder are looked up from it, held open.
  dmg::engine::in_parts(pool, paths.size(), dmg::engine::parts_of(paths.size(), pool),
                        [&](std::size_t from, std::size_t to) {
                          dmg::engine::Folder folder;
                          for (std::size_t k = from; k < to; ++k) {
                            if (only != nullptr && (*only)[k] == 0) continue;
                            const char* name = nullptr;
                            const int at = folder.at(paths[k], name);
                            ids[k] = dmg::engine::identity_at(at, name);
                          }
                        });
  return ids;
}

std::vector<char> Engine::maybe_links(const std::vector<std::string>& paths,
                                      const std::vector<char>& only) {
  std::vector<char> maybe(paths.size(), 0);
  dmg::engine::Pool& pool = state_->pool;
  dmg::engine::in_parts(pool, paths.size(), dmg::engine::parts_of(paths.size(), pool),
                        [&](std::size_t from, std::size_t to) {
                          dmg::engine::FolderTypes types;
                          std::string folder;
                          bool listed = false;
                          bool first = true;
                          for (std::size_t k = from; k < to; ++k) {
                            if (only[k] == 0) continue;
                            const std::string_view path = paths[k];
                            const std::size_t length = dmg::engine::folder_length(path);
                            if (first || path.substr(0, length) != folder) {
                              folder.assign(path, 0, length);
                              listed = types.read(folder, std::numeric_limits<std::size_t>::max());
                              first = false;
                            }
                            const unsigned char type = listed
                                                           ? types.type_of(path.substr(length))
                                                           : static_cast<unsigned char>(DT_UNKNOWN);
                            maybe[k] = type == DT_LNK || type == DT_UNKNOWN ? 1 : 0;
                          }
                        });
  return maybe;
}

}  // namespace dmgratio
