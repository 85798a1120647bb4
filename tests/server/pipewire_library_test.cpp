// SPDX-License-Identifier: MIT
// tonvale-cli where a PipeWire server answers but libpipewire cannot be loaded (the dynamic
// linker finds a broken file in its place first): the default driver is then ALSA, as where no
// server runs, and the PipeWire driver, when asked for, fails with a text that names the library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server_fixture.h"
#include "tonvale/audio.h"

namespace tonvale::server {
namespace {

class WithoutThePipeWireLibrary : public ServerTest {
 protected:
  void TearDown() override {
    if (FHadPath) setenv("LD_LIBRARY_PATH", FOldPath.c_str(), 1);
    else unsetenv("LD_LIBRARY_PATH");
    ServerTest::TearDown();
  }
  // Later programs find a file that is no library under libpipewire's name.
  void HideTheLibrary() {
    const std::string dir = FCurrent->PathOf("broken-libs");
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/libpipewire-0.3.so.0") << "not a library\n";
    const char* old = getenv("LD_LIBRARY_PATH");
    FHadPath = old != nullptr;
    FOldPath = old != nullptr ? old : "";
    setenv("LD_LIBRARY_PATH", (FHadPath && !FOldPath.empty() ? dir + ":" + FOldPath : dir).c_str(), 1);
  }
  struct TResult {
    int Status;
    std::string Output;  // standard output and error
  };
  TResult Cli(const std::vector<std::string>& Args) {
    std::vector<std::string> argv{TONVALE_CLI};
    argv.insert(argv.end(), Args.begin(), Args.end());
    TChild child(argv, FCurrent->PathOf("library-" + std::to_string(++FRuns) + ".log"));
    const int status = child.Wait(20000);
    return {status, child.LogText()};
  }
  bool FHadPath = false;
  std::string FOldPath;
  int FRuns = 0;
};

TEST_F(WithoutThePipeWireLibrary, TheDefaultIsAlsaAndThePipeWireDriverSaysWhy) {
  const TResult with = Cli({"devices"});
  EXPECT_EQ(with.Status, 0) << with.Output;
  EXPECT_EQ(with.Output.rfind("Driver: pipewire\n", 0), 0u) << with.Output;

  HideTheLibrary();
  const TResult without = Cli({"devices"});
  EXPECT_EQ(without.Status, 0) << without.Output;
  EXPECT_EQ(without.Output.rfind("Driver: alsa\n", 0), 0u) << without.Output;

  const std::string wav = FCurrent->PathOf("library.wav");
  SaveWave(wav, 48000, 16, 2, std::vector<uint8_t>(4800 * 4));
  const TResult play = Cli({"--driver", "pipewire", "play", wav});
  EXPECT_NE(play.Status, 0) << play.Output;
  EXPECT_NE(play.Output.find("PipeWire: the PipeWire library could not be loaded ("), std::string::npos)
      << play.Output;
  EXPECT_NE(play.Output.find("libpipewire-0.3.so.0"), std::string::npos) << play.Output;
}

}  // namespace
}  // namespace tonvale::server
