#include <csignal>

#include "dmgratio/dmgratio.h"

// POSIX declares it in no header; glibc does, under _GNU_SOURCE, by way of <csignal>.
extern char** environ;  // NOLINT(readability-redundant-declaration)

// Command-line arguments are ignored: a run is driven by standard input alone.
int main() {
  // Under a file-size limit a write beyond it then fails with EFBIG, and the
  // run cuts its log back to whole dumps and reports it, rather than being
  // killed in the middle of a line.
  std::signal(SIGXFSZ, SIG_IGN);
  return dmgratio::run_command(dmgratio::CommandStreams{}, environ);
}
