// SPDX-License-Identifier: MIT
// No C++ exception leaves a waveform function, whatever a driver or its stream throws: running
// out of memory is MMSYSERR_NOMEM, anything else MMSYSERR_ERROR.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "tonvale/wave_driver.h"
#include "wave_records.h"

namespace tonvale {
namespace {

// Puts a driver that throws on demand behind the waveform functions and checks what each call
// returns. One field, State.Throw of the driver, steers both the driver and its streams, since a
// stream keeps a reference to that State. Handles are opened and headers prepared while nothing
// throws, because an open on a throwing driver fails; the field is cleared again before they are
// unprepared and closed. The test body runs once for each kind of exception in kThrowCases.
constexpr WAVEFORMATEX kFormat{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};

enum class TThrow { Nothing, BadAlloc, Runtime, NonStandard };

void Raise(TThrow What) {
  switch (What) {
    case TThrow::Nothing: return;
    case TThrow::BadAlloc: throw std::bad_alloc();
    case TThrow::Runtime: throw std::runtime_error("driver fault");
    // An int does not derive from std::exception, so a handler for that class alone would let this
    // one through.
    case TThrow::NonStandard: throw 42;
  }
}

// Throws from every call once Throw is set; until then it opens streams that work.
struct TThrowingState {
  TThrow Throw = TThrow::Nothing;
};

class TThrowingStream final : public TWaveStream {
 public:
  explicit TThrowingStream(TThrowingState& State) : FState(State) {}
  MMRESULT Submit(WAVEHDR*) override { return Act(); }
  MMRESULT Reset() override { return Act(); }
  MMRESULT Start() override { return Act(); }
  MMRESULT Stop() override { return Act(); }
  MMRESULT Pause() override { return Act(); }
  MMRESULT Restart() override { return Act(); }
  MMRESULT BreakLoop() override { return Act(); }
  MMRESULT GetPosition(MMTIME&) override { return Act(); }
  MMRESULT GetVolume(uint32_t&) override { return Act(); }
  MMRESULT SetVolume(uint32_t) override { return Act(); }
  MMRESULT GetPitch(uint32_t&) override { return Act(); }
  MMRESULT SetPitch(uint32_t) override { return Act(); }
  MMRESULT GetPlaybackRate(uint32_t&) override { return Act(); }
  MMRESULT SetPlaybackRate(uint32_t) override { return Act(); }
  MMRESULT Close() override { return Act(); }
  // This and NativeError return no MMRESULT, so they call Raise themselves instead of going
  // through Act.
  TWaveXrunStats XrunStats() const override {
    Raise(FState.Throw);
    return {};
  }
  std::string NativeError() const override {
    Raise(FState.Throw);
    return {};
  }

 private:
  MMRESULT Act() const {
    Raise(FState.Throw);
    return MMSYSERR_NOERROR;
  }
  // Refers to the State inside the driver that opened this stream, so the stream must not outlive
  // that driver.
  TThrowingState& FState;
};

class TThrowingDriver final : public TWaveDriver {
 public:
  std::string Name() const override { return "throwing"; }
  uint32_t DeviceCount(TWaveDirection) override {
    Raise(State.Throw);
    return 1;
  }
  MMRESULT GetCaps(TWaveDirection, int32_t, TWaveDeviceCaps&) override { return Act(); }
  MMRESULT Open(TWaveDirection, int32_t, const WAVEFORMATEX&, TWaveCallback,
                std::unique_ptr<TWaveStream>* Stream, std::string*) override {
    Raise(State.Throw);
    if (Stream) *Stream = std::make_unique<TThrowingStream>(State);
    return MMSYSERR_NOERROR;
  }
  MMRESULT GetErrorText(TWaveDirection, MMRESULT, std::u16string&) override { return Act(); }

  TThrowingState State;

