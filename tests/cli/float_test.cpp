// SPDX-License-Identifier: MIT
// tonvale-cli with 32-bit float samples on file-backed ALSA devices: record -b 32f (or --float)
// writes a float WAV file that holds what the device delivered, info names the format, and play
// gives the device the file's samples bit for bit, from a file and from a pipe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "alsa_home.h"
#include "cli_process.h"
#include "tonvale/audio.h"

namespace tonvale {
namespace {

using testing::FloatPatternBytes;
using testing::ReadFileBytes;
using testing::TAlsaTestHome;
using testing::TCliProcess;
using testing::TRun;

constexpr const char* kDevice = "Tonvale Float Device";
// A second device for the far end of a pipe: a file PCM opened to record also opens its output
// file, which would cut short what the player writes there.
constexpr const char* kOutput = "Tonvale Float Output";

class CliFloat : public ::testing::Test {
 protected:
  void SetUp() override {
    home.AddFilePcm("tonvale_float", kDevice);
    home.AddFilePcm("tonvale_float_out", kOutput);
    home.Install();
  }
  TRun Run(const std::vector<std::string>& Args) { return TCliProcess(home.Dir(), Args).Wait(); }
  std::string Path(const std::string& Name) const { return home.Dir() + "/" + Name; }
  // The data of a float WAV file, read by the library's reader; empty when it is none.
  std::vector<uint8_t> FloatData(const std::string& File) {
    TWaveReader reader(File);
    EXPECT_EQ(reader.Info().SampleType, stFloat) << File;
    std::vector<uint8_t> data(reader.Info().DataSize);
    data.resize(reader.Read(data.data(), data.size()));
    return data;
  }
  TAlsaTestHome home;
};

TEST_F(CliFloat, RecordWritesWhatTheDeviceDeliveredAsFloatAndPlayGivesItBack) {
  const std::vector<uint8_t> input = FloatPatternBytes(48000 * 8 * 3, 61);
  home.WriteInput("tonvale_float", input);
  for (const std::vector<std::string>& choice : {std::vector<std::string>{"-b", "32f"}, {"--float"}}) {
    SCOPED_TRACE(choice[0]);
    std::vector<std::string> args{"record", Path("take.wav"), "-d", kDevice, "-r", "48000", "-c", "2", "-s", "2"};
    args.insert(args.end(), choice.begin(), choice.end());
    const TRun r = Run(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Err.find("48000 Hz, 32-bit float, stereo"), std::string::npos) << r.Err;
    const std::vector<uint8_t> data = FloatData(Path("take.wav"));
    EXPECT_EQ(data, std::vector<uint8_t>(input.begin(), input.begin() + 48000 * 8 * 2));

    const TRun info = Run({"info", Path("take.wav")});
    ASSERT_EQ(info.Status, 0) << info.Err;
    EXPECT_NE(info.Out.find("48000 Hz, 32-bit float, stereo"), std::string::npos) << info.Out;

    const TRun play = Run({"play", Path("take.wav"), "-d", kDevice});
    ASSERT_EQ(play.Status, 0) << play.Err;
    EXPECT_EQ(home.ReadOutput("tonvale_float"), data);
  }
}

// What record writes to a pipe is a float file of open length, which play reads from a pipe.
TEST_F(CliFloat, ThroughAPipeTheSamplesStayFloat) {
  const std::vector<uint8_t> input = FloatPatternBytes(8000 * 4 * 2, 62);
  home.WriteInput("tonvale_float", input);
  const std::string cli = TONVALE_CLI;
  const std::string script = "cd '" + home.Dir() + "' && '" + cli + "' record - -d '" + kDevice +
                             "' -r 8000 -c 1 -b 32f -s 1 | '" + cli + "' play - -d '" + kOutput + "' 2>err.txt";
  ASSERT_EQ(std::system(script.c_str()), 0) << [&] {
    const auto err = ReadFileBytes(Path("err.txt"));
    return std::string(err.begin(), err.end());
  }();
  EXPECT_EQ(home.ReadOutput("tonvale_float_out"), std::vector<uint8_t>(input.begin(), input.begin() + 8000 * 4));
}

TEST_F(CliFloat, FloatOfAnotherSizeIsABadArgument) {
  for (const char* bits : {"16f", "24f", "f", "32 f"}) {
    const TRun r = Run({"record", Path("bad.wav"), "-d", kDevice, "-b", bits, "-s", "1"});
    EXPECT_EQ(r.Status, 2) << bits << ": " << r.Err;
  }
  const TRun both = Run({"record", Path("bad.wav"), "-d", kDevice, "-b", "16", "--float", "-s", "1"});
  EXPECT_EQ(both.Status, 2) << "--float with 16 bits: " << both.Err;
}

}  // namespace
}  // namespace tonvale
