/*
 * Turns one assessed file into its table line and, when wanted and not failed, its storeys' lines,
 * reusing one Row.
 */
#include "batch/rows.h"

#include "dmgratio/names.h"

namespace batch {

void write_row(const dmgratio::FileRow& file, bool storeys, Row& row) {
  row.table.clear();
  row.storeys.clear();
  row.ok = !file.failure;
  dmgratio::append_file_row(row.table, file);
  if (row.ok && storeys) {
    dmgratio::append_storey_rows(row.storeys, dmgratio::encoded_name(file.path), file.assessment);
  }
}

}  // namespace batch
