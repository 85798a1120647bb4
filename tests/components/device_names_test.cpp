// SPDX-License-Identifier: MIT
// The name a user knows a device by, through the player and the recorder alike: the driver's full
// name, else the record's.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tonvale/audio.h"
#include "virtual_scope.h"

namespace tonvale {
namespace {

const std::string kLong = "Built-in Audio Analog Stereo Microphone (front)";
const std::string kMapper = "The default device of this machine, as set";

// A virtual driver whose devices go away between the front's count and the driver's lookup.
class TLeavingDriver : public TVirtualDriver {
 public:
  std::string DeviceName(TWaveDirection Direction, int32_t Device) override {
    Unplug(Direction, Device);
    return TVirtualDriver::DeviceName(Direction, Device);
  }
};

class FullDeviceNames : public ::testing::TestWithParam<TWaveDirection> {
 protected:
  explicit FullDeviceNames(std::shared_ptr<TVirtualDriver> Driver = std::make_shared<TVirtualDriver>()) : v(Driver) {}
  void Add(const std::string& Name) {
    if (GetParam() == TWaveDirection::Output)
      v->AddOutput({.Name = Name});
    else
      v->AddInput({.Name = Name});
  }
  std::unique_ptr<TFWaveComponent> Component() const {
    if (GetParam() == TWaveDirection::Output) return std::make_unique<TFPlayer>();
    return std::make_unique<TFRecorder>();
  }
  const char* CapsCall() const {
    return GetParam() == TWaveDirection::Output ? "waveOutGetDevCapsW" : "waveInGetDevCapsW";
  }
  // Device's full name must fail as the record's query does for a number that stands for nothing.
  void ExpectNoDevice(int32_t Device) {
    try {
      Component()->FullDeviceName(Device);
      ADD_FAILURE() << "a name for device " << Device;
    } catch (const EAudioError& e) {
      EXPECT_EQ(e.ErrorCode, static_cast<int32_t>(MMSYSERR_BADDEVICEID)) << Device;
      EXPECT_STRNE(e.what(), "Unknown error 2.") << "the device's own text";
    }
  }
  TVirtualScope v;
};

TEST_P(FullDeviceNames, AreTheDriversWhereTheRecordCutsThemShortAndReadNoRecord) {
  Add(kLong);
  Add("Line In");
  v->SetMapperName(kMapper);
  struct TCase {
    int32_t Device;
    std::string Full;
    std::string Record;
  };
  const std::unique_ptr<TFWaveComponent> c = Component();
  for (const TCase& t : {TCase{0, kLong, kLong.substr(0, MAXPNAMELEN)}, TCase{1, "Line In", "Line In"},
                         TCase{static_cast<int32_t>(WAVE_MAPPER), kMapper, kMapper.substr(0, MAXPNAMELEN)}}) {
    SCOPED_TRACE(t.Device);
    v->ClearCalls();
    EXPECT_EQ(c->FullDeviceName(t.Device), t.Full);
    EXPECT_EQ(v->CallCount(CapsCall()), 0u) << "the full name is had without the record";
    EXPECT_EQ(c->DeviceName(t.Device), t.Record);
  }
}

TEST_P(FullDeviceNames, OfADeviceThatIsNotThereRaiseTheRecordsText) {
  ExpectNoDevice(WAVE_MAPPER);  // no devices: no mapper either
  Add("Mic");
  for (const int32_t device : {1, 7, -2}) ExpectNoDevice(device);
  EXPECT_EQ(Component()->FullDeviceName(0), "Mic");
}

class LeavingDeviceNames : public FullDeviceNames {
 protected:
  LeavingDeviceNames() : FullDeviceNames(std::make_shared<TLeavingDriver>()) {}
};

TEST_P(LeavingDeviceNames, OfADeviceGoneAfterItWasCountedRaiseTheRecordsText) {
  Add("Mic");
  Add(kLong);
  ExpectNoDevice(1);
  EXPECT_EQ(Component()->DeviceCount(), 1);
  EXPECT_EQ(Component()->DeviceName(0), "Mic");
}

const auto kDirections = ::testing::Values(TWaveDirection::Output, TWaveDirection::Input);
const auto kDirectionName = [](const auto& i) {
  return std::string(i.param == TWaveDirection::Output ? "Player" : "Recorder");
};
INSTANTIATE_TEST_SUITE_P(Components, FullDeviceNames, kDirections, kDirectionName);
INSTANTIATE_TEST_SUITE_P(Components, LeavingDeviceNames, kDirections, kDirectionName);

}  // namespace
}  // namespace tonvale
