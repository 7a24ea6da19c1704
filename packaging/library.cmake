# The library as a C++ user takes it in: the public headers, the static
# archives of the core and the engine, a CMake package giving
# dmgratio::dmgratio and a pkg-config file, all in the "development"
# component (the libdmgratio-dev package). Included by the top CMakeLists.txt
# once the targets exist.
include(CMakePackageConfigHelpers)

set(DMG_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dmgratio)
set(DMG_LIBRARY_TARGETS dmgcore dmgengine)

# One name for users; the core is the engine's link dependency and comes along.
set_target_properties(dmgcore PROPERTIES OUTPUT_NAME dmgratio-core EXPORT_NAME core)
set_target_properties(dmgengine PROPERTIES OUTPUT_NAME dmgratio EXPORT_NAME dmgratio)
target_include_directories(dmgcore INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# An archive of link-time-optimisation code alone would link only with the
# compiler that made it; fat objects carry machine code beside it, so that
# any compiler links them and the programs of this build still get the whole
# program optimised. Packaging with --strip drops the optimiser's sections,
# as Debian's tools do for every static library. The Python module's build
# installs no archive and links it with link-time optimisation alone.
foreach(target IN LISTS DMG_LIBRARY_TARGETS)
  get_target_property(ipo ${target} INTERPROCEDURAL_OPTIMIZATION)
  if(ipo AND NOT DMGRATIO_PYTHON)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -ffat-lto-objects)
    else()
      set_target_properties(${target} PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
    endif()
  endif()
endforeach()

# What a user's link needs beyond the archives, from the targets' own link
# lines, so that a library the engine takes on reaches the CMake package, the
# pkg-config file and the -dev package's dependencies, or stops the configure
# here until it is named below.
set(DMG_FIND_DEPENDENCIES "")
set(DMG_PC_REQUIRES "")
set(DMG_PC_LIBS "")
set(DMG_DEB_DEPENDS "")
foreach(target IN LISTS DMG_LIBRARY_TARGETS)
  get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  if(NOT links)
    continue()
  endif()
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    if(link IN_LIST DMG_LIBRARY_TARGETS)
      continue()
    elseif(link STREQUAL "Threads::Threads")
      list(APPEND DMG_FIND_DEPENDENCIES "find_dependency(Threads)")
      list(APPEND DMG_PC_LIBS "-pthread")
    elseif(link MATCHES "^hwy::")
      list(APPEND DMG_FIND_DEPENDENCIES "find_dependency(hwy)")
      list(APPEND DMG_PC_REQUIRES "libhwy")
      list(APPEND DMG_DEB_DEPENDS "libhwy-dev")
    elseif(link MATCHES "^TBB::")
      list(APPEND DMG_FIND_DEPENDENCIES "find_dependency(TBB)")
      list(APPEND DMG_PC_REQUIRES "tbb")
      list(APPEND DMG_DEB_DEPENDS "libtbb-dev")
    elseif(link MATCHES "^[A-Za-z0-9_+-]+$" AND NOT TARGET ${link})
      list(APPEND DMG_PC_LIBS "-l${link}")
    else()
      message(FATAL_ERROR "${target} links ${link}: name how an installed dmgratio's users "
                          "find it in packaging/library.cmake")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES DMG_FIND_DEPENDENCIES)
list(REMOVE_DUPLICATES DMG_PC_REQUIRES)
list(REMOVE_DUPLICATES DMG_PC_LIBS)
list(REMOVE_DUPLICATES DMG_DEB_DEPENDS)
list(JOIN DMG_DEB_DEPENDS ", " DMG_DEB_DEPENDS)
list(JOIN DMG_FIND_DEPENDENCIES "\n" DMG_FIND_DEPENDENCIES)
list(JOIN DMG_PC_REQUIRES ", " DMG_PC_REQUIRES)
list(JOIN DMG_PC_LIBS " " DMG_PC_LIBS)

install(TARGETS ${DMG_LIBRARY_TARGETS} EXPORT dmgratio-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY lib/include/dmgratio DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development FILES_MATCHING PATTERN "*.h")
install(EXPORT dmgratio-targets NAMESPACE dmgratio:: DESTINATION ${DMG_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(packaging/dmgratio-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/dmgratio-config.cmake INSTALL_DESTINATION ${DMG_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/dmgratio-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dmgratio-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/dmgratio-config-version.cmake
  DESTINATION ${DMG_CMAKE_DIR} COMPONENT development)
# The pkg-config file names the prefix it is installed under, known only when
# it is installed (cmake --install --prefix, cpack), so it is written then.
set(DMG_PC_FIELDS "")
if(DMG_PC_REQUIRES)
  string(APPEND DMG_PC_FIELDS "\nRequires.private: ${DMG_PC_REQUIRES}")
endif()
if(DMG_PC_LIBS)
  string(APPEND DMG_PC_FIELDS "\nLibs.private: ${DMG_PC_LIBS}")
endif()
set(DMG_PC_PREFIX "@DMG_PC_PREFIX@")
configure_file(packaging/dmgratio.pc.in pkgconfig/dmgratio.pc.in @ONLY)
install(CODE "
  set(DMG_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/dmgratio.pc.in\"
    \"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/dmgratio.pc\" @ONLY)" COMPONENT development)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/dmgratio.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The optimiser's sections, the comments and the debugging information out of
# the installed archives when stripping is asked for (cpack, install --strip).
find_program(DMGRATIO_STRIP NAMES ${CMAKE_STRIP} strip REQUIRED)
foreach(target IN LISTS DMG_LIBRARY_TARGETS)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${DMGRATIO_STRIP}\" --strip-debug --enable-deterministic-archives
          --remove-section=.comment --remove-section=.note
          --remove-section=.gnu.lto_* --remove-section=.gnu.debuglto_*
          -N __gnu_lto_v1 -N __gnu_lto_slim
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${target}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT development)
endforeach()