 private:
  MMRESULT Act() const {
    Raise(State.Throw);
    return MMSYSERR_NOERROR;
  }
};

struct TThrowCase {
  const char* Name;
  TThrow Throw;
  MMRESULT Result;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const TThrowCase& Case, std::ostream* Out) { *Out << Case.Name; }

class WaveFrontExceptions : public ::testing::TestWithParam<TThrowCase> {
 protected:
  void SetUp() override { SetActiveWaveDriver(FDriver); }
  // Throwing is switched off first, or reset and close would fail and leave the handles open. The
  // two blocks matter when an ASSERT ends the test early; a full run has already set both handles
  // to 0.
  void TearDown() override {
    FDriver->State.Throw = TThrow::Nothing;
    if (FOut) {
      waveOutReset(FOut);
      waveOutClose(FOut);
    }
    if (FIn) {
      waveInReset(FIn);
      waveInClose(FIn);
    }
    SetActiveWaveDriver(nullptr);
  }
  std::shared_ptr<TThrowingDriver> FDriver = std::make_shared<TThrowingDriver>();
  // 0 means that there is nothing for TearDown to close.
  HWAVEOUT FOut = 0;
  HWAVEIN FIn = 0;
};

TEST_P(WaveFrontExceptions, EveryFunctionAnswersWithACode) {
  const MMRESULT expected = GetParam().Result;
  ASSERT_EQ(waveOutOpen(&FOut, 0, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInOpen(&FIn, 0, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  std::vector<uint8_t> data(64);
  WAVEHDR out{}, in{};
  out.lpData = in.lpData = test::DataPointer(data.data());
  out.dwBufferLength = in.dwBufferLength = static_cast<uint32_t>(data.size());
  ASSERT_EQ(waveOutPrepareHeader(FOut, &out, sizeof out), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInPrepareHeader(FIn, &in, sizeof in), MMSYSERR_NOERROR);

  FDriver->State.Throw = GetParam().Throw;
  MMTIME time{TIME_BYTES, {}};
  uint32_t value = 0;
  WAVEOUTCAPSW outCaps{};
  WAVEINCAPSW inCaps{};
  char16_t text[MAXERRORLENGTH];
  TWaveXrunStats stats;
  HWAVEOUT another = 0;
  HWAVEIN anotherIn = 0;
  EXPECT_EQ(waveOutGetNumDevs(), 0u);
  EXPECT_EQ(waveInGetNumDevs(), 0u);
  EXPECT_EQ(waveOutGetDevCapsW(0, &outCaps, sizeof outCaps), expected);
  EXPECT_EQ(waveInGetDevCapsW(0, &inCaps, sizeof inCaps), expected);
  EXPECT_EQ(waveOutGetErrorTextW(MMSYSERR_ERROR, text, MAXERRORLENGTH), expected);
  EXPECT_EQ(waveInGetErrorTextW(MMSYSERR_ERROR, text, MAXERRORLENGTH), expected);
  EXPECT_EQ(waveOutOpen(&another, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), expected);
  EXPECT_EQ(waveInOpen(&anotherIn, WAVE_MAPPER, &kFormat, 0, 0, CALLBACK_NULL), expected);
  EXPECT_EQ(another, 0);
  EXPECT_EQ(anotherIn, 0);
  EXPECT_EQ(waveOutGetNativeError(0), "");
  EXPECT_EQ(waveInGetNativeError(0), "");
  EXPECT_EQ(waveOutGetNativeError(FOut), "");
  EXPECT_EQ(waveInGetNativeError(FIn), "");
  EXPECT_EQ(waveOutGetXrunStats(FOut, &stats), expected);
  EXPECT_EQ(waveInGetXrunStats(FIn, &stats), expected);

  EXPECT_EQ(waveOutPause(FOut), expected);
  EXPECT_EQ(waveOutRestart(FOut), expected);
  EXPECT_EQ(waveOutBreakLoop(FOut), expected);
  EXPECT_EQ(waveOutGetPosition(FOut, &time, sizeof time), expected);
  EXPECT_EQ(waveOutGetVolume(FOut, &value), expected);
  EXPECT_EQ(waveOutSetVolume(FOut, 0), expected);
  EXPECT_EQ(waveOutGetPitch(FOut, &value), expected);
  EXPECT_EQ(waveOutSetPitch(FOut, 0x10000), expected);
  EXPECT_EQ(waveOutGetPlaybackRate(FOut, &value), expected);
  EXPECT_EQ(waveOutSetPlaybackRate(FOut, 0x10000), expected);
  EXPECT_EQ(waveOutReset(FOut), expected);
  EXPECT_EQ(waveOutClose(FOut), expected);

  EXPECT_EQ(waveInStart(FIn), expected);
  EXPECT_EQ(waveInStop(FIn), expected);
  EXPECT_EQ(waveInGetPosition(FIn, &time, sizeof time), expected);
  EXPECT_EQ(waveInReset(FIn), expected);
  EXPECT_EQ(waveInClose(FIn), expected);
  EXPECT_EQ(waveOutWrite(FOut, &out, sizeof out), expected);
  EXPECT_EQ(waveInAddBuffer(FIn, &in, sizeof in), expected);

  // A submit that failed on the way leaves its header as it was given: queued nowhere.
  EXPECT_EQ(out.dwFlags, WHDR_PREPARED);
  EXPECT_EQ(in.dwFlags, WHDR_PREPARED);
  // The handles are still open and work once the driver stops throwing.
  FDriver->State.Throw = TThrow::Nothing;
  EXPECT_EQ(waveOutUnprepareHeader(FOut, &out, sizeof out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInUnprepareHeader(FIn, &in, sizeof in), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(FOut), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(FIn), MMSYSERR_NOERROR);
  FOut = 0;
  FIn = 0;
}

// Only std::bad_alloc has a code of its own. The runtime error and the thrown int share
// MMSYSERR_ERROR.
const TThrowCase kThrowCases[] = {
    {"BadAlloc", TThrow::BadAlloc, MMSYSERR_NOMEM},
    {"RuntimeError", TThrow::Runtime, MMSYSERR_ERROR},
    {"NonStandard", TThrow::NonStandard, MMSYSERR_ERROR},
};

// The name becomes part of the test name, where GoogleTest accepts letters, digits and underscores
// only, and it must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Throws, WaveFrontExceptions, ::testing::ValuesIn(kThrowCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace tonvale
