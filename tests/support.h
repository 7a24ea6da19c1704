// Small helpers the unit tests share.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "diagnostics/failure.h"
#include "diagnostics/statements.h"

namespace dmg::testing {

// The bytes of a file, empty when it cannot be read.
inline std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A descriptor reading `bytes` from an unlinked temporary file.
inline int descriptor_reading(const std::string& bytes) {
  char path[] = "/tmp/dmgratio_test_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  unlink(path);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// The failure an action raises; a test failure when it raises none.
template <typename Action>
Failure failure_of(Action action) {
  try {
    action();
  } catch (const Failure& f) {
    return f;
  }
  ADD_FAILURE() << "no failure raised";
  return {};
}

// The same, with the statement chain it left in `statements`.
template <typename Action>
Failure failure_of(Statements& statements, Action action) {
  try {
    action();
  } catch (const Failure& f) {
    Failure taken = f;
    statements.take_chain(taken);
    return taken;
  }
  ADD_FAILURE() << "no failure raised";
  return {};
}

}  // namespace dmg::testing
