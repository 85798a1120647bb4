// SPDX-License-Identifier: MIT
// The components' open paths when a resource runs out: a clear error, nothing left open, and the
// same open succeeds once the limit is lifted.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "descriptors.h"
#include "pump.h"
#include "summary.h"
#include "tonvale/audio.h"
#include "tonvale/wave_driver.h"
#include "virtual_scope.h"
#if TONVALE_HAVE_ALSA
#include "alsa_home.h"
#endif

namespace tonvale {
namespace {

using namespace std::chrono_literals;


// Lowers a soft limit for the life of the scope. With FillDescriptors, every descriptor still
// allowed is taken too, so the next open(2) fails with EMFILE.
class TLimit {
 public:
  TLimit(int Resource, rlim_t Soft, bool FillDescriptors = false) : FResource(Resource) {
    getrlimit(Resource, &FOld);
    rlimit lowered = FOld;
    lowered.rlim_cur = Soft;
    setrlimit(Resource, &lowered);
    if (FillDescriptors)
      for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) FTaken.push_back(fd);
  }
  ~TLimit() {
    for (int fd : FTaken) close(fd);
    setrlimit(FResource, &FOld);
  }
  TLimit(const TLimit&) = delete;
  TLimit& operator=(const TLimit&) = delete;

 private:
  int FResource;
  rlimit FOld{};
  std::vector<int> FTaken;
};

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

struct TDriverCase {
  const char* Name;
  bool Alsa;
};

class Exhaustion : public ::testing::TestWithParam<TDriverCase> {
 protected:
  void SetUp() override {
    if (GetParam().Alsa) {
#if TONVALE_HAVE_ALSA
      home = std::make_unique<testing::TAlsaTestHome>();
      home->AddFilePcm("tonvale_exhaust", "Tonvale Exhaustion Device");
      home->Install();
      SetActiveWaveDriver(CreateWaveDriver("alsa"));
#else
      GTEST_SKIP() << "built without ALSA";
#endif
    } else {
      scope = std::make_unique<TVirtualScope>();
      (*scope)->AddOutput({.Name = "Tonvale Exhaustion Device"});
      (*scope)->AddInput({.Name = "Tonvale Exhaustion Device"});
    }
  }
  void TearDown() override {
    if (GetParam().Alsa) SetActiveWaveDriver(nullptr);
  }
  // Opens a fresh player or recorder on the test device; what it raised, or "" when it opened.
  std::string TryOpen(bool Recorder, std::unique_ptr<TFWaveComponent>& C) {
    if (Recorder)
      C = std::make_unique<TFRecorder>();
    else
      C = std::make_unique<TFPlayer>();
    for (int32_t i = 0; i < C->DeviceCount(); ++i)
      if (C->DeviceName(i) == "Tonvale Exhaustion Device") C->SetDevice(i);
    try {
      C->Open();
      return "";
    } catch (const std::exception& e) {
      return e.what()[0] != '\0' ? e.what() : "(empty message)";
    }
  }
  // Runs Starve around an open of each component: it must fail cleanly or succeed, leave
  // nothing open when it fails, and succeed again afterwards.
  void Check(const std::function<std::unique_ptr<TLimit>()>& Starve, bool MustFail) {
    for (bool recorder : {false, true}) {
      SCOPED_TRACE(recorder ? "recorder" : "player");
      ASSERT_TRUE(test::PumpUntil([] { return testing::PendingReleasedThreads() == 0; }, 5s));
      const size_t fds = test::OpenDescriptorCount();
      const size_t handles = testing::OpenHandleCount();
      std::unique_ptr<TFWaveComponent> c;
      std::string error;
      {
        auto limit = Starve();
        error = TryOpen(recorder, c);
        if (error.empty()) c->Close();
        c.reset();
      }
      if (MustFail) {
        EXPECT_FALSE(error.empty()) << "opened although the resource had run out";
      }
      ASSERT_TRUE(test::PumpUntil([] { return testing::PendingReleasedThreads() == 0; }, 5s));
      EXPECT_EQ(test::OpenDescriptorCount(), fds) << "nothing left open: " << error;
      EXPECT_EQ(testing::OpenHandleCount(), handles);
      EXPECT_EQ(TryOpen(recorder, c), "") << "opens once the limit is lifted";
      c.reset();
      test::AddToSummary("exhaustion cases", 1);
    }
  }

