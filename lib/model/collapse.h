// Where STRDMG reports a storey whose drift lies beyond every structural
// rank: the command line writes the "**HOUKAI**" record, the library API
// records the storey. The model itself writes nothing.
#pragma once

namespace dmg {

class CollapseSink {
 public:
  // Called while STRDMG's statement 209 is current, once per such storey I,
  // in increasing order.
  virtual void collapsed(int I) = 0;

 protected:
  ~CollapseSink() = default;
};

}  // namespace dmg
