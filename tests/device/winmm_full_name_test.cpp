// SPDX-License-Identifier: MIT
// The name the winmm driver gives a device, from the caps record's name and the endpoint's.
#include <gtest/gtest.h>

#include <string>

#include "winmm/full_name.h"

namespace tonvale::winmm {
namespace {

constexpr size_t kRecordUnits = 31;  // MAXPNAMELEN - 1
const std::u16string kLong = u"Headphones (USB Audio Device, rear jack)";  // 40 units
const std::u16string kCut = kLong.substr(0, kRecordUnits);
// "Mikrofon: " then 22 clefs (a surrogate pair each): the record's last unit is a lone high half.
const std::u16string kPairs = u"Mikrofon: " + [] {
  std::u16string s;
  for (int i = 0; i < 22; ++i) s += u"\U0001D11E";
  return s;
}();

TEST(WinmmFullName, IsTheEndpointsWhereItCarriesOnTheRecordsElseTheRecords) {
  struct TCase {
    const char* What;
    std::u16string Record, Endpoint, Full;
  };
  const TCase cases[] = {
      {"cut at the record's length", kCut, kLong, kLong},
      {"cut inside a surrogate pair", kPairs.substr(0, kRecordUnits), kPairs, kPairs},
      {"longer, the record not full", u"Line In", u"Line In (Rear)", u"Line In (Rear)"},
      {"the same", u"Out: default", u"Out: default", u"Out: default"},
      {"no endpoint name", kCut, u"", kCut},
      {"named otherwise", kCut, u"Realtek Digital Output (Optical)", kCut},
      {"shorter than the record", kCut, kCut.substr(0, 10), kCut},
      {"no record name", u"", u"Headset", u"Headset"},
  };
  for (const TCase& c : cases) EXPECT_EQ(FullName(c.Record, c.Endpoint), c.Full) << c.What;
}

}  // namespace
}  // namespace tonvale::winmm
