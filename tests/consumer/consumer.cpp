// A program of a C++ user's own, built against an installed dmgratio: it
// reads and assesses the worked example through the public header alone and
// checks the library's version and the ratio's bits.
//
//   consumer VERSION DATAFILE     exit status 0 when both agree
#include <dmgratio/dmgratio.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: consumer VERSION DATAFILE\n", stderr);
    return 2;
  }
  if (std::strcmp(dmgratio::version(), argv[1]) != 0) {
    std::fprintf(stderr, "consumer: the library is version %s, its package says %s\n",
                 dmgratio::version(), argv[1]);
    return 1;
  }
  dmgratio::Assessor assessor;
  dmgratio::Building building;
  dmgratio::Assessment assessment;
  auto failure = assessor.read_file(argv[2], building);
  if (!failure) failure = assessor.assess(building, assessment);
  if (failure) {
    std::fputs(failure->text().c_str(), stderr);
    return 1;
  }
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(assessment.ratio);
  std::printf("dmgratio %s: %s 0x%08X, %d collapse\n", dmgratio::version(), assessment.result,
              static_cast<unsigned>(bits), assessment.collapsed_count);
  return bits == 0x3E81B4E7u ? 0 : 1;
}