  std::unique_ptr<TVirtualScope> scope;
#if TONVALE_HAVE_ALSA
  std::unique_ptr<testing::TAlsaTestHome> home;
#endif
};

TEST_P(Exhaustion, NoDescriptorLeft) {
  // The sanitizers test memory through a pipe of their own: with no descriptor left they report
  // sound memory as bad.
  if (UnderSanitizer()) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  // As many descriptors as are open now: the device's own (a PCM, a wake-up) cannot be had.
  Check([] { return std::make_unique<TLimit>(RLIMIT_NOFILE, test::OpenDescriptorCount() + 16, true); }, GetParam().Alsa);
}

TEST_P(Exhaustion, AddressSpaceCapped) {
  if (UnderSanitizer()) GTEST_SKIP() << "the sanitizers reserve the address space themselves";
  // A megabyte more than is mapped now: a new thread's stack or the device's buffers cannot be
  // had (a stack the C library kept from an ended thread may still serve, so the open may work).
  Check([] {
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    return std::make_unique<TLimit>(RLIMIT_AS, pages * 4096 + (1 << 20));
  }, false);
}

TEST_P(Exhaustion, NoThreadToBeHad) {
  Check([] {
    testing::FailThreadStart(1);
    return std::unique_ptr<TLimit>();
  }, true);
  testing::FailThreadStart(0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Exhaustion, ::testing::Values(TDriverCase{"Virtual", false}, TDriverCase{"Alsa", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tonvale

namespace tonvale {
namespace {

// The file routines with no descriptor left: each raises the file layer's error naming the path,
// changes no file on the disk, leaves nothing open, and works once the limit is lifted.
TEST(ExhaustionFiles, NoDescriptorLeftForTheWriterSaveLoadOrRepair) {
  if (UnderSanitizer()) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  const std::string dir = ::testing::TempDir() + "tonvale-exhaust-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string old = dir + "/old.wav", fresh = dir + "/new.wav";
  const std::vector<uint8_t> before(1000, 7), after(2000, 9);
  SaveWave(old, 8000, 16, 1, before);
  const std::vector<std::pair<const char*, std::function<void()>>> uses = {
      {"TWaveWriter", [&] { TWaveWriter w(fresh, 8000, 16, 1); w.Append(after); w.Close(); }},
      {"SaveWave over a file", [&] { SaveWave(old, 8000, 16, 1, after); }},
      {"LoadWave", [&] {
         uint32_t r; uint16_t b, c; std::vector<uint8_t> d;
         LoadWave(old, r, b, c, d);
       }},
      {"RepairWave", [&] { RepairWave(old); }},
  };
  for (const auto& [name, use] : uses) {
    SCOPED_TRACE(name);
    const size_t fds = test::OpenDescriptorCount();
    std::string error;
    {
      TLimit limit(RLIMIT_NOFILE, fds + 16, true);
      try {
        use();
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    EXPECT_NE(error.find(dir), std::string::npos) << "names the file: " << error;
    EXPECT_NE(error.find("Too many open files"), std::string::npos) << error;
    EXPECT_EQ(test::OpenDescriptorCount(), fds);
    uint32_t rate = 0;
    uint16_t bits = 0, channels = 0;
    std::vector<uint8_t> data;
    LoadWave(old, rate, bits, channels, data);
    EXPECT_EQ(data, before) << "the old file is untouched";
    EXPECT_NO_THROW(use()) << "works once the limit is lifted";
    SaveWave(old, 8000, 16, 1, before);
    test::AddToSummary("exhaustion cases", 1);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tonvale
