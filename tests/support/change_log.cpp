// SPDX-License-Identifier: MIT
#include "change_log.h"

#include <algorithm>

#include "pump.h"
#include "tonvale/audio.h"

namespace tonvale::test {

TChangeLog::TChangeLog() {
  SetDevicesChangedHandler([this](uint32_t Changes) { FEvents.push_back(Changes); });
}

TChangeLog::~TChangeLog() { SetDevicesChangedHandler({}); }

bool TChangeLog::WaitFor(uint32_t Changes, std::chrono::milliseconds Timeout) {
  auto holds = [&] {
    return std::any_of(FEvents.begin(), FEvents.end(), [&](uint32_t e) { return (e & Changes) == Changes; });
  };
  return PumpUntil(holds, Timeout);
}

void TChangeLog::Settle(std::chrono::milliseconds Duration) { PumpFor(Duration); }

}  // namespace tonvale::test
