/*
 * Runs one building from input to result, either whole through DMGRATIO or as read_building
 * followed by assess_building. Both halves work on the arrays in run.data: reading fills them, and
 * the model routines derive the area ratios, tables, ratings and total from them. The driver
 * frame's statement number is moved on before each step, so a failure carries the number of the
 * step it left. A context used again goes through start_read before the next building is read.
 */
#include "run/run.h"

#include <charconv>
#include <cstring>
#include <string>

#include "model/model.h"
#include "output/logarr.h"
#include "reading/frread.h"

namespace dmg {

namespace {

const int nine = 9;
const int one = 1;

// cppcheck-suppress constParameter
ItemList name_item(RunData& d) {
  ItemList items{};
  items.kind = ItemKind::text;
  items.count = 1;
  items.text = d.FNAME;
  items.text_length = fname_length;
  items.name = "FNAME";
  return items;
}

ItemList count_item(RunData& d) {
  ItemList items{};
  items.kind = ItemKind::integer;
  items.count = 1;
  items.integer = &d.N;
  items.name = "N";
  items.required = true;
  return items;
}

// `count` is the N just read for the storey arrays and nine for the weights; elements are numbered
// from 1.
ItemList real_items(const RealArray& array, int count) {
  ItemList items{};
  items.kind = ItemKind::real;
  items.count = count;
  items.reals = array;
  items.first = 1;
  return items;
}

// The command's warning record: "**HOUKAI**" and the storey, one line.
class CollapseRecord : public CollapseSink {
 public:
  // Writes through the run's own output lines, so a warning stands ahead of the result line, which
  // DMGRATIO adds after the assessment.
  explicit CollapseRecord(OutputLines& lines) : lines_(lines) {}
  void collapsed(int I) override {
    static constexpr char text[] = "**HOUKAI**";
    const OutItem items[] = {text_item(text, sizeof text - 1), integer_item(I)};
    FRLINE(lines_, items, 2);
  }

