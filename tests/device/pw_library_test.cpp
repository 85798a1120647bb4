// SPDX-License-Identifier: MIT
// libpipewire is opened only when the PipeWire driver talks to a server: a library that cannot be
// opened, or one that lacks a function, is refused with a text that says which; with no server
// answering, the driver lists nothing and the library is never mapped.
#ifdef TONVALE_HAVE_PIPEWIRE
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "pipewire/pw_connection.h"
#include "pipewire/pw_driver.h"
#include "pipewire/pw_library.h"

namespace tonvale::pw {
namespace {

bool PipeWireMapped() {
  void* handle = dlopen(kPipeWireLibrary, RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

TEST(PipeWireLibrary, OpensTheRealOneAndRefusesOthersSayingWhy) {
  std::string native;
  EXPECT_NE(OpenPwLibrary(kPipeWireLibrary, native), nullptr) << native;

  native.clear();
  EXPECT_EQ(OpenPwLibrary("libtonvale-no-such-library.so.0", native), nullptr);
  EXPECT_EQ(native.rfind("PipeWire: the PipeWire library could not be loaded (", 0), 0u) << native;
  EXPECT_NE(native.find("libtonvale-no-such-library.so.0"), std::string::npos) << native;

  // A library that is there but is not libpipewire: the first function it lacks is named.
  native.clear();
  EXPECT_EQ(OpenPwLibrary("libm.so.6", native), nullptr);
  EXPECT_EQ(native, "PipeWire: libm.so.6 has no pw_init (a libpipewire-0.3 too old or not one)");
}

class PipeWireWithNoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    FRuntime = std::filesystem::temp_directory_path() / ("tonvale-no-server-" + std::to_string(getpid()));
    std::filesystem::create_directories(FRuntime);
    Keep("XDG_RUNTIME_DIR", FRuntime.c_str());
    Keep("PIPEWIRE_RUNTIME_DIR", nullptr);
    Keep("PIPEWIRE_REMOTE", nullptr);
  }
  void TearDown() override {
    for (const auto& [name, value] : FSaved)
      value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
    std::filesystem::remove_all(FRuntime);
  }
  // Sets (or with null removes) Name, restored after the test.
  void Keep(const char* Name, const char* Value) {
    const char* old = getenv(Name);
    FSaved.emplace_back(Name, old != nullptr ? old : "");
    Value != nullptr ? setenv(Name, Value, 1) : unsetenv(Name);
  }
  std::filesystem::path FRuntime;
  std::vector<std::pair<std::string, std::string>> FSaved;
};

TEST_F(PipeWireWithNoServer, TheDriverListsNothingAndNeverMapsTheLibrary) {
  if (PipeWireMapped()) GTEST_SKIP() << "an earlier test of this process loaded libpipewire";
  EXPECT_FALSE(PipeWireUsable());
  const std::shared_ptr<TWaveDriver> driver = CreatePipeWireDriver();
  EXPECT_EQ(driver->DeviceCount(TWaveDirection::Output), 0u);
  EXPECT_EQ(driver->DeviceCount(TWaveDirection::Input), 0u);
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  std::unique_ptr<TWaveStream> stream;
  std::string native;
  EXPECT_EQ(driver->Open(TWaveDirection::Output, WAVE_MAPPER, format, {}, &stream, &native), MMSYSERR_NODRIVER);
  EXPECT_NE(native.find("nothing answers at " + (FRuntime / "pipewire-0").string()), std::string::npos) << native;
  EXPECT_FALSE(PipeWireMapped());
}

}  // namespace
}  // namespace tonvale::pw
#endif
