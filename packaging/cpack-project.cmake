# Read by cpack for each generator it runs. A fully statically linked program,
# as the release preset builds, is no Debian package's to hold (lintian
# rejects it); the package has a configure of its own, in packaging/deb.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DMGRATIO_STATIC)
  message(FATAL_ERROR "This build links the program statically; "
    "build the Debian package with packaging/deb instead.")
endif()
