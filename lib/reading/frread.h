// One free-form read of a list of items from an input stream.
#pragma once

#include <cstdint>

#include "model/arrays.h"
#include "reading/records.h"

namespace dmg {

enum class ItemKind { integer, real, text };

// The items of one read, addressed one at a time in order: a real item k is
// reals(first + k - 1) through a view with the declared extent, so an item
// beyond it fails with the subscript diagnostic before its value is awaited.
struct ItemList {
  ItemKind kind;
  int count;              // number of items; below 1 means none
  std::int32_t* integer;  // integer: the one item
  RealArray reals;        // real: the array, viewed with its capacity
  int first;              // real: subscript of the first item
  char* text;             // text: the item's characters
  int text_length;        // text: its fixed length (FNAME: 20)
  const char* name;       // integer or text: the item's name for diagnostics
  bool required;          // a null value or slash for it is invalid input
};

// Stores the values found into the items in order; a failure stops the run.
void FRREAD(InputStream& in, const ItemList& items);

}  // namespace dmg
