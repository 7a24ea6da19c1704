// Time per FRREAD of one 99-value record: plain values as data files hold
// them, the same values with exponents, and values whose mantissas are too
// long for the scanner's digit word; the plain values from memory as well.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "reading/frread.h"
#include "reading/records.h"

namespace {

constexpr int values_per_record = 99;
constexpr int records = 1000;

const char* const plain[] = {"1.94", "0.91", "3.91", "0.43", "3.22", "2.19",  "0.35", "3.04",
                             "0.22", "2.6",  "300",  "1200", "0.5",  "15.75", "4"};
// Entry by entry the values of `plain`, in several exponent forms: 4.3-1 has a sign and no letter
// and stands for 0.43, 1.575E1 for 15.75.
const char* const exponent[] = {"1.94E+00", "9.1E-1",  "3.91e0",  "4.3-1",   "3.22D0",
                                "2.19E0",   "3.5E-01", "3.04E+0", "2.2e-1",  "2.6Q0",
                                "3E2",      "1.2E3",   "5E-1",    "1.575E1", "4E0"};
const char* const long_mantissa[] = {"1.9400000", "0.91000001", "3.910000",   "0.4300000",
                                     "3.2200000", "2.1900000",  "0.35000000", "3.0400000",
                                     "0.2200000", "2.6000000",  "300.00000",  "1200.0000",
                                     "0.5000000", "15.750000",  "4.0000000"};

// Identical records in a file, unlinked at once, and in memory; read again
// from their start when the stream reaches their end.
class Records {
 public:
  // The parameter is a reference to an array of exactly 15, so a list of another length does not
  // compile and `v % 15` stays in range. A record is six passes over the list and its first nine
  // values again.
  explicit Records(const char* const (&values)[15]) {
    std::string record;
    for (int v = 0; v < values_per_record; ++v) {
      record += values[v % 15];
      record += v + 1 < values_per_record ? " " : "\r\n";
    }
    for (int r = 0; r < records; ++r) bytes_ += record;
    // A writable array, since mkstemp puts the chosen name over the X's.
    char path[] = "/tmp/frread_bench_XXXXXX";
    fd_ = mkstemp(path);
    // The name goes but the data stays until the last descriptor closes, so an abort leaves no
    // file behind.
    unlink(path);
    // A short write aborts, and so does a failed mkstemp, as writing to descriptor -1 returns -1.
    if (write(fd_, bytes_.data(), bytes_.size()) != static_cast<ssize_t>(bytes_.size())) abort();
  }
  ~Records() { close(fd_); }

  void rewind(dmg::InputStream& in, bool from_memory) const {
    if (from_memory) {
      in.attach_bytes(bytes_.data(), bytes_.size(), "data file \"bench.dat\"",
                      dmg::data_record_limit);
      return;
    }
    // A duplicate shares its file offset with `fd_`, so this seek also sets where the stream
    // starts; closing the duplicate leaves `fd_` open for the next rewind.
    lseek(fd_, 0, SEEK_SET);
    in.attach(dup(fd_), "data file \"bench.dat\"", dmg::data_record_limit);
  }

 private:
  std::string bytes_;
  int fd_;
};

float he[values_per_record];

void read_records(benchmark::State& state, const char* const (&values)[15],
                  bool from_memory = false) {
  const Records file(values);
  static dmg::InputStream in;
  dmg::ItemList items{};
  items.kind = dmg::ItemKind::real;
  items.count = values_per_record;
  items.reals = dmg::RealArray{"HE", he, values_per_record};
  items.first = 1;
  // Zero makes the first iteration attach the stream, which is static and may still hold an
  // earlier benchmark's input. After that it is attached again every 1000 reads, outside the
  // timing.
  int left = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      file.rewind(in, from_memory);
      left = records;
      state.ResumeTiming();
    }
    dmg::FRREAD(in, items);
    --left;
    benchmark::DoNotOptimize(he);
  }
  // Items are values, not records: 1000 iterations count as 99000.
  state.SetItemsProcessed(state.iterations() * values_per_record);
}

void BM_FRREAD_plain(benchmark::State& s) { read_records(s, plain); }
void BM_FRREAD_exponent(benchmark::State& s) { read_records(s, exponent); }
void BM_FRREAD_long_mantissa(benchmark::State& s) { read_records(s, long_mantissa); }
void BM_FRREAD_plain_from_memory(benchmark::State& s) { read_records(s, plain, true); }

BENCHMARK(BM_FRREAD_plain);
BENCHMARK(BM_FRREAD_exponent);
BENCHMARK(BM_FRREAD_long_mantissa);
BENCHMARK(BM_FRREAD_plain_from_memory);

}  // namespace
