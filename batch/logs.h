// Where each building's log goes beneath the --logs folder: one log a path,
// never two paths to one log, never outside the folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace batch {

// `folder`/abs/... for an absolute path, `folder`/rel/... for a relative
// one, with ".LOG08" after the last component. A component that is empty,
// "." or ".." is written "%", "%2E" or "%2E%2E", and every '%' "%25", so
// that no two paths share a log and none climbs out of `folder`.
std::string log_path(const std::string& folder, std::string_view file);

// Removes the logs' temporaries left by gone processes of this host, each
// folder of `logs` read once.
void remove_stale_logs(const std::vector<std::string>& logs);

}  // namespace batch
