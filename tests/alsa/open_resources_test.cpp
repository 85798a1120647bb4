// SPDX-License-Identifier: MIT
// What an open needs besides the PCM (a wake-up descriptor, an I/O thread, memory): when any of
// it cannot be had the open fails with a result code and a native error, and nothing stays open.
// And what an open allocates is bounded whatever format the PCM accepts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "descriptors.h"
#include "alsa/alsa_driver.h"
#include "alsa/alsa_stream.h"
#include "alsa_home.h"
#include "alsa_scripted_pcm.h"

namespace tonvale {
namespace {

using alsa::CreateAlsaStream;
using alsa::TThreadStart;
using testing::TAlsaTestHome;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve terabytes of address space up front
#else
constexpr bool kSanitized = false;
#endif

WAVEFORMATEX Pcm(uint16_t Channels, uint32_t Rate, uint16_t Bits) {
  const uint16_t align = static_cast<uint16_t>(Channels * Bits / 8);
  return {WAVE_FORMAT_PCM, Channels, Rate, Rate * align, align, Bits, 0};
}


// A field of /proc/self/status in kB ("VmSize", "VmRSS").
uint64_t StatusKb(const std::string& Field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(Field + ":", 0) == 0) return std::stoull(line.substr(Field.size() + 1));
  return 0;
}

// Sets a soft limit for the scope; the old one comes back at its end.
class TLimit {
 public:
  TLimit(int Resource, rlim_t Soft) : FResource(Resource) {
    getrlimit(Resource, &FOld);
    rlimit l = FOld;
    l.rlim_cur = Soft;
    FOk = setrlimit(Resource, &l) == 0;
  }
  ~TLimit() { setrlimit(FResource, &FOld); }
  bool Ok() const { return FOk; }

 private:
  int FResource;
  rlimit FOld{};
  bool FOk = false;
};

// One open of either family through the waveform functions; the handle is closed again when the
// open succeeded.
struct TOpenAttempt {
  MMRESULT Result = MMSYSERR_ERROR;
  bool HandleWritten = false;
  std::string Native;
};

TOpenAttempt OpenAndClose(TWaveDirection Direction, const WAVEFORMATEX& Format, HANDLE Event) {
  TOpenAttempt a;
  if (Direction == TWaveDirection::Output) {
    HWAVEOUT h = 0;
    a.Result = waveOutOpen(&h, 0, &Format, static_cast<uintptr_t>(Event), 0, CALLBACK_EVENT);
    a.HandleWritten = h != 0;
    if (a.Result == MMSYSERR_NOERROR) {
      EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    }
    else a.Native = waveOutGetNativeError(0);
  } else {
    HWAVEIN h = 0;
    a.Result = waveInOpen(&h, 0, &Format, static_cast<uintptr_t>(Event), 0, CALLBACK_EVENT);
    a.HandleWritten = h != 0;
    if (a.Result == MMSYSERR_NOERROR) {
      EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    }
    else a.Native = waveInGetNativeError(0);
  }
  return a;
}

class AlsaOpenResources : public ::testing::TestWithParam<TWaveDirection> {
 protected:
  void SetUp() override {
    // Device 0 is a null PCM: it opens without descriptors and takes any format ALSA allows.
    FHome.AddConfig("pcm.tonvale_null { type null }");
    FHome.Install();
    SetActiveWaveDriver(CreateAlsaDriver());
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    FEvent = CreateEventW(nullptr, false, false, nullptr);
    ASSERT_NE(FEvent, 0);
    // Once, so that libasound's configuration is read before limits are set.
    ASSERT_EQ(OpenAndClose(GetParam(), Pcm(2, 8000, 16), FEvent).Result, MMSYSERR_NOERROR);
  }
  void TearDown() override {
    SetActiveWaveDriver(nullptr);
    CloseHandle(FEvent);
  }

