#include "driver/failure.h"
#include "driver/report.h"
#include "driver/run.h"

// Command-line arguments are ignored: a run is driven by standard input alone.
int main() {
  try {
    dmg::DMGRATIO();
  } catch (const dmg::Failure& failure) {
    return dmg::report_failure(failure);
  }
  return 0;
}
