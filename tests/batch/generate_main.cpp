// Writes `count` generated data files into `folder` (made when missing), in
// subfolders of a thousand, N running from 1 to 99, and their list to stdout.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "tests/batch/generate.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER COUNT\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const long count = std::atol(argv[2]);
  std::mt19937_64 random(20240613);
  mkdir(folder.c_str(), 0777);
  for (long k = 0; k < count; ++k) {
    const std::string sub = folder + "/" + std::to_string(k / 1000);
    if (k % 1000 == 0) mkdir(sub.c_str(), 0777);
    const std::string path = sub + "/b" + std::to_string(k) + ".dat";
    std::ofstream(path, std::ios::binary) << dmg::batchtest::building(random, 1 + k % 99);
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
