// SPDX-License-Identifier: MIT
// Device-change events on the virtual driver: what a test adds, unplugs and maps reaches the
// program's handler on the main thread, a burst as one event, and only the active driver's.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include "change_log.h"
#include "pump.h"
#include "tonvale/audio.h"
#include "tonvale/platform/thread.h"
#include "tonvale/wave_driver.h"
#include "virtual_scope.h"

namespace tonvale {
namespace {

using test::TChangeLog;
using namespace std::chrono_literals;

class DeviceEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    FScope->AddOutput({.Name = "Speakers"});
    FScope->AddInput({.Name = "Microphone"});
    FLog.emplace();
    FLog->Settle(100ms);
    FLog->Clear();
  }
  void TearDown() override { FLog.reset(); }

  TVirtualScope FScope;
  std::optional<TChangeLog> FLog;
};

struct TChangeCase {
  const char* Name;
  void (*Make)(TVirtualDriver&);
  uint32_t Changes;
};

const TChangeCase kChanges[] = {
    {"OutputAdded", [](TVirtualDriver& d) { d.AddOutput({.Name = "USB Headset"}); }, dcOutputList},
    {"InputAdded", [](TVirtualDriver& d) { d.AddInput({.Name = "USB Microphone"}); }, dcInputList},
    {"MappedOutputUnplugged", [](TVirtualDriver& d) { d.Unplug(TWaveDirection::Output, 0); },
     dcOutputList | dcDefaultOutput},
    {"OutputMapperMoved",
     [](TVirtualDriver& d) {
       d.AddOutput({.Name = "USB Headset"});
       d.SetMapper(TWaveDirection::Output, 1);
     },
     dcOutputList | dcDefaultOutput},
    {"InputMapperMoved",
     [](TVirtualDriver& d) {
       d.AddInput({.Name = "USB Microphone"});
       d.SetMapper(TWaveDirection::Input, 1);
     },
     dcInputList | dcDefaultInput},
};

class DeviceEventCases : public DeviceEvents, public ::testing::WithParamInterface<TChangeCase> {};

TEST_P(DeviceEventCases, TheChangeReachesTheHandlerAsOneEvent) {
  GetParam().Make(*FScope);
  ASSERT_TRUE(FLog->WaitFor(GetParam().Changes)) << "no event within a second";
  FLog->Settle();
  EXPECT_EQ(FLog->Events(), std::vector<uint32_t>{GetParam().Changes});
}