  TAlsaTestHome FHome;
  HANDLE FEvent = 0;
};

std::string DirectionName(const ::testing::TestParamInfo<TWaveDirection>& Info) {
  return Info.param == TWaveDirection::Output ? "Output" : "Input";
}

TEST_P(AlsaOpenResources, NoDescriptorForTheWakeUpFailsTheOpenWithNothingLeftOpen) {
  const size_t before = test::OpenDescriptorCount();
  bool sawEventfd = false;
  // With k descriptors free: the PCM, the stream's own descriptor or neither can be had.
  for (int free = 0; free <= 4; ++free) {
    std::vector<int> fillers;
    TOpenAttempt a;
    {
      const rlim_t limit = static_cast<rlim_t>(before + 16);
      TLimit nofile(RLIMIT_NOFILE, limit);
      ASSERT_TRUE(nofile.Ok());
      for (int fd; (fd = dup(0)) >= 0;) fillers.push_back(fd);
      for (int i = 0; i < free && !fillers.empty(); ++i) {
        close(fillers.back());
        fillers.pop_back();
      }
      a = OpenAndClose(GetParam(), Pcm(2, 8000, 16), FEvent);
      for (int fd : fillers) close(fd);
    }
    SCOPED_TRACE("free descriptors: " + std::to_string(free) + ", native: " + a.Native);
    if (a.Result != MMSYSERR_NOERROR) {
      EXPECT_FALSE(a.HandleWritten) << "a failed open stores no handle";
      EXPECT_NE(a.Native, "");
      EXPECT_TRUE(a.Result == MMSYSERR_ERROR || a.Result == MMSYSERR_NOMEM) << a.Result;
    }
    if (a.Native.find("eventfd") != std::string::npos) {
      sawEventfd = true;
      EXPECT_EQ(a.Result, MMSYSERR_ERROR);
      EXPECT_EQ(a.Native.rfind("tonvale_null: eventfd: Too many open files", 0), 0u) << "names the device";
    }
    EXPECT_EQ(test::OpenDescriptorCount(), before) << "nothing stays open";
  }
  EXPECT_TRUE(sawEventfd) << "one of the rounds had the PCM but no descriptor for the stream";
  // And the device opens normally once descriptors are back.
  EXPECT_EQ(OpenAndClose(GetParam(), Pcm(2, 8000, 16), FEvent).Result, MMSYSERR_NOERROR);
}

struct THugeFormat {
  const char* Name;
  WAVEFORMATEX Format;
};

// Formats the null PCM accepts whose two seconds are gigabytes.
const THugeFormat kHugeFormats[] = {
    {"Channels65535", Pcm(65535, 44100, 8)},
    {"TwoBillionHz", Pcm(1, 2000000000, 16)},
};

TEST_P(AlsaOpenResources, AHugeFormatOpensWithBoundedMemory) {
  for (const THugeFormat& f : kHugeFormats) {
    SCOPED_TRACE(f.Name);
    const uint64_t rssBefore = StatusKb("VmRSS");
    HANDLE event = FEvent;
    TOpenAttempt a;
    if (kSanitized) {
      a = OpenAndClose(GetParam(), f.Format, event);
    } else {
      // What the process may have in all: a 2 GB address space beyond what it has now.
      TLimit as(RLIMIT_AS, static_cast<rlim_t>((StatusKb("VmSize") + 2048 * 1024) * 1024));
      ASSERT_TRUE(as.Ok());
      a = OpenAndClose(GetParam(), f.Format, event);
    }
    EXPECT_EQ(a.Result, MMSYSERR_NOERROR) << a.Native;
    EXPECT_LT(StatusKb("VmRSS"), rssBefore + 256 * 1024) << "no gigabytes touched";
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, AlsaOpenResources,
                         ::testing::Values(TWaveDirection::Output, TWaveDirection::Input), DirectionName);

TEST(AlsaOpenBounds, ChunksStayWithinTheirCap) {
  EXPECT_EQ(alsa::ChunkFrames(Pcm(65535, 44100, 8), 512), alsa::kMaxChunkBytes / 65535);
  EXPECT_EQ(alsa::ChunkFrames(Pcm(2, 48000, 16), 512), 512u);
  EXPECT_EQ(alsa::ChunkFrames(Pcm(2, 48000, 16), 16), 256u);
  EXPECT_EQ(alsa::ChunkFrames(Pcm(1, 2000000000, 16), 33554432), alsa::kMaxChunkBytes / 2);
}

struct TThreadFailure {
  const char* What;
  TThreadStart Start;
  MMRESULT Result;
};

std::thread NoThreads(std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); }
std::thread NoPermission(std::function<void()>) { throw std::system_error(EPERM, std::generic_category()); }
std::thread NoMemory(std::function<void()>) { throw std::bad_alloc(); }

TEST(AlsaStreamBegin, AThreadThatCannotStartFailsTheOpenAndClosesThePcm) {
  const TThreadFailure cases[] = {
      {"EAGAIN", NoThreads, MMSYSERR_NOMEM},
      {"EPERM", NoPermission, MMSYSERR_ERROR},
      {"bad_alloc", NoMemory, MMSYSERR_NOMEM},
  };
  const WAVEFORMATEX f = Pcm(1, 8000, 16);
  for (const TThreadFailure& c : cases) {
    for (TWaveDirection d : {TWaveDirection::Output, TWaveDirection::Input}) {
      SCOPED_TRACE(c.What);
      auto script = std::make_shared<testing::TScript>(2, 1024);
      const size_t descriptors = test::OpenDescriptorCount();
      std::unique_ptr<TWaveStream> stream;
      std::string native;
      EXPECT_EQ(CreateAlsaStream(d, testing::MakeScriptedPcm(script, 16, d), f, {}, stream, native, c.Start),
                c.Result);
      EXPECT_EQ(stream, nullptr);
      EXPECT_TRUE(script->Closed()) << "the PCM is closed again";
      EXPECT_NE(native.find("pthread_create"), std::string::npos) << native;
      EXPECT_EQ(test::OpenDescriptorCount(), descriptors) << "the wake-up descriptor is closed again";
    }
  }
}

}  // namespace
}  // namespace tonvale
