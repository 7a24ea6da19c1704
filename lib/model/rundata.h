// Every variable and array of a run, in static storage sized for 99 elements
// and 9 components. Nothing is allocated while the program runs.
#pragma once

#include <cstdint>

#include "model/arrays.h"
#include "model/rank.h"
#include "model/shapes.h"

namespace dmg {

constexpr int fname_length = 20;

struct RunData {
  char FNAME[fname_length];  // all NUL until the name is read
  std::int32_t N;
  float HE[max_elements];
  float DELT[max_elements];
  float AC[max_elements];
  float AREA[max_elements];
  float ARRAT[max_elements];
  float CRAT[components];
  float FHKUTAI[fhkutai_size];
  float FHNGS[fhngs_size];
  float FKRAT[fkrat_size];
  float FKRB[fkrb_size];
  float RESULT;
  RankTable ranks;  // the rank behind each FKRB entry, as the ratings found it
};

// The storage of one array of the run, as passed by reference.
#define DMG_ARRAY(data, NAME) \
  (::dmg::RealArray{#NAME, (data).NAME, static_cast<int>(sizeof((data).NAME) / sizeof(float))})

}  // namespace dmg
