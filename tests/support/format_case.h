// SPDX-License-Identifier: MIT
#pragma once
// A sample format for tables of cases: the case's name, its rate, sample width and channels, and
// whether the samples are float.
#include <cstdint>
#include <ostream>
#include <string>

namespace tonvale::test {

// A table's case; cases that carry more derive from it and keep its printing and naming.
struct TFormatCase {
  const char* Name;
  uint32_t Rate;
  uint16_t Bits;
  uint16_t Channels;
  bool Float = false;  // 32-bit float samples (Bits 32)
};
// A case prints as its name, in failure messages and test lists.
inline std::ostream& operator<<(std::ostream& Out, const TFormatCase& C) { return Out << C.Name; }

// The name generator of INSTANTIATE_TEST_SUITE_P for a table of named cases.
struct TCaseName {
  template <class TInfo>
  std::string operator()(const TInfo& Info) const {
    return Info.param.Name;
  }
};

}  // namespace tonvale::test
