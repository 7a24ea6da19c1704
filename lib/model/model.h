// The damage model: constant tables, area weights, the three ratings and the
// weighted total. Arrays arrive as the driver's storage; each routine gives
// them the extents in force at its entry statement. Nothing here does I/O.
//
// The names, as the data file and the diagnostics use them:
//   FNAME    the data file's name, read from standard input (20 characters)
//   N        the number of storeys, 1 to 99; storey I is index I of each array
//   HE       storey heights            DELT  storey displacements
//   AC       storey accelerations      AREA  storey floor areas
//   CRAT     the nine component weights
//   ARRAT    each storey's share of the total floor area (ARATIO)
//   FHKUTAI  the structural component's drift limits, 5 ranks (SETTBL)
//   FHNGS    components 2 to 9's limits, 3 ranks, by drift or |AC| (SETTBL)
//   FKRAT    the repair ratio of each rank and component (SETTBL)
//   FKRB     the repair ratio of each component and storey (the ratings)
//   "**HOUKAI**"  the warning for a storey whose drift lies beyond every
//            structural rank (a collapse); its structural ratio is 0.5
#pragma once

#include "diagnostics/statements.h"
#include "model/arrays.h"
#include "model/collapse.h"
#include "model/rank.h"
#include "model/terms.h"

namespace dmg {

// Each routine records its statements in the run's frames; STRDMG tells
// `sink` of every storey beyond all structural ranks. The ratings record the
// rank behind each FKRB entry they write in `ranks`.
void SETTBL(Statements& run, RealArray FHKUTAI, RealArray FHNGS, RealArray FKRAT);
void ARATIO(Statements& run, RealArray AREA, const int& N, RealArray ARRAT);
void STRDMG(Statements& run, RealArray HE, RealArray DELT, RealArray FHKUTAI, RealArray FKRAT,
            const int& N, RealArray FKRB, RankTable& ranks, CollapseSink& sink);
void DRFDMG(Statements& run, RealArray HE, RealArray DELT, RealArray FHNGS, RealArray FKRAT,
            const int& N, RealArray FKRB, RankTable& ranks);
void ACCDMG(Statements& run, RealArray AC, RealArray FHNGS, RealArray FKRAT, const int& N,
            RealArray FKRB, RankTable& ranks);
void TOTDMG(Statements& run, RealArray ARRAT, RealArray CRAT, RealArray FKRB, const int& N,
            float& RESULT);
// TOTDMG up to its running sum: its checks, and the terms it would add.
void TOTDMG_terms(Statements& run, RealArray ARRAT, RealArray CRAT, RealArray FKRB, const int& N,
                  TotalTerms& terms);

}  // namespace dmg
