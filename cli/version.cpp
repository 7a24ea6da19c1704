// The program's name and version, kept in the binary for `strings dmgratio`
// to find: the program takes no arguments, so it has no option to print them.
// The version is the project's, handed down by CMake as DMGRATIO_VERSION.
// Nothing refers to the text, so it is marked to outlast link-time
// optimisation (used) and the linker's removal of unreferenced sections
// (retain). It is constant and so lies in read-only data.
#ifndef DMGRATIO_VERSION
#error "DMGRATIO_VERSION is set by CMake"
#endif

namespace dmgratio {

[[gnu::used, gnu::retain]] extern const char program_version[] = "dmgratio " DMGRATIO_VERSION;

}  // namespace dmgratio
