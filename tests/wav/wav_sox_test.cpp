// SPDX-License-Identifier: MIT
// Interoperability with sox, a WAV implementation nobody here wrote: files sox makes load with
// the right values and bytes, and files we save are read by sox with the right format, length
// and samples. sox runs without a shell, on fixed paths in a private temp folder.
#include <gtest/gtest.h>

#include "format_case.h"
#include "tonvale/audio.h"
#include "wav_posix_util.h"

using namespace tonvale;
using namespace wavtest;

namespace {

struct SoxFormat : tonvale::test::TFormatCase {
  size_t Frames;
};

// 8-bit WAV data is unsigned, 16-bit signed (both as sox names them).
const char* Encoding(uint16_t Bits) { return Bits == 8 ? "unsigned-integer" : "signed-integer"; }
const char* EncodingText(uint16_t Bits) { return Bits == 8 ? "Unsigned Integer PCM" : "Signed Integer PCM"; }

class SoxInterop : public ::testing::TestWithParam<SoxFormat> {
 protected:
  void SetUp() override {
    RunResult R = RunProgram({"sox", "--version"}, Dir.Path());
    ASSERT_EQ(R.ExitCode, 0) << "sox is needed (scripts/install-deps installs it): " << R.Err;
  }
  Bytes Samples() const {
    const SoxFormat& F = GetParam();
    return Noise(F.Frames * F.Channels * (F.Bits / 8), F.Rate + F.Channels);
  }
  std::string Soxi(const char* Option, const std::string& Path) {
    RunResult R = RunProgram({"soxi", Option, Path}, Dir.Path());
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    std::string Out = R.Out;
    while (!Out.empty() && (Out.back() == '\n' || Out.back() == ' ')) Out.pop_back();
    return Out;
  }
  TempDir Dir;
};

TEST_P(SoxInterop, FilesSoxMakesLoadWithTheirValuesAndBytes) {
  const SoxFormat& F = GetParam();
  const Bytes Raw = Samples();
  const std::string RawPath = Dir / "in.raw", WavPath = Dir / "sox.wav";
  WriteFile(RawPath, Raw);
  RunResult R = RunProgram({"sox", "-t", "raw", "-r", std::to_string(F.Rate), "-e", Encoding(F.Bits), "-b",
                     std::to_string(F.Bits), "-c", std::to_string(F.Channels), RawPath, "-t", "wav", WavPath},
                    Dir.Path());
  ASSERT_EQ(R.ExitCode, 0) << R.Err;

  uint32_t Rate = 0;
  uint16_t Bits = 0, Channels = 0;
  Bytes Data;
  LoadWave(WavPath, Rate, Bits, Channels, Data);
  EXPECT_EQ(Rate, F.Rate);
  EXPECT_EQ(Bits, F.Bits);
  EXPECT_EQ(Channels, F.Channels);
  EXPECT_EQ(Data, Raw);
}

TEST_P(SoxInterop, FilesWeSaveAreReadBySox) {
  const SoxFormat& F = GetParam();
  const Bytes Raw = Samples();
  const std::string WavPath = Dir / "ours.wav", RawPath = Dir / "out.raw";
  SaveWave(WavPath, F.Rate, F.Bits, F.Channels, Raw);

  EXPECT_EQ(Soxi("-t", WavPath), "wav");
  EXPECT_EQ(Soxi("-r", WavPath), std::to_string(F.Rate));
  EXPECT_EQ(Soxi("-c", WavPath), std::to_string(F.Channels));
  EXPECT_EQ(Soxi("-b", WavPath), std::to_string(F.Bits));
  EXPECT_EQ(Soxi("-e", WavPath), EncodingText(F.Bits));
  EXPECT_EQ(Soxi("-s", WavPath), std::to_string(F.Frames));

  RunResult R = RunProgram({"sox", "-V2", WavPath, "-t", "raw", RawPath}, Dir.Path());
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Err, "") << "sox found fault with our file";
  EXPECT_EQ(ReadFile(RawPath), Raw);
}

INSTANTIATE_TEST_SUITE_P(Formats, SoxInterop,
                         ::testing::Values(SoxFormat{{"Mono8At8000", 8000, 8, 1}, 4000},
                                           SoxFormat{{"Mono8OddLength", 11025, 8, 1}, 1001},
                                           SoxFormat{{"Stereo8At22050", 22050, 8, 2}, 2205},
                                           SoxFormat{{"Mono16At16000", 16000, 16, 1}, 1600},
                                           SoxFormat{{"Stereo16At44100", 44100, 16, 2}, 44100},
                                           SoxFormat{{"Stereo16At48000", 48000, 16, 2}, 4800},
                                           SoxFormat{{"Mono16At96000", 96000, 16, 1}, 9600}),
                         tonvale::test::TCaseName());

// What sox writes for other encodings is not plain PCM (an extensible, float or A-law format tag,
// with an 18- or 40-byte "fmt " chunk and a "fact" chunk): the reader refuses it.
TEST(SoxInteropOther, SoxFilesOfOtherEncodingsAreRefused) {
  TempDir Dir;
  const std::vector<std::vector<std::string>> Formats = {
      {"-e", "signed-integer", "-b", "24", "-c", "2"},
      {"-e", "floating-point", "-b", "32", "-c", "1"},
      {"-e", "a-law", "-b", "8", "-c", "1"},
  };
  for (const auto& Format : Formats) {
    const std::string WavPath = Dir / "other.wav";
    std::vector<std::string> Argv = {"sox", "-n", "-r", "8000"};
    Argv.insert(Argv.end(), Format.begin(), Format.end());
    Argv.insert(Argv.end(), {WavPath, "synth", "0.01", "sine", "300"});
    RunResult R = RunProgram(Argv, Dir.Path());
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    uint32_t Rate = 0;
    uint16_t Bits = 0, Channels = 0;
    Bytes Data;
    try {
      LoadWave(WavPath, Rate, Bits, Channels, Data);
      ADD_FAILURE() << "loaded " << Format[1] << " " << Format[3];
    } catch (const EAudioError& E) {
      EXPECT_STREQ(E.what(), "Unrecognized PCM wav file");
    }
  }
}

}  // namespace
