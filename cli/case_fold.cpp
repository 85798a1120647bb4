// SPDX-License-Identifier: MIT
// Simple case folding from a table of runs made from Unicode's CaseFolding.txt.
#include "case_fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "tonvale/platform/text.h"

namespace tonvale::cli {
namespace {

// Code points First to Last, every Stride-th, fold to themselves plus Distance.
struct TFoldRun {
  char32_t First, Last;
  uint8_t Stride;
  int32_t Distance;
};

constexpr TFoldRun kRuns[] = {
#include "case_fold_table.inc"
};

}  // namespace

char32_t CaseFold(char32_t C) {
  // The last run that begins at C or before it.
  const auto* run = std::upper_bound(std::begin(kRuns), std::end(kRuns), C,
                                     [](char32_t Code, const TFoldRun& Run) { return Code < Run.First; });
  if (run == std::begin(kRuns)) return C;
  --run;
  if (C > run->Last || (C - run->First) % run->Stride != 0) return C;
  return static_cast<char32_t>(static_cast<int32_t>(C) + run->Distance);
}

std::u32string CaseFolded(const std::string& Text) {
  const std::u16string units = Utf8ToUtf16(Text);  // checked: a pair of surrogates is whole
  std::u32string folded;
  folded.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size())
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    folded += CaseFold(c);
  }
  return folded;
}

}  // namespace tonvale::cli
