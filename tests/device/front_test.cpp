// SPDX-License-Identifier: MIT
// The front of the waveform interface: validation that needs no device, the copying of records
// and texts, the handle table and the driver registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "tonvale/virtual_driver.h"
#include "virtual_scope.h"
#include "wave_records.h"

namespace tonvale {
namespace {

// Calls the waveform functions on scripted virtual devices and compares codes, records and header
// flags with fixed expectations. Most tests create a TVirtualScope, add devices, which are
// numbered from 0 in the order they are added, and then use the plain functions. Where a buffer
// has to finish, the test moves the clock itself with AdvanceMs, so nothing waits for real time.
// The WaveFrontFamily tests run one body over a table of output and input functions. The
// WaveDrivers tests that replace the active driver by hand put the default back with a null
// pointer.
constexpr WAVEFORMATEX kFormat{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};

// Gives MAXPNAMELEN when there is no NUL, as for a name that fills the whole field, and never
// reads past the field.
size_t NameLength(const char16_t* Name) {
  return std::find(Name, Name + MAXPNAMELEN, u'\0') - Name;
}

TEST(WaveFront, CapabilityNameIsCutToThirtyTwoUnitsWithoutSplittingAPair) {
  TVirtualScope v;
  const std::string name32(32, 'n');
  v->AddOutput({.Name = name32 + "tail"});
  v->AddOutput({.Name = "Short"});
  v->AddOutput({.Name = std::string(31, 'a') + "\xF0\x9F\x8E\xA4"});  // U+1F3A4 needs units 32 and 33
  v->AddOutput({.Name = "Gr\xC3\xBC\xC3\x9F"});                       // two units of UTF-8 pairs

  WAVEOUTCAPSW caps;
  std::memset(&caps, 0xAB, sizeof caps);
  ASSERT_EQ(waveOutGetDevCapsW(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(test::Units(caps.szPname), MAXPNAMELEN), std::u16string(32, u'n')) << "all 32 units, no room for NUL";

  std::memset(&caps, 0xAB, sizeof caps);
  ASSERT_EQ(waveOutGetDevCapsW(1, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(test::Units(caps.szPname)), u"Short");
  EXPECT_TRUE(std::all_of(caps.szPname + 5, caps.szPname + MAXPNAMELEN, [](char16_t c) { return c == 0; }));

  ASSERT_EQ(waveOutGetDevCapsW(2, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(NameLength(test::Units(caps.szPname)), 31u) << "a pair that does not fit is left out whole";

  ASSERT_EQ(waveOutGetDevCapsW(3, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(test::Units(caps.szPname)), u"Gr\u00FC\u00DF");
}

TEST(WaveFront, CapabilityRecordCarriesTheScriptedFields) {
  TVirtualScope v;
  v->AddOutput({.Name = "Out", .Mid = 0x0123, .Pid = 256, .DriverVersion = 0x0105, .Formats = 0xFFFFFFFF,
                .Channels = 6, .Support = 0x7F});
  v->AddInput({.Name = "In", .Mid = 7, .Pid = 8, .DriverVersion = 0x0203, .Formats = 0x00100000, .Channels = 1});
  WAVEOUTCAPSW out{};
  ASSERT_EQ(waveOutGetDevCapsW(0, &out, sizeof out), MMSYSERR_NOERROR);
  EXPECT_EQ(out.wMid, 0x0123);
  EXPECT_EQ(out.wPid, 256);
  EXPECT_EQ(out.vDriverVersion, 0x0105u);
  EXPECT_EQ(out.dwFormats, 0xFFFFFFFFu);
  EXPECT_EQ(out.wChannels, 6);
  EXPECT_EQ(out.dwSupport, 0x7Fu);
  WAVEINCAPSW in{};
  ASSERT_EQ(waveInGetDevCapsW(0, &in, sizeof in), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(test::Units(in.szPname)), u"In");
  EXPECT_EQ(in.wMid, 7);
  EXPECT_EQ(in.vDriverVersion, 0x0203u);
  EXPECT_EQ(in.dwFormats, 0x00100000u);
  EXPECT_EQ(in.wChannels, 1);
}

TEST(WaveFront, CallsWithoutADeviceAreValidated) {
  TVirtualScope v;
  v->AddOutput();
  v->AddInput();
  WAVEOUTCAPSW out{};
  WAVEINCAPSW in{};
  char16_t text[8];
  struct TCase {
    const char* Call;
    MMRESULT Result;
    MMRESULT Expected;
  };
  // The calls run in this order while the array is initialised, and the loop below only compares.
  // There is one device each way, so 0 is valid and 1 is the first number out of range; -2 is
  // neither a device nor WAVE_MAPPER, which is -1.
  const TCase cases[] = {
      {"out caps null", waveOutGetDevCapsW(0, nullptr, sizeof out), MMSYSERR_INVALPARAM},
      {"out caps size 0", waveOutGetDevCapsW(0, &out, 0), MMSYSERR_INVALPARAM},
      {"in caps null", waveInGetDevCapsW(0, nullptr, sizeof in), MMSYSERR_INVALPARAM},
      {"out caps device 1", waveOutGetDevCapsW(1, &out, sizeof out), MMSYSERR_BADDEVICEID},
      {"in caps device -2", waveInGetDevCapsW(-2, &in, sizeof in), MMSYSERR_BADDEVICEID},
      {"out text null", waveOutGetErrorTextW(0, nullptr, 8), MMSYSERR_INVALPARAM},
      {"in text size 0", waveInGetErrorTextW(0, text, 0), MMSYSERR_INVALPARAM},
      {"unknown flag bit", waveOutOpen(nullptr, 0, &kFormat, 0, 0, WAVE_FORMAT_QUERY | 0x8), MMSYSERR_INVALFLAG},
      {"query bad device", waveInOpen(nullptr, 1, &kFormat, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_BADDEVICEID},
      {"query no format", waveInOpen(nullptr, 0, nullptr, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_INVALPARAM},
      {"handle 0", waveOutReset(0), MMSYSERR_INVALHANDLE},
      {"made-up handle", waveInReset(0x12345), MMSYSERR_INVALHANDLE},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Result, c.Expected) << c.Call;
  // The output open refused above for its flags leaves no native error text behind.
  EXPECT_EQ(waveOutGetNativeError(0), "");
}

// For PCM, nBlockAlign must be channels * bits / 8 and nAvgBytesPerSec must be rate * nBlockAlign.
// Two channels of 24 bits give 2 * 24 / 8 = 6, and 44100 * 6 = 264600.
TEST(WaveFront, FormatsAreCheckedBeforeTheDriverSeesThem) {
  TVirtualScope v;
  v->AddOutput();
  struct TCase {
    WAVEFORMATEX Format;
    MMRESULT Expected;
  };
  // Most of the refused rows spoil one thing: the tag, the sample size, the block size (3 for 4)
  // or the byte rate (176401 for 176400). In the last row 0x40000000 * 4 is 2^32, which wraps to 0
  // in 32 bits and would match the 0 given as byte rate, so the check must not be done in wrapped
  // arithmetic.
  const TCase cases[] = {
      {{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0}, MMSYSERR_NOERROR},
      {{WAVE_FORMAT_PCM, 2, 44100, 264600, 6, 24, 0}, MMSYSERR_NOERROR},
      {{WAVE_FORMAT_PCM, 8, 96000, 3072000, 32, 32, 0}, MMSYSERR_NOERROR},
      {{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 22}, MMSYSERR_NOERROR},  // cbSize is not looked at for PCM
      {{2, 2, 44100, 176400, 4, 16, 0}, WAVERR_BADFORMAT},
      {{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 0, 0}, WAVERR_BADFORMAT},
      {{WAVE_FORMAT_PCM, 2, 44100, 88200, 2, 12, 0}, WAVERR_BADFORMAT},
      {{WAVE_FORMAT_PCM, 2, 44100, 176400, 3, 16, 0}, WAVERR_BADFORMAT},
      {{WAVE_FORMAT_PCM, 2, 44100, 176401, 4, 16, 0}, WAVERR_BADFORMAT},
      // nSamplesPerSec * nBlockAlign does not fit 32 bits.
      {{WAVE_FORMAT_PCM, 2, 0x40000000, 0, 4, 16, 0}, WAVERR_BADFORMAT},
  };
  for (const TCase& c : cases) {
    // A query takes no handle pointer and opens nothing, so there is nothing to close.
    EXPECT_EQ(waveOutOpen(nullptr, 0, &c.Format, 0, 0, WAVE_FORMAT_QUERY), c.Expected)
        << c.Format.nChannels << "x" << c.Format.wBitsPerSample << "@" << c.Format.nSamplesPerSec;
  }
}

TEST(WaveFront, TextsAreCopiedWithTheirNulAndAFailedQueryWritesAnEmptyText) {
  TVirtualScope v;
  char16_t text[MAXERRORLENGTH];
  // The filler shows how far the call writes.
  std::fill(std::begin(text), std::end(text), u'#');
  ASSERT_EQ(waveOutGetErrorTextW(MMSYSERR_ALLOCATED, text, MAXERRORLENGTH), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(text), WaveResultText(MMSYSERR_ALLOCATED));
  EXPECT_EQ(std::u16string(text), u"The device is already in use by another program.");
  // The NUL is at index size(), so size() + 1 is the first unit that must still hold the filler.
  EXPECT_EQ(text[WaveResultText(MMSYSERR_ALLOCATED).size() + 1], u'#') << "only the text and its NUL";

  std::fill(std::begin(text), std::end(text), u'#');
  // The code is unknown, yet the buffer must not keep its old content: a caller that ignores the
  // result still reads a terminated text.
  EXPECT_EQ(waveInGetErrorTextW(4711, text, MAXERRORLENGTH), MMSYSERR_BADERRNUM);
  EXPECT_EQ(text[0], u'\0');
  std::fill(std::begin(text), std::end(text), u'#');
  // The size counts units including the NUL. A text that is cut to fit is still a success.
  EXPECT_EQ(waveInGetErrorTextW(MMSYSERR_NOERROR, text, 1), MMSYSERR_NOERROR);
  EXPECT_EQ(text[0], u'\0') << "room for the NUL alone";
}

TEST(WaveFront, EveryStandardCodeHasItsOwnText) {
  std::set<std::u16string> texts;
  int codes = 0;
  for (MMRESULT c = 0; c < 64; ++c) {
    std::u16string t = WaveResultText(c);
    bool standard = c <= MMSYSERR_LASTERROR || (c >= WAVERR_BADFORMAT && c <= WAVERR_LASTERROR);
    // Checks both directions: a standard code must have a text, and a value outside the two ranges
    // must have none.
    EXPECT_EQ(!t.empty(), standard) << c;
    if (standard) {
      ++codes;
      texts.insert(t);
      // Strictly less, so the longest text still fits with its NUL into a buffer of MAXERRORLENGTH
      // units.
      EXPECT_LT(t.size(), MAXERRORLENGTH);
    }
  }
  // The set drops duplicates, so a shared text would make it smaller than the number of codes.
  EXPECT_EQ(texts.size(), static_cast<size_t>(codes)) << "no two codes share a text";
}

TEST(WaveFront, AnInjectedResultComesBeforeValidation) {
  TVirtualScope v;
  // An injected result is used up by one call. The second reset therefore reaches the handle
  // check, which does not know 0x999.
  v->FailCall("waveOutReset", MMSYSERR_NOMEM);
  EXPECT_EQ(waveOutReset(0x999), MMSYSERR_NOMEM) << "the driver's BeforeCall answers first";
  EXPECT_EQ(waveOutReset(0x999), MMSYSERR_INVALHANDLE);
  v->FailCall("waveOutGetNumDevs", 7);
  EXPECT_EQ(waveOutGetNumDevs(), 7u) << "for a count the injected value is the count";
  // No device was added, so the real count is 0 and the 7 above can only be the injected value.
  EXPECT_EQ(waveOutGetNumDevs(), 0u);
}

// The extras beside the position and the capability record: checked like the calls they stand
// beside, a record written only on success, and a driver that keeps none answers so.
TEST(WaveFront, SixtyFourBitPositionLatencyAndNativeRangesAreValidated) {
  TVirtualScope v;
  v->AddOutput({.NativeRanges = {}});
  v->AddInput();
  HWAVEOUT out = 0;
  HWAVEIN in = 0;
  ASSERT_EQ(waveOutOpen(&out, 0, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInOpen(&in, 0, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  TWavePosition position{7, 7};
  TWaveLatency latency{7, 7};
  TWaveNativeRanges ranges{};
  struct TCase {
    const char* Call;
    MMRESULT Got, Want;
  };
  const TCase cases[] = {
      {"position, no handle", waveOutGetPosition64(0, &position), MMSYSERR_INVALHANDLE},
      {"position, the other family", waveInGetPosition64(out, &position), MMSYSERR_INVALHANDLE},
      {"position, no record", waveOutGetPosition64(out, nullptr), MMSYSERR_INVALPARAM},
      {"latency, no record", waveInGetLatency(in, nullptr), MMSYSERR_INVALPARAM},
      {"latency the driver does not say", waveOutGetLatency(out, &latency), MMSYSERR_NOTSUPPORTED},
      {"ranges, no record", waveInGetNativeRanges(0, nullptr), MMSYSERR_INVALPARAM},
      {"ranges, no device", waveOutGetNativeRanges(5, &ranges), MMSYSERR_BADDEVICEID},
      {"ranges the device does not know", waveOutGetNativeRanges(0, &ranges), MMSYSERR_NOTSUPPORTED},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Got, c.Want) << c.Call;
  EXPECT_EQ(latency.PeriodFrames, 7u) << "untouched on failure";
  EXPECT_EQ(position.Frames, 7u) << "untouched on failure";
  ASSERT_EQ(waveInGetPosition64(in, &position), MMSYSERR_NOERROR);
  EXPECT_EQ(position.Frames, 0u);
  ASSERT_EQ(waveInGetNativeRanges(0, &ranges), MMSYSERR_NOERROR);
  EXPECT_EQ(ranges.MaxChannels, 0xFFFF) << "the virtual device's default: every PCM format";
  EXPECT_EQ(v->CallCount("waveOutGetPosition64"), 2u) << "logged before validation";
  waveOutClose(out);
  waveInClose(in);
}

TEST(WaveFront, HandlesAreNeverReused) {
  TVirtualScope v;
  v->AddOutput();
  HANDLE event = CreateEventW(nullptr, false, false, nullptr);
  std::set<HWAVEOUT> seen;
  // Each handle is closed before the next open, which is when a table that recycles its slots
  // would hand out the same value again.
  for (int i = 0; i < 50; ++i) {
    HWAVEOUT h = 0;
    ASSERT_EQ(waveOutOpen(&h, 0, &kFormat, event, 0, CALLBACK_EVENT), MMSYSERR_NOERROR);
    EXPECT_TRUE(seen.insert(h).second) << h;
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  }
  // The event serves all 50 streams, so it is closed after the last of them.
  CloseHandle(event);
}

TEST(WaveFront, RefusedSubmitLeavesTheHeaderAsItWas) {
  TVirtualScope v;
  v->AddInput();
  HWAVEIN in = 0;
  ASSERT_EQ(waveInOpen(&in, 0, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  std::vector<uint8_t> data(100);
  WAVEHDR h{};
  h.lpData = test::DataPointer(data.data());
  h.dwBufferLength = 100;
  ASSERT_EQ(waveInPrepareHeader(in, &h, sizeof h), MMSYSERR_NOERROR);
  h.dwFlags |= WHDR_DONE;
  h.dwBytesRecorded = 55;
  v->Unplug(TWaveDirection::Input, 0);
  EXPECT_EQ(waveInAddBuffer(in, &h, sizeof h), MMSYSERR_NODRIVER);
  EXPECT_EQ(h.dwFlags, WHDR_PREPARED | WHDR_DONE);
  EXPECT_EQ(h.dwBytesRecorded, 55u);
  EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR) << "a refused buffer is not counted as queued";
}

// The calls of one family, so that one body checks both.
struct TFamily {
  const char* Name;
  TWaveDirection Direction;
  // Both handle types are intptr_t, so the functions of either family fit the same pointer types
  // without a cast.
  MMRESULT (*Open)(intptr_t*, int32_t, const WAVEFORMATEX*, uintptr_t, uintptr_t, uint32_t);
  MMRESULT (*Close)(intptr_t);
  MMRESULT (*Prepare)(intptr_t, WAVEHDR*, uint32_t);
  MMRESULT (*Unprepare)(intptr_t, WAVEHDR*, uint32_t);
  MMRESULT (*Submit)(intptr_t, WAVEHDR*, uint32_t);
  MMRESULT (*Start)(intptr_t);  // null for output, which starts on submit
};
// Start is the only entry that may be null, and the test bodies check it before each call.
const TFamily kFamilies[] = {
    {"Output", TWaveDirection::Output, waveOutOpen, waveOutClose, waveOutPrepareHeader, waveOutUnprepareHeader,
     waveOutWrite, nullptr},
    {"Input", TWaveDirection::Input, waveInOpen, waveInClose, waveInPrepareHeader, waveInUnprepareHeader,
     waveInAddBuffer, waveInStart},
};

void PrintTo(const TFamily& f, std::ostream* out) { *out << f.Name; }

class WaveFrontFamily : public ::testing::TestWithParam<TFamily> {};

// A header that went from device A to device B and was unprepared there may be freed or reused
// at once, as the interface allows: A's close never reads it again.
TEST_P(WaveFrontFamily, CloseDoesNotReadAHeaderReusedAfterItMovedToAnotherDevice) {
  const TFamily& f = GetParam();
  TVirtualScope v;
  for (int i = 0; i < 2; ++i) f.Direction == TWaveDirection::Output ? v->AddOutput() : v->AddInput();
  intptr_t a = 0, b = 0;
  ASSERT_EQ(f.Open(&a, 0, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(f.Open(&b, 1, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  std::vector<uint8_t> data(64, 0x40);
  auto header = std::make_unique<WAVEHDR>();
  header->lpData = test::DataPointer(data.data());
  header->dwBufferLength = static_cast<uint32_t>(data.size());
  for (intptr_t handle : {a, b}) {
    ASSERT_EQ(f.Prepare(handle, header.get(), sizeof *header), MMSYSERR_NOERROR);
    ASSERT_EQ(f.Submit(handle, header.get(), sizeof *header), MMSYSERR_NOERROR);
    if (f.Start) {
      ASSERT_EQ(f.Start(handle), MMSYSERR_NOERROR);
    }
    v->AdvanceMs(100);
    ASSERT_TRUE(header->dwFlags & WHDR_DONE) << "on " << (handle == a ? "A" : "B");
  }
  ASSERT_EQ(f.Unprepare(b, header.get(), sizeof *header), MMSYSERR_NOERROR);
  // The memory now holds something else: every flag bit set, WHDR_INQUEUE included.
  std::memset(static_cast<void*>(header.get()), 0xFF, sizeof *header);
  EXPECT_EQ(f.Close(a), MMSYSERR_NOERROR);
  EXPECT_EQ(f.Close(b), MMSYSERR_NOERROR);
}

// The close check still sees a header that is queued now, whichever handles it went through.
TEST_P(WaveFrontFamily, CloseRefusesWhileAHeaderIsQueuedOnThatDevice) {
  const TFamily& f = GetParam();
  TVirtualScope v;
  for (int i = 0; i < 2; ++i) f.Direction == TWaveDirection::Output ? v->AddOutput() : v->AddInput();
  intptr_t a = 0, b = 0;
  ASSERT_EQ(f.Open(&a, 0, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(f.Open(&b, 1, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  std::vector<uint8_t> data(64);
  WAVEHDR header{};
  header.lpData = test::DataPointer(data.data());
  header.dwBufferLength = static_cast<uint32_t>(data.size());
  ASSERT_EQ(f.Prepare(b, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(f.Submit(b, &header, sizeof header), MMSYSERR_NOERROR);
  if (f.Start) {
    ASSERT_EQ(f.Start(b), MMSYSERR_NOERROR);
  }
  v->AdvanceMs(100);
  ASSERT_TRUE(header.dwFlags & WHDR_DONE);
  // Prepared through B, queued on A now.
  ASSERT_EQ(f.Submit(a, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(f.Close(b), MMSYSERR_NOERROR) << "B holds nothing now";
  EXPECT_EQ(f.Close(a), WAVERR_STILLPLAYING);
  if (f.Start) {
    ASSERT_EQ(f.Start(a), MMSYSERR_NOERROR);
  }
  v->AdvanceMs(100);
  ASSERT_TRUE(header.dwFlags & WHDR_DONE);
  EXPECT_EQ(f.Close(a), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(Families, WaveFrontFamily, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(WaveFront, InjectedCloseFailureKeepsTheHandleOpen) {
  TVirtualScope v;
  v->AddOutput();
  HWAVEOUT out = 0;
  ASSERT_EQ(waveOutOpen(&out, 0, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  v->FailCall("waveOutClose", MMSYSERR_ERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_ERROR);
  // A pause that succeeds shows that the handle is still in the table; the injected failure was
  // used up by the close before it.
  EXPECT_EQ(waveOutPause(out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

TEST(WaveFront, ConcurrentOpensAndCallsKeepTheTableConsistent) {
  auto driver = std::make_shared<TVirtualDriver>();
  for (int i = 0; i < 4; ++i) driver->AddOutput();
  driver->SetClockRate(50);
  TVirtualScope v(driver);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      std::vector<uint8_t> data(160, static_cast<uint8_t>(t));
      for (int i = 0; i < 40; ++i) {
        HWAVEOUT h = 0;
        WAVEHDR hdr{};
        hdr.lpData = test::DataPointer(data.data());
        hdr.dwBufferLength = static_cast<uint32_t>(data.size());
        bool ok = waveOutOpen(&h, t, &kFormat, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR &&
                  waveOutPrepareHeader(h, &hdr, sizeof hdr) == MMSYSERR_NOERROR &&
                  waveOutWrite(h, &hdr, sizeof hdr) == MMSYSERR_NOERROR && waveOutReset(h) == MMSYSERR_NOERROR &&
                  waveOutUnprepareHeader(h, &hdr, sizeof hdr) == MMSYSERR_NOERROR &&
                  waveOutClose(h) == MMSYSERR_NOERROR && waveOutClose(h) == MMSYSERR_INVALHANDLE;
        if (!ok) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(WaveDrivers, VirtualIsLastAndNamesCreateDrivers) {
  std::vector<std::string> names = WaveDriverNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "virtual");
#if defined(TONVALE_HAVE_PIPEWIRE)
  // With both back ends built in, PipeWire is the one that comes first.
  EXPECT_EQ(names.front(), "pipewire");
#elif defined(TONVALE_HAVE_ALSA)
  EXPECT_EQ(names.front(), "alsa");
#endif
  auto a = CreateWaveDriver("virtual");
  auto b = CreateWaveDriver("virtual");
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b) << "a new instance each time";
  EXPECT_EQ(a->Name(), "virtual");
  // An unknown name gives null and does not fall back to another driver.
  EXPECT_EQ(CreateWaveDriver("nonesuch"), nullptr);
}

TEST(WaveDrivers, DefaultIsOneInstanceOfTheTableAndNullRestoresIt) {
  // Starts from the default driver, whatever was active before.
  SetActiveWaveDriver(nullptr);
  auto first = ActiveWaveDriver();
  ASSERT_NE(first, nullptr);
  const std::vector<std::string> names = WaveDriverNames();
  EXPECT_NE(std::find(names.begin(), names.end(), first->Name()), names.end());
  EXPECT_EQ(ActiveWaveDriver(), first) << "one default instance";
  auto mine = std::make_shared<TVirtualDriver>();
  SetActiveWaveDriver(mine);
  EXPECT_EQ(ActiveWaveDriver(), mine);
  SetActiveWaveDriver(nullptr);
  // The same instance returns, so the default was kept while another driver was active and not
  // created anew.
  EXPECT_EQ(ActiveWaveDriver(), first);
}

// The registry's virtual driver comes with its devices, whereas a TVirtualDriver made directly has
// none until they are added.
TEST(WaveDrivers, RegistryVirtualDriverHasOneDeviceEachWay) {
  auto driver = CreateWaveDriver("virtual");
  EXPECT_EQ(driver->DeviceCount(TWaveDirection::Output), 1u);
  EXPECT_EQ(driver->DeviceCount(TWaveDirection::Input), 1u);
  TWaveDeviceCaps caps;
  ASSERT_EQ(driver->GetCaps(TWaveDirection::Output, 0, caps), MMSYSERR_NOERROR);
  EXPECT_EQ(caps.Name, u"Virtual Output");
}

TEST(WaveDrivers, OpenHandlesKeepTheirDriver) {
  auto first = std::make_shared<TVirtualDriver>();
  // Only the first driver gets a device, so the count of 0 after the switch shows that calls
  // without a handle go to the new driver.
  first->AddOutput();
  auto second = std::make_shared<TVirtualDriver>();
  SetActiveWaveDriver(first);
  HWAVEOUT out = 0;
  ASSERT_EQ(waveOutOpen(&out, 0, &kFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  SetActiveWaveDriver(second);
  EXPECT_EQ(waveOutGetNumDevs(), 0u);
  EXPECT_EQ(waveOutPause(out), MMSYSERR_NOERROR);
  EXPECT_EQ(first->CallCount("waveOutPause"), 1u) << "the call went to the handle's driver";
  EXPECT_EQ(second->CallCount("waveOutPause"), 0u);
  // The close also works while another driver is active, because the handle leads to the driver
  // that opened it.
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  SetActiveWaveDriver(nullptr);
}

}  // namespace
}  // namespace tonvale