INSTANTIATE_TEST_SUITE_P(Changes, DeviceEventCases, ::testing::ValuesIn(kChanges),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(DeviceEvents, TheHandlerRunsOnTheMainThreadOnlyFromTheEventLoop) {
  std::vector<bool> onMain;
  FLog.reset();
  SetDevicesChangedHandler([&](uint32_t) { onMain.push_back(IsMainThread()); });
  std::thread([&] { FScope->AddOutput({.Name = "USB Headset"}); }).join();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(onMain.empty()) << "ran before the main thread served its calls";
  ASSERT_TRUE(test::PumpUntil([&] { return !onMain.empty(); }, 1000ms)) << "no event within a second";
  EXPECT_EQ(onMain, std::vector<bool>{true});
  SetDevicesChangedHandler({});
}

TEST_F(DeviceEvents, TheMappedNameFollowsTheMapper) {
  EXPECT_EQ(waveOutGetMappedDeviceName(), "Speakers");
  EXPECT_EQ(waveInGetMappedDeviceName(), "Microphone");
  FScope->AddOutput({.Name = "USB Headset"});
  FScope->SetMapper(TWaveDirection::Output, 1);
  EXPECT_EQ(waveOutGetMappedDeviceName(), "USB Headset");
  FScope->Unplug(TWaveDirection::Input, 0);
  EXPECT_EQ(waveInGetMappedDeviceName(), "");
}

TEST_F(DeviceEvents, ABurstOfFiveDevicesIsOneEvent) {
  for (int i = 0; i < 5; ++i) FScope->AddOutput({.Name = "Card " + std::to_string(i)});
  ASSERT_TRUE(FLog->WaitFor(dcOutputList)) << "no event within a second";
  FLog->Settle();
  EXPECT_EQ(FLog->Events().size(), 1u);
}

TEST_F(DeviceEvents, ChangesSpreadOverTimeAreEventsOfTheirOwn) {
  FScope->AddOutput({.Name = "USB Headset"});
  ASSERT_TRUE(FLog->WaitFor(dcOutputList)) << "no event within a second";
  FScope->AddInput({.Name = "USB Microphone"});
  ASSERT_TRUE(FLog->WaitFor(dcInputList)) << "no second event within a second";
  EXPECT_EQ(FLog->Events(), (std::vector<uint32_t>{dcOutputList, dcInputList}));
}

TEST_F(DeviceEvents, ADriverThatIsNotActiveIsNotHeard) {
  auto other = std::make_shared<TVirtualDriver>();
  other->AddOutput({.Name = "Elsewhere"});
  FLog->Settle();
  EXPECT_TRUE(FLog->Events().empty());
}

TEST_F(DeviceEvents, ANewActiveDriverIsAChangeOfEverything) {
  TVirtualScope other;
  ASSERT_TRUE(FLog->WaitFor(dcOutputList | dcInputList | dcDefaultOutput | dcDefaultInput))
      << "no event within a second";
}

TEST_F(DeviceEvents, NoEventComesOnceTheHandlerIsRemoved) {
  FLog.reset();
  int calls = 0;
  SetDevicesChangedHandler([&](uint32_t) { ++calls; });
  FScope->AddOutput({.Name = "USB Headset"});
  SetDevicesChangedHandler({});
  test::PumpFor(200ms);
  FScope->AddOutput({.Name = "USB Headset 2"});
  test::PumpFor(200ms);
  EXPECT_EQ(calls, 0);
}

TEST_F(DeviceEvents, AHandlerThatRaisesLosesOnlyItsCall) {
  FLog.reset();
  int calls = 0;
  SetDevicesChangedHandler([&](uint32_t) {
    ++calls;
    throw std::runtime_error("handler failed");
  });
  FScope->AddOutput({.Name = "USB Headset"});
  ASSERT_TRUE(test::PumpUntil([&] { return calls == 1; }, 1000ms)) << "no event within a second";
  FScope->AddOutput({.Name = "USB Headset 2"});
  EXPECT_TRUE(test::PumpUntil([&] { return calls == 2; }, 1000ms)) << "no event after the one that raised";
  SetDevicesChangedHandler({});
}

// A driver whose own thread reports a change while the driver ends, and which waits for it.
class TReportingToTheEnd final : public TWaveDriver {
 public:
  ~TReportingToTheEnd() override {
    std::thread([this] { NotifyWaveDevicesChanged(this, dcOutputList); }).join();
  }
  std::string Name() const override { return "reporting"; }
  uint32_t DeviceCount(TWaveDirection) override { return 0; }
  MMRESULT GetCaps(TWaveDirection, int32_t, TWaveDeviceCaps&) override { return MMSYSERR_BADDEVICEID; }
  MMRESULT Open(TWaveDirection, int32_t, const WAVEFORMATEX&, TWaveCallback, std::unique_ptr<TWaveStream>*,
                std::string*) override {
    return MMSYSERR_BADDEVICEID;
  }
};

TEST_F(DeviceEvents, ADriverReplacedWhileItsThreadReportsEnds) {
  SetActiveWaveDriver(std::make_shared<TReportingToTheEnd>());
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> replaced = done->get_future();
  std::thread([done] {
    SetActiveWaveDriver(nullptr);
    done->set_value();
  }).detach();
  ASSERT_EQ(replaced.wait_for(5s), std::future_status::ready) << "replacing the driver did not return";
  SetActiveWaveDriver(FScope.Driver());
}

}  // namespace
}  // namespace tonvale
