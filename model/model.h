// The damage model: constant tables, area weights, the three ratings and the
// weighted total. Arrays arrive as the driver's storage; each routine gives
// them the extents in force at its entry statement.
#pragma once

#include "driver/arrays.h"

namespace dmg {

void SETTBL(RealArray FHKUTAI, RealArray FHNGS, RealArray FKRAT);
void ARATIO(RealArray AREA, const int& N, RealArray ARRAT);
void STRDMG(RealArray HE, RealArray DELT, RealArray FHKUTAI, RealArray FKRAT, const int& N,
            RealArray FKRB);
void DRFDMG(RealArray HE, RealArray DELT, RealArray FHNGS, RealArray FKRAT, const int& N,
            RealArray FKRB);
void ACCDMG(RealArray AC, RealArray FHNGS, RealArray FKRAT, const int& N, RealArray FKRB);
void TOTDMG(RealArray ARRAT, RealArray CRAT, RealArray FKRB, const int& N, float& RESULT);

}  // namespace dmg
