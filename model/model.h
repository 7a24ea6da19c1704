// The damage model: constant tables, area weights, the three ratings and the
// weighted total. Arrays arrive as the driver's storage; each routine gives
// them the extents in force at its entry statement.
#pragma once

#include "driver/arrays.h"
#include "driver/statements.h"
#include "model/collapse.h"

namespace dmg {

// Each routine records its statements in the run's frames; STRDMG tells
// `sink` of every storey beyond all structural ranks.
void SETTBL(Statements& run, RealArray FHKUTAI, RealArray FHNGS, RealArray FKRAT);
void ARATIO(Statements& run, RealArray AREA, const int& N, RealArray ARRAT);
void STRDMG(Statements& run, RealArray HE, RealArray DELT, RealArray FHKUTAI, RealArray FKRAT,
            const int& N, RealArray FKRB, CollapseSink& sink);
void DRFDMG(Statements& run, RealArray HE, RealArray DELT, RealArray FHNGS, RealArray FKRAT,
            const int& N, RealArray FKRB);
void ACCDMG(Statements& run, RealArray AC, RealArray FHNGS, RealArray FKRAT, const int& N,
            RealArray FKRB);
void TOTDMG(Statements& run, RealArray ARRAT, RealArray CRAT, RealArray FKRB, const int& N,
            float& RESULT);

}  // namespace dmg