 private:
  OutputLines& lines_;
};

void dump(RunContext& run, bool dumps, const RealArray& array, const int& NI, const int& NJ) {
  if (dumps) LOGARR(run.statements, run.log, array, NI, NJ, one);
}

}  // namespace

// N has to be read first, since it sets how many values each of the next four reads asks for; the
// weights are nine whatever N is.
void read_building(RunContext& run, DriverFrame& main, InputStream& in) {
  RunData& d = run.data;
  main.at(first_read);
  FRREAD(in, count_item(d));
  // Where N was read, put into words only if a diagnostic needs it.
  run.count_stream = &in;
  // Taken straight after N's read, before the reads below move the stream on to other records.
  run.count_record = in.record_number();
  main.at(30);
  FRREAD(in, real_items(DMG_ARRAY(d, HE), d.N));
  main.at(31);
  FRREAD(in, real_items(DMG_ARRAY(d, DELT), d.N));
  main.at(32);
  FRREAD(in, real_items(DMG_ARRAY(d, AC), d.N));
  main.at(33);
  FRREAD(in, real_items(DMG_ARRAY(d, AREA), d.N));
  main.at(34);
  FRREAD(in, real_items(DMG_ARRAY(d, CRAT), nine));
}

// The order matters: ARATIO fills the ARRAT that the total uses, SETTBL the tables that the
// ratings look up, and the three ratings the FKRB that the total weighs.
void assess_building(RunContext& run, DriverFrame& main, CollapseSink& sink, bool dumps,
                     bool tables_set, TotalTerms* deferred) {
  RunData& d = run.data;
  Statements& s = run.statements;
  main.at(35);
  dump(run, dumps, DMG_ARRAY(d, CRAT), nine, one);

  main.at(39);
  ARATIO(s, DMG_ARRAY(d, AREA), d.N, DMG_ARRAY(d, ARRAT));
  main.at(40);
  dump(run, dumps, DMG_ARRAY(d, CRAT), nine, one);
  // Statement 41 is recorded even when the tables are already set, which keeps the numbering the
  // same for a reused context.
  main.at(41);
  // Constant tables: a context reused for many buildings sets them once.
  if (!tables_set) SETTBL(s, DMG_ARRAY(d, FHKUTAI), DMG_ARRAY(d, FHNGS), DMG_ARRAY(d, FKRAT));
  main.at(42);
  dump(run, dumps, DMG_ARRAY(d, CRAT), nine, one);

  main.at(46);
  STRDMG(s, DMG_ARRAY(d, HE), DMG_ARRAY(d, DELT), DMG_ARRAY(d, FHKUTAI), DMG_ARRAY(d, FKRAT), d.N,
         DMG_ARRAY(d, FKRB), d.ranks, sink);
  main.at(47);
  DRFDMG(s, DMG_ARRAY(d, HE), DMG_ARRAY(d, DELT), DMG_ARRAY(d, FHNGS), DMG_ARRAY(d, FKRAT), d.N,
         DMG_ARRAY(d, FKRB), d.ranks);
  main.at(48);
  ACCDMG(s, DMG_ARRAY(d, AC), DMG_ARRAY(d, FHNGS), DMG_ARRAY(d, FKRAT), d.N, DMG_ARRAY(d, FKRB),
         d.ranks);
  main.at(52);
  dump(run, dumps, DMG_ARRAY(d, CRAT), nine, one);

  main.at(53);
  if (deferred == nullptr) {
    TOTDMG(s, DMG_ARRAY(d, ARRAT), DMG_ARRAY(d, CRAT), DMG_ARRAY(d, FKRB), d.N, d.RESULT);
  } else {
    TOTDMG_terms(s, DMG_ARRAY(d, ARRAT), DMG_ARRAY(d, CRAT), DMG_ARRAY(d, FKRB), d.N, *deferred);
  }
  main.at(57);
  dump(run, dumps, DMG_ARRAY(d, ARRAT), d.N, one);
  main.at(58);
  dump(run, dumps, DMG_ARRAY(d, CRAT), nine, one);
  main.at(59);
  dump(run, dumps, DMG_ARRAY(d, FKRB), nine, d.N);
}

// Expects a fresh context, as start_read is not called here. The output lines are started before
// any input is opened.
void DMGRATIO(RunContext& run, const dmgratio::CommandStreams& streams) {
  DriverFrame main(run, 22);
  RunData& d = run.data;
  run.lines.start(run.environment.path("6"), streams.output, streams.output_text);

  main.at(22);
  open_standard_input(run.environment, {streams.input, streams.input_text}, run.input);
  FRREAD(run.input, name_item(d));
  main.at(23);
  open_data_file(run.environment, d.FNAME, run.data_file);
  main.at(26);
  // The environment may name another path for the log; without one it is the file LOG08 in the
  // working directory.
  const char* log_path = run.environment.path("LOG08");
  run.log.open(log_path ? log_path : "LOG08");

  main.at(first_read);
  open_data_file_for_first_read(run.environment, run.data_file);
  read_building(run, main, run.data_file.stream);
  CollapseRecord records(run.lines);
  assess_building(run, main, records, true);

  main.at(60);
  const OutItem result = real_item(d.RESULT);
  FRLINE(run.lines, &result, 1);

  // The closings run under statement 61, so a failure raised by one of them is reported with that
  // number.
  main.at(61);
  run.close_inputs();
  run.log.close();
  run.lines.finish();
}

// Readies a used context for another building. The constant tables are not cleared, which is what
// lets assess_building skip SETTBL through `tables_set`. Clearing the inputs keeps values of a
// larger earlier building from standing behind a smaller one.
void RunContext::start_read() {
  close_inputs();
  log.close_quietly();
  lines.close_quietly();
  statements.reset();
  count_given = nullptr;
  count_stream = nullptr;
  count_record = 0;
  std::memset(data.FNAME, 0, sizeof data.FNAME);
  data.N = 0;
  std::memset(data.HE, 0, sizeof data.HE);
  std::memset(data.DELT, 0, sizeof data.DELT);
  std::memset(data.AC, 0, sizeof data.AC);
  std::memset(data.AREA, 0, sizeof data.AREA);
  std::memset(data.CRAT, 0, sizeof data.CRAT);
}

// A stream labelled "b.dat" with N in record 1 gives "b.dat:1:", and with the note "x" it gives
// "b.dat:1: (x)". Without a stream the place is the caller's `count_given`, or empty when there is
// none.
void RunContext::place_of_count(std::string& place) const {
  if (count_stream == nullptr) {
    if (count_given != nullptr) {
      place = *count_given;
    } else {
      place.clear();
    }
    return;
  }
  // Into the caller's string, whose room a reused building keeps.
  place = count_stream->label();
  place += ':';
  char digits[24];
  place.append(digits, std::to_chars(digits, digits + sizeof digits, count_record).ptr);
  place += ':';
  if (count_stream->note()[0] != '\0') {
    place += " (";
    place += count_stream->note();
    place += ')';
  }
}

std::string RunContext::place_of_count() const {
  std::string place;
  place_of_count(place);
  return place;
}

void RunContext::close_inputs() {
  data_file.stream.close();
  input.close();
}

}  // namespace dmg
