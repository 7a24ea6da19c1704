// An engine made where threads are scarce: started with as many threads as
// it asks for, it counts the threads the process holds once the engine
// stands, assesses a table and checks its columns building by building.
// Prints "threads T tasks K peak P start S": the engine's threads, the
// process's, its peak of virtual memory and what it held just before the
// engine was made, in KiB. Exit status 0 when the columns are right.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "dmgratio/engine.h"
#include "tests/engine/tables.h"

namespace {

int tasks() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// The field `name` ("VmPeak:", "VmSize:") of the process's status, in KiB.
long status_kib(const char* name) {
  std::ifstream status("/proc/self/status");
  const std::size_t length = std::strlen(name);
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, length, name) == 0) return std::atol(line.c_str() + length);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s THREADS\n", argv[0]);
    return 2;
  }
  engine_test::Shape shape;
  shape.buildings = 2000;
  shape.scattered = true;
  const engine_test::Table table = engine_test::random_table(5, shape);
  dmgratio::EngineOptions options;
  options.threads = std::atoi(argv[1]);
  const long start = status_kib("VmSize:");
  dmgratio::Engine engine(options);
  const int started = tasks();
  dmgratio::BuildingColumns out;
  dmgratio::StoreyColumns storeys;
  const dmgratio::Outcome outcome =
      engine.assess_table(table.storeys(), table.weights(), out, &storeys);
  std::printf("threads %d tasks %d peak %ld start %ld\n", engine.threads(), started,
              status_kib("VmPeak:"), start);
  const std::string wrong = engine_test::differences(table, out, &storeys);
  if (outcome != dmgratio::Outcome::done || !wrong.empty()) {
    std::printf("%s\n", wrong.c_str());
    return 1;
  }
  return 0;
}
