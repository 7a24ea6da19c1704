#include "include/dmgratio/dmgratio.h"

extern char** environ;

// Command-line arguments are ignored: a run is driven by standard input alone.
int main() { return dmgratio::run_command(dmgratio::CommandStreams{}, environ); }
