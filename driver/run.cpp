/*
 * Drives one run from start to end: reads the name and the data, passes the arrays through the
 * model routines, logs them and writes the result. The item helpers build lists that point into
 * the shared run data, so each read stores straight into it. Every step is preceded by main.at(),
 * so a failure raised in it carries the right statement number.
 */
#include "driver/run.h"

#include "driver/datafile.h"
#include "driver/frline.h"
#include "driver/frread.h"
#include "driver/logarr.h"
#include "driver/logfile.h"
#include "driver/rundata.h"
#include "driver/statements.h"
#include "model/model.h"

namespace dmg {

namespace {

// These outlive DMGRATIO, so close_run_files can still reach the streams after a Failure has
// unwound it.
RunData run;
DataFile data;
InputStream input;

const int nine = 9;
const int one = 1;

ItemList name_item() {
  ItemList items{};
  items.kind = ItemKind::text;
  items.count = 1;
  items.text = run.FNAME;
  items.text_length = fname_length;
  items.name = "FNAME";
  return items;
}

// N sets the length of the arrays read after it, so a null value is refused here.
ItemList count_item() {
  ItemList items{};
  items.kind = ItemKind::integer;
  items.count = 1;
  items.integer = &run.N;
  items.name = "N";
  items.required = true;
  return items;
}

ItemList real_items(const RealArray& array, int count) {
  ItemList items{};
  items.kind = ItemKind::real;
  items.count = count;
  items.reals = array;
  items.first = 1;
  return items;
}

}  // namespace

void DMGRATIO() {
  Routine main("DMGRATIO", 22);
  // Every value zero and FNAME all NUL at the start of the run.
  run = RunData{};
  RunData& d = run;

  main.at(22);
  open_standard_input(input);
  FRREAD(input, name_item());
  main.at(23);
  open_data_file(d.FNAME, data);
  main.at(26);
  open_log();

  main.at(29);
  open_data_file_for_first_read(data);
  // Must come before the array reads, which take d.N as their item count; CRAT has nine values
  // whatever N is.
  FRREAD(data.stream, count_item());
  main.at(30);
  FRREAD(data.stream, real_items(DMG_ARRAY(d, HE), d.N));
  main.at(31);
  FRREAD(data.stream, real_items(DMG_ARRAY(d, DELT), d.N));
  main.at(32);
  FRREAD(data.stream, real_items(DMG_ARRAY(d, AC), d.N));
  main.at(33);
  FRREAD(data.stream, real_items(DMG_ARRAY(d, AREA), d.N));
  main.at(34);
  FRREAD(data.stream, real_items(DMG_ARRAY(d, CRAT), nine));
  main.at(35);
  LOGARR(DMG_ARRAY(d, CRAT), nine, one, one);

  main.at(39);
  ARATIO(DMG_ARRAY(d, AREA), d.N, DMG_ARRAY(d, ARRAT));
  main.at(40);
  LOGARR(DMG_ARRAY(d, CRAT), nine, one, one);
  main.at(41);
  SETTBL(DMG_ARRAY(d, FHKUTAI), DMG_ARRAY(d, FHNGS), DMG_ARRAY(d, FKRAT));
  main.at(42);
  LOGARR(DMG_ARRAY(d, CRAT), nine, one, one);

  main.at(46);
  // The three damage routines share FKRB, which TOTDMG then takes, and use the tables handed to
  // SETTBL above.
  STRDMG(DMG_ARRAY(d, HE), DMG_ARRAY(d, DELT), DMG_ARRAY(d, FHKUTAI), DMG_ARRAY(d, FKRAT), d.N,
         DMG_ARRAY(d, FKRB));
  main.at(47);
  DRFDMG(DMG_ARRAY(d, HE), DMG_ARRAY(d, DELT), DMG_ARRAY(d, FHNGS), DMG_ARRAY(d, FKRAT), d.N,
         DMG_ARRAY(d, FKRB));
  main.at(48);
  ACCDMG(DMG_ARRAY(d, AC), DMG_ARRAY(d, FHNGS), DMG_ARRAY(d, FKRAT), d.N, DMG_ARRAY(d, FKRB));
  main.at(52);
  LOGARR(DMG_ARRAY(d, CRAT), nine, one, one);

  main.at(53);
  TOTDMG(DMG_ARRAY(d, ARRAT), DMG_ARRAY(d, CRAT), DMG_ARRAY(d, FKRB), d.N, d.RESULT);
  main.at(57);
  LOGARR(DMG_ARRAY(d, ARRAT), d.N, one, one);
  main.at(58);
  LOGARR(DMG_ARRAY(d, CRAT), nine, one, one);
  main.at(59);
  LOGARR(DMG_ARRAY(d, FKRB), nine, d.N, one);

  main.at(60);
  const OutItem result = real_item(d.RESULT);
  FRLINE(&result, 1);

  main.at(61);
  // A failing close_log skips finish_output; report_failure then writes out the buffered lines.
  close_run_files();
  close_log();
  finish_output();
}

// Can run twice, from DMGRATIO and then from report_failure, or before a stream was opened, so
// close() must accept a stream that is not open.
void close_run_files() {
  data.stream.close();
  input.close();
}

}  // namespace dmg
