// SPDX-License-Identifier: MIT
// What tonvale-cli writes to a pipe, read by the tools people pipe it into: each must read it
// without a warning and give back every sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "alsa_home.h"
#include "cli_process.h"

namespace tonvale {
namespace {

using testing::PatternBytes;
using testing::ReadFileBytes;
using testing::TAlsaTestHome;

class StreamPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    home.AddFilePcm("tonvale_cli", "Tonvale CLI Device");
    home.Install();
  }
  // Runs Script in the test's folder; its standard error goes to err.txt.
  int Shell(const std::string& Script) {
    const std::string line = "cd '" + home.Dir() + "' && { timeout 60 sh -c '" + Script + "'; } 2>err.txt";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const std::string& File) {
    const auto bytes = ReadFileBytes(home.PathOf(File));
    return {bytes.begin(), bytes.end()};
  }
  TAlsaTestHome home;
};

struct TPeer {
  const char* Name;
  const char* Reader;  // reads WAV on standard input, writes raw 16-bit samples to out.raw
};
void PrintTo(const TPeer& P, std::ostream* Out) { *Out << P.Name; }

class StreamReaders : public StreamPeers, public ::testing::WithParamInterface<TPeer> {};

// A recording of a length given in advance: the header says it, and every reader finds it all.
TEST_P(StreamReaders, RecordOfAGivenLengthIsReadWithoutAWarning) {
  const std::vector<uint8_t> input = PatternBytes(300000, 51);
  home.WriteInput("tonvale_cli", input);
  const std::string record = std::string(TONVALE_CLI) + " record - -d \"Tonvale CLI Device\" -r 8000 -b 16 -c 2 -s 2";
  ASSERT_EQ(Shell(record + " 2>cli.txt | " + GetParam().Reader), 0) << Read("err.txt");
  EXPECT_EQ(Read("err.txt"), "");
  const std::vector<uint8_t> out = ReadFileBytes(home.PathOf("out.raw"));
  ASSERT_EQ(out.size(), 64000u) << Read("cli.txt");
  EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin()));
}

INSTANTIATE_TEST_SUITE_P(Tools, StreamReaders,
                         ::testing::Values(TPeer{"Sox", "sox -t wav - -t raw out.raw"},
                                           TPeer{
                                               "Flac",
                                               "flac -s -o out.flac - && flac -s -d --force-raw-format --endian=little "
                                               "--sign=signed -o out.raw out.flac"},
                                           // ffmpeg notes the channel layout it guesses for every plain PCM header
                                           TPeer{"Ffmpeg",
                                                 "ffmpeg -nostdin -v warning -f wav -i - -f s16le out.raw 2>ff.txt && "
                                                 "{ grep -v \"Guessed Channel Layout\" ff.txt >&2 || true; }"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace tonvale
