// SPDX-License-Identifier: MIT
#pragma once
// Figures of the reliability runs, appended to the build folder's reliability-summary.txt (or the
// file TONVALE_RELIABILITY_SUMMARY names), which make test, check and soak print as one table:
// one "measure<TAB>value" line per figure.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tonvale::test {

inline void AddToSummary(const std::string& Measure, uint64_t Value) {
  const char* file = std::getenv("TONVALE_RELIABILITY_SUMMARY");
  if (file == nullptr || *file == '\0') file = TONVALE_RELIABILITY_SUMMARY_FILE;
  std::ofstream(file, std::ios::app) << Measure << '\t' << Value << '\n';
}

}  // namespace tonvale::test
