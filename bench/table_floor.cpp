// The floor of dmgratio-batch --table, and the tables it is measured on.
//   table_floor generate BUILDINGS STOREYS DIR   writes DIR/storeys.csv and DIR/weights.csv
//   table_floor split FILE...                    splits each file into its fields and rows
// The split uses libcsv as the batch does, with its options, and does
// nothing with a field but count it and its bytes.
#include <csv.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

namespace {

// One object gathers the totals of all files: main hands the same Counts to each split, and libcsv
// passes it back to the callbacks as an untyped pointer.
struct Counts {
  unsigned long long fields = 0;
  unsigned long long rows = 0;
  unsigned long long bytes = 0;
};

// The size is taken after libcsv has removed enclosing quotes, so bytes leaves out those quotes,
// the separating commas and the line ends.
void on_field(void*, std::size_t size, void* data) {
  auto* c = static_cast<Counts*>(data);
  ++c->fields;
  c->bytes += size;
}

void on_row_end(int, void* data) { ++static_cast<Counts*>(data)->rows; }

// By default libcsv strips spaces and tabs around an unquoted field; answering 0 for each byte
// keeps them in the field and in the byte count.
int no_blanks(unsigned char) { return 0; }

bool split(const char* path, Counts& counts) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  csv_parser parser{};
  // CSV_REPALL_NL reports empty lines as rows too, and both bytes of a CR LF, so a line ended that
  // way counts twice.
  csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL);
  csv_set_space_func(&parser, no_blanks);
  constexpr std::size_t chunk = std::size_t{1} << 20;
  auto bytes = std::make_unique<char[]>(chunk);
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, bytes.get(), chunk);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    const auto size = static_cast<std::size_t>(got);
    // Under CSV_STRICT malformed quoting stops the parser early, which shows as a count below
    // size.
    if (csv_parse(&parser, bytes.get(), size, on_field, on_row_end, &counts) != size) {
      ok = false;
      break;
    }
  }
  // Submits a last field and row that no line end has closed.
  csv_fini(&parser, on_field, on_row_end, &counts);
  csv_free(&parser);
  close(fd);
  return ok;
}

void put(std::FILE* f, const char* format, double value) { std::fprintf(f, format, value); }

bool generate(long buildings, int storeys, const std::string& dir) {
  std::FILE* s = std::fopen((dir + "/storeys.csv").c_str(), "w");
  std::FILE* w = std::fopen((dir + "/weights.csv").c_str(), "w");
  if (s == nullptr || w == nullptr) return false;
  std::mt19937_64 random(20);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::fputs("building,storey,height,displacement,acceleration,area\n", s);
  std::fputs("building,w1,w2,w3,w4,w5,w6,w7,w8,w9\n", w);
  for (long b = 0; b < buildings; ++b) {
    for (int i = 1; i <= storeys; ++i) {
      std::fprintf(s, "B%07ld,%d", b, i);
      // A draw of 0.5 gives 3.50, 0.0000, 0.0 and 275.0 in the four columns; one draw a statement
      // fixes their order.
      put(s, ",%.2f", 2.5 + 2 * unit(random));
      put(s, ",%.4f", 0.1 * unit(random) - 0.05);
      put(s, ",%.1f", 4000 * unit(random) - 2000);
      put(s, ",%.1f\n", 50 + 450 * unit(random));
    }
    std::fprintf(w, "B%07ld,0.3,0.1,0.1,0.1,0.1,0.1,0.1,0.05,0.05\n", b);
  }
  // Closing writes out what stdio still buffers, so a disk that fills only now still gives exit
  // status 1.
  return std::fclose(s) == 0 && std::fclose(w) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 5) {
    return generate(std::atol(argv[2]), std::atoi(argv[3]), argv[4]) ? 0 : 1;
  }
  if (mode == "split" && argc > 2) {
    Counts counts;
    for (int k = 2; k < argc; ++k) {
      if (!split(argv[k], counts)) return 1;
    }
    std::printf("%llu rows, %llu fields, %llu bytes\n", counts.rows, counts.fields, counts.bytes);
    return 0;
  }
  std::fputs("usage: table_floor generate BUILDINGS STOREYS DIR | split FILE...\n", stderr);
  return 2;
}
