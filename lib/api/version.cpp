// The version is the project's, handed down by CMake as DMGRATIO_VERSION, so
// that the library, its commands and its packages name one version.
#include "dmgratio/dmgratio.h"

#ifndef DMGRATIO_VERSION
#error "DMGRATIO_VERSION is set by CMake"
#endif

namespace dmgratio {

const char* version() noexcept { return DMGRATIO_VERSION; }

}  // namespace dmgratio
