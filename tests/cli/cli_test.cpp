// SPDX-License-Identifier: MIT
// tonvale-cli as its users run it: a separate process on file-backed ALSA devices (type file
// over null), checked through its exit code, its output and the files it leaves.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "alsa_home.h"
#include "cli_process.h"
#include "tonvale/audio.h"

// Runs the program once or more per test, feeding a device seeded pattern bytes and comparing what
// comes out with the same pattern, so a lost, doubled or shifted byte shows. The CliTest fixture
// sets up the devices and looks up their numbers; TCliProcess forks the program, and its Wait
// gathers the status, the captured text and the peak memory. Tests that must act on a running
// program hold a TCliProcess and wait for a file to grow before they signal it; the pipe tests go
// through the shell instead. Devices must be installed before the program that uses them starts.
extern char** environ;

namespace tonvale {
namespace {

using testing::PatternBytes;
using testing::ReadFileBytes;
using testing::TAlsaTestHome;
using testing::TCliProcess;
using testing::TRun;
using testing::WriteFileBytes;

// Returns -1 for a file that does not exist, which tells it apart from an empty one and also keeps
// WaitForData waiting until the file is created.
int64_t FileSize(const std::string& Path) {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0 ? st.st_size : -1;
}

struct TWave {
  uint32_t Rate = 0;
  uint16_t Bits = 0, Channels = 0;
  std::vector<uint8_t> Data;
};
// LoadWave's verdict: the message it raised, or empty when it accepted the file.
std::string Load(const std::string& Path, TWave& W) {
  // W is to be used only after an empty result; after an exception its fields may not describe the
  // file.
  try {
    LoadWave(Path, W.Rate, W.Bits, W.Channels, W.Data);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The seconds of the time ("02:03.4" or "1:02:03.4") that follows Before in Text; -1 when none does.
double ShownSeconds(const std::string& Text, const std::string& Before) {
  const size_t at = Text.find(Before);
  if (at == std::string::npos) return -1;
  double seconds = 0, field = 0;
  std::istringstream in(Text.substr(at + Before.size()));
  while (in >> field) {
    // Each further field moves the earlier ones up by a factor of 60, whatever their number.
    // "02:03.4" gives 2, then 2 * 60 + 3.4 = 123.4; "1:02:03.4" gives 1, 62 and 3723.4. Reading
    // stops at the first character after a number that is not a colon.
    seconds = seconds * 60 + field;
    if (in.peek() != ':') break;
    in.get();
  }
  return seconds;
}

// The sizes are compared first because std::equal would otherwise read past the end of Whole. An
// empty Part counts as a prefix, so callers that need data check the size as well.
bool IsPrefix(const std::vector<uint8_t>& Part, const std::vector<uint8_t>& Whole) {
  return Part.size() <= Whole.size() && std::equal(Part.begin(), Part.end(), Whole.begin());
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This one device serves both directions: it records the bytes given to WriteInput and keeps
    // what is played for ReadOutput.
    home.AddFilePcm("tonvale_cli", "Tonvale CLI Device");
    // Records from a file but throws what it sees away: no file of its own grows, so a file-size
    // limit meets only what tonvale-cli writes.
    home.AddConfig(
        "pcm.tonvale_capture {\n type file\n slave.pcm \"null\"\n format \"raw\"\n file \"/dev/null\"\n"
        " infile \"@DIR@/tonvale_capture.in\"\n}");
    // Converts to mu-law for its slave: it takes none of the PCM formats.
    home.AddConfig(
        "pcm.tonvale_mulaw {\n type mulaw\n slave { pcm { type file slave.pcm \"null\" file "
        "\"@DIR@/mulaw.out\" format \"raw\" } format S16_LE }\n}");
    home.Install();
  }

  // Returns when the program has ended, so a test that has to signal it or write to it meanwhile
  // builds its own TCliProcess.
  TRun Run(const std::vector<std::string>& Args) { return TCliProcess(home.Dir(), Args).Wait(); }

  // The number `devices` gives the device called Name in the list under Title.
  std::string DeviceNumber(const std::string& Title, const std::string& Name) {
    const TRun r = Run({"devices"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    std::istringstream lines(r.Out);
    bool inList = false;
    for (std::string line; std::getline(lines, line);) {
      // A line that does not start with a space opens a section, and the indented lines below
      // belong to it. The same name can stand in both lists with different numbers, so matches
      // outside the wanted section are passed over.
      if (!line.empty() && line[0] != ' ') inList = line == Title + ":";
      std::istringstream fields(line);
      std::string number, name;
      // The name is the whole rest of the line, because names contain spaces: "    0  Virtual
      // Input" gives "0" and "Virtual Input". The match is exact, so "Tonvale CLI Device" does not
      // pick "Tonvale CLI Device 2".
      if (inList && fields >> number && std::getline(fields >> std::ws, name) && name == Name) return number;
    }
    // ADD_FAILURE marks the test as failed but lets it go on, as a fatal assertion cannot be used
    // in a function that returns a value. The text returned afterwards is a number no listed
    // device has.
    ADD_FAILURE() << Name << " not under " << Title << " in:\n" << r.Out;
    return "-9";
  }
  std::string Input(const std::string& Name = "Tonvale CLI Device") { return DeviceNumber("Input devices", Name); }
  std::string Output() { return DeviceNumber("Output devices", "Tonvale CLI Device"); }

  std::string Path(const std::string& File) const { return home.PathOf(File); }

  // Waits until a recording's file holds at least Bytes of data.
  void WaitForData(const std::string& Wav, int64_t Bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // 44 is the length of the WAV header in front of the data, so Bytes 0 waits for a complete
    // header. The deadline turns a stalled program into a failure instead of a hang. For a raw
    // device file, which has no header, the wait is for 44 bytes more than Bytes.
    while (FileSize(Wav) < 44 + Bytes && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    EXPECT_GE(FileSize(Wav), 44 + Bytes) << "the recording did not grow";
  }

  TAlsaTestHome home;
};

TEST_F(CliTest, DevicesNameTheDriverThenListMapperFirstThenTheDevicesWithTheirNumbers) {
  const TRun r = Run({"devices"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out.rfind("Driver: alsa\nInput devices:\n   -1  Mapper\n", 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find("Output devices:\n   -1  Mapper\n"), std::string::npos) << r.Out;
  EXPECT_NE(Input(), "-9");
  EXPECT_NE(Output(), "-9");
  const TRun chosen = Run({"--driver", "virtual", "devices"});
  ASSERT_EQ(chosen.Status, 0) << chosen.Err;
  EXPECT_EQ(chosen.Out.rfind("Driver: virtual\nInput devices:\n   -1  Mapper  (now: Virtual Input)\n    0  Virtual Input\n", 0), 0u)
      << chosen.Out;
}

// On a terminal the progress is rewritten in place, on standard error; standard output stays empty.
TEST_F(CliTest, ProgressOnATerminalIsRewrittenInPlace) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  home.WriteInput("tonvale_cli", PatternBytes(400000, 17));
  TCliProcess p(home.Dir(), {"record", Path("tty.wav"), "-d", Input(), "-r", "8000", "-s", "2"}, {.Err = terminal});
  close(terminal);
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) shown.append(buffer, static_cast<size_t>(n));  // ends with EIO once the program closed it
  close(master);
  const TRun r = p.Wait();
  ASSERT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(shown.rfind("\rRecording 00:0", 0), 0u) << shown;
  EXPECT_NE(shown.find(" samples  [--------------------]\x1b[K"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\x1b[KRecorded " + Path("tty.wav") + ": 00:02.0, 16000 samples"), std::string::npos) << shown;
}

TEST_F(CliTest, CapsNamesTheFormatsOfOneDirection) {
  const TRun r = Run({"caps", "--input", Input()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("Input device: Tonvale CLI Device\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("    fo48kHz16bitStereo   48 kHz 16-bit stereo\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("  Native: "), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("Output device"), std::string::npos) << r.Out;
  const TRun out = Run({"caps", "--output", Output()});
  ASSERT_EQ(out.Status, 0) << out.Err;
  EXPECT_NE(out.Out.find("  Supports:"), std::string::npos) << out.Out;
}

TEST_F(CliTest, BadArgumentsUnknownDevicesRefusedFormatsAndRejectedFilesHaveTheirExitCodes) {
  WriteFileBytes(Path("junk.wav"), PatternBytes(100, 1));
  SaveWave(Path("twelve.wav"), 8000, 12, 2, PatternBytes(300, 2));
  SaveWave(Path("ok.wav"), 8000, 16, 2, PatternBytes(400, 3));
  const std::string keep = Path("keep.wav");
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    std::string Says;
  };
  const std::vector<TCase> cases = {
      {{}, 2, "subcommand"},
      {{"frobnicate"}, 2, "subcommand"},
      {{"record"}, 2, "FILE"},
      {{"record", keep, "--bits", "12"}, 2, "--bits"},
      {{"record", keep, "--rate", "0"}, 2, "--rate"},
      {{"record", keep, "--channels", "0"}, 2, "--channels"},
      {{"record", keep, "--seconds", "-1"}, 2, "--seconds"},
      {{"record", keep, "--seconds", "soon"}, 2, "--seconds"},
      {{"record", keep, "--seconds", "nan"}, 2, "--seconds"},
      {{"record", keep, "--seconds", "-nan"}, 2, "--seconds"},
      {{"record", keep, "--seconds", "inf"}, 2, "--seconds"},
      {{"record", keep, "--seconds", "-inf"}, 2, "--seconds"},
      {{"record", keep, "--seconds", "0"}, 2, "--seconds"},
      {{"record", keep, "--max-file-time", "nan"}, 2, "--max-file-time"},
      {{"record", keep, "--max-file-time", "inf"}, 2, "--max-file-time"},
      {{"record", keep, "--max-file-time", "-2"}, 2, "--max-file-time"},
      {{"record", "-", "--max-file-time", "2"}, 2, "--max-file-time: only for files"},
      {{"record", keep, "--seconds", "1e300"}, 2, "--seconds: too long"},
      {{"record", keep, "--latency", "0"}, 2, "--latency: Value 0 is not a latency in milliseconds"},
      {{"record", keep, "--latency", "nan"}, 2, "--latency"},
      {{"record", keep, "--latency", "20000"}, 2, "at most 10000"},
      {{"record", keep, "--latency", "0.05", "--rate", "8000"}, 2, "--latency: 0.05 ms is less than one sample at 8000 Hz"},
      {{"play", Path("ok.wav"), "--latency", "0.01"}, 2, "--latency: 0.01 ms is less than one sample at 8000 Hz"},
      {{"play", Path("ok.wav"), "--latency", "-5"}, 2, "--latency"},
      {{"--driver", "nosuch", "devices"}, 2, "no driver \"nosuch\"; the drivers are: "},
      {{"play", Path("ok.wav"), "--volume", "70000"}, 2, "--volume"},
      {{"play", Path("ok.wav"), "--volume", "1,2,3"}, 2, "--volume"},
      {{"caps", "--input", "--output", "0"}, 2, "excludes"},
      {{"record", keep, "--device", "7"}, 3, "no input device 7"},
      {{"record", keep, "--device", "-2"}, 3, "no input device -2"},
      {{"play", Path("ok.wav"), "--device", "9"}, 3, "no output device 9"},
      {{"caps", "--output", "42"}, 3, "no output device 42"},
      {{"record", keep, "--device", "x"}, 3, "no input device \"x\"; the input devices are:\n  -1  Mapper\n"},
      {{"record", keep, "--device", ""}, 3, "no input device \"\""},
      {{"caps", "no such card"}, 3, "no input or output device \"no such card\""},
      {{"record", keep, "--device", Input("tonvale_mulaw")}, 4, "cannot open the input device"},
      {{"play", Path("twelve.wav"), "--device", Output()}, 4, "cannot open the output device"},
      {{"play", Path("missing.wav")}, 5, "missing.wav"},
      {{"info", Path("junk.wav")}, 5, "Unrecognized PCM wav file"},
      {{"info", home.Dir()}, 5, home.Dir()},
      {{"repair", Path("junk.wav")}, 5, "Unrecognized PCM wav file"},
      {{"repair", Path("missing.wav")}, 5, "missing.wav"},
  };
  WriteFileBytes(keep, {1, 2, 3});
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.Args) line += a + " ";
    SCOPED_TRACE(line);
    const TRun r = Run(c.Args);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("terminate"), std::string::npos) << r.Err;
  }
  EXPECT_EQ(ReadFileBytes(keep), (std::vector<uint8_t>{1, 2, 3})) << "a refused recording replaced the file";
  EXPECT_EQ(Run({"record", "--help"}).Status, 0);
}

// Seconds is passed to the program as text, and Frames is the count it must lead to: 48000 Hz for
// "1.25" is 60000, 8000 Hz for "0.7" is 5600.
struct TRoundTrip {
  uint32_t Rate;
  uint16_t Bits, Channels;
  const char* Seconds;
  size_t Frames;
};
// GoogleTest finds this function by its name and argument type; without it a failure would show
// the parameter as raw bytes.
void PrintTo(const TRoundTrip& P, std::ostream* Os) {
  *Os << P.Rate << " Hz " << P.Bits << "-bit " << P.Channels << " ch, " << P.Seconds << " s";
}
class CliRoundTrip : public CliTest, public ::testing::WithParamInterface<TRoundTrip> {};

TEST_P(CliRoundTrip, RecordedFileIsTheInputAndPlaysBackByteForByte) {
  const TRoundTrip p = GetParam();
  // The bytes of one sample across all channels: 2 * 16 / 8 = 4 for 16-bit stereo, 6 for 24-bit
  // stereo.
  const size_t align = size_t{p.Channels} * p.Bits / 8, size = p.Frames * align;
  // The 100000 bytes beyond the wanted length ensure that --seconds ends the recording and not the
  // end of the input.
  const std::vector<uint8_t> input = PatternBytes(size + 100000, p.Rate + p.Bits);
  home.WriteInput("tonvale_cli", input);
  const std::string wav = Path("take.wav");
  const TRun rec = Run({"record", wav, "--device", Input(), "--rate", std::to_string(p.Rate), "--bits",
                        std::to_string(p.Bits), "--channels", std::to_string(p.Channels), "--seconds", p.Seconds});
  ASSERT_EQ(rec.Status, 0) << rec.Err;
  EXPECT_EQ(rec.Out, "") << "standard output stays free for audio";
  // The tenths are cut off, not rounded: 60000 * 10 / 48000 = 12, and 12 % 10 = 2, so 1.25 s shows
  // as 00:01.2. The choice between 00:00 and 00:01 suffices while no case lasts two seconds or
  // more.
  EXPECT_EQ(rec.Err, "Recorded " + wav + ": " + (p.Frames >= p.Rate ? "00:01." : "00:00.") + std::string(1, '0' + static_cast<int>(p.Frames * 10 / p.Rate % 10)) +
                         ", " + std::to_string(p.Frames) + " samples, " + std::to_string(p.Rate) + " Hz, " +
                         std::to_string(p.Bits) + "-bit, " + (p.Channels == 1 ? "mono" : "stereo") +
                         ", no overruns\n")
      << "one final line when standard error is not a terminal";
  TWave w;
  ASSERT_EQ(Load(wav, w), "");
  EXPECT_EQ(w.Rate, p.Rate);
  EXPECT_EQ(w.Bits, p.Bits);
  EXPECT_EQ(w.Channels, p.Channels);
  ASSERT_EQ(w.Data.size(), size);
  // The input is longer than the recording, so the comparison runs over the recorded bytes; the
  // size was checked just before.
  EXPECT_TRUE(std::equal(w.Data.begin(), w.Data.end(), input.begin()));

  const TRun info = Run({"info", wav});
  ASSERT_EQ(info.Status, 0) << info.Err;
  EXPECT_NE(info.Out.find(std::to_string(size) + " bytes, " + std::to_string(p.Frames) + " samples"),
            std::string::npos)
      << info.Out;

  const TRun play = Run({"play", wav, "--device", Output()});
  ASSERT_EQ(play.Status, 0) << play.Err;
  EXPECT_EQ(play.Err.rfind("Played " + wav + ": ", 0), 0u) << play.Err;
  // Equality of the whole file also rules out silence added after a last block that is only partly
  // filled.
  EXPECT_EQ(home.ReadOutput("tonvale_cli"), w.Data);
}

INSTANTIATE_TEST_SUITE_P(Formats, CliRoundTrip,
                         ::testing::Values(TRoundTrip{48000, 16, 2, "1.25", 60000},
                                           TRoundTrip{8000, 8, 1, "0.7", 5600},  // one partial block
                                           TRoundTrip{44100, 24, 2, "1", 44100},  // 6-byte samples
                                           TRoundTrip{96000, 32, 1, "0.5", 48000}),
                         [](const auto& Info) {
                           // Parameter names may hold only letters, digits and underscores, hence
                           // forms such as 48000Hz16bit2ch.
                           return std::to_string(Info.param.Rate) + "Hz" + std::to_string(Info.param.Bits) +
                                  "bit" + std::to_string(Info.param.Channels) + "ch";
                         });

// --latency lends blocks of that length, the ALSA driver sets the device's period from them
// (never beyond the period it chooses itself) and the final line says what the device chose; the
// audio is the same byte for byte.
TEST_F(CliTest, LatencySetsTheDevicePeriodThroughAlsaAndTheFinalLineSaysIt) {
  const std::vector<uint8_t> input = PatternBytes(48000 * 4 + 100000, 33);
  struct TCase {
    const char* Latency;
    const char* Says;
  };
  for (const TCase& c : {TCase{"10", ", device period 10 ms, buffer 40 ms\n"},
                         TCase{"2.5", ", device period 2.5 ms, buffer 10 ms\n"},
                         TCase{"700", ", device period 125 ms, buffer 500 ms\n"}}) {
    SCOPED_TRACE(c.Latency);
    home.WriteInput("tonvale_cli", input);
    const std::string wav = Path("latency.wav");
    const TRun rec = Run({"record", wav, "--device", Input(), "--seconds", "1", "--latency", c.Latency});
    ASSERT_EQ(rec.Status, 0) << rec.Err;
    EXPECT_TRUE(rec.Err.ends_with(std::string(", no overruns") + c.Says)) << rec.Err;
    TWave w;
    ASSERT_EQ(Load(wav, w), "");
    ASSERT_EQ(w.Data.size(), 48000u * 4);
    EXPECT_TRUE(std::equal(w.Data.begin(), w.Data.end(), input.begin())) << "recorded as it came in";
    const TRun play = Run({"play", wav, "--device", Output(), "--latency", c.Latency});
    ASSERT_EQ(play.Status, 0) << play.Err;
    EXPECT_TRUE(play.Err.ends_with(std::string("00:01.0 of 00:01.0") + c.Says)) << play.Err;
    EXPECT_EQ(home.ReadOutput("tonvale_cli"), w.Data);
  }
}

TEST_F(CliTest, VolumeScalesEachChannel) {
  std::vector<uint8_t> data(4 * 1000);
  // Samples are little-endian, so the bytes 00 40 are 0x4000 = 16384.
  for (size_t i = 0; i < data.size(); i += 2) data[i] = 0x00, data[i + 1] = 0x40;  // 16384 in every sample
  SaveWave(Path("v.wav"), 8000, 16, 2, data);
  struct TCase {
    const char* Volume;
    int16_t Left, Right;
  };
  // Two values set left and right, one sets both. The range ends at 65535, which passes samples
  // unchanged, while 0 silences the channel.
  for (const TCase c : {TCase{"0,65535", 0, 16384}, TCase{"65535,0", 16384, 0}, TCase{"0", 0, 0}}) {
    SCOPED_TRACE(c.Volume);
    const TRun r = Run({"play", Path("v.wav"), "--device", Output(), "--volume", c.Volume});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const auto out = home.ReadOutput("tonvale_cli");
    ASSERT_EQ(out.size(), data.size());
    int16_t left, right;
    // One frame is 4 bytes, so offset 400 is the left sample of frame 100 and offset 402 its right
    // one.
    std::memcpy(&left, &out[400], 2);
    std::memcpy(&right, &out[402], 2);
    EXPECT_EQ(left, c.Left);
    EXPECT_EQ(right, c.Right);
  }
}

TEST_F(CliTest, RepairMendsAFileCutShortAndLeavesAValidOneAlone) {
  const std::vector<uint8_t> data = PatternBytes(4000, 5);
  SaveWave(Path("cut.wav"), 8000, 16, 2, data);
  auto bytes = ReadFileBytes(Path("cut.wav"));
  // In the 44-byte header the RIFF size stands at offset 4 and the data size at offset 40, 4 bytes
  // each.
  std::fill(bytes.begin() + 4, bytes.begin() + 8, 0);    // sizes of an empty recording, as a
  std::fill(bytes.begin() + 40, bytes.begin() + 44, 0);  // killed one can leave them
  bytes.push_back(0xAB);                                 // and half a sample
  WriteFileBytes(Path("cut.wav"), bytes);
  TWave w;
  // Confirms that the damage is real: if the strict loader still took the file, the repair would
  // prove nothing.
  ASSERT_NE(Load(Path("cut.wav"), w), "");
  const TRun r = Run({"repair", Path("cut.wav")});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("repaired"), std::string::npos) << r.Out;
  ASSERT_EQ(Load(Path("cut.wav"), w), "");
  // Of the 4001 bytes after the header, repair keeps the whole 4-byte samples, 4000 bytes, and
  // drops the extra one.
  EXPECT_EQ(w.Data, data);
  const auto before = ReadFileBytes(Path("cut.wav"));
  const TRun again = Run({"repair", Path("cut.wav")});
  ASSERT_EQ(again.Status, 0) << again.Err;
  EXPECT_NE(again.Out.find("valid already"), std::string::npos) << again.Out;
  // Repairing twice must change nothing, so a valid file stays the same to the byte.
  EXPECT_EQ(ReadFileBytes(Path("cut.wav")), before);
}

class CliStopSignal : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(CliStopSignal, StopsCleanlyWithEveryRecordedByteInTheFile) {
  // 16 MiB is far more than the 256 KiB waited for below, so the signal arrives while there is
  // still input to record.
  const std::vector<uint8_t> input = PatternBytes(16 << 20, 7);
  home.WriteInput("tonvale_cli", input);
  const std::string wav = Path("stopped.wav");
  TCliProcess p(home.Dir(), {"record", wav, "--device", Input()});
  WaitForData(wav, 256 * 1024);
  p.Signal(GetParam());
  const TRun r = p.Wait();
  ASSERT_EQ(r.Status, 0) << r.Err;
  TWave w;
  ASSERT_EQ(Load(wav, w), "") << "a stopped recording's header must match its length";
  // Default recordings have 4 bytes per sample. The leading space makes the number match as a
  // whole, so 65536 is not found inside 165536.
  EXPECT_NE(r.Err.find(" " + std::to_string(w.Data.size() / 4) + " samples, 48000 Hz, 16-bit, stereo (stopped)"),
            std::string::npos)
      << r.Err;
  // The recording may outlast the input, so the comparison covers the length both have.
  const size_t n = std::min(w.Data.size(), input.size());
  EXPECT_TRUE(std::equal(w.Data.begin(), w.Data.begin() + static_cast<std::ptrdiff_t>(n), input.begin()));
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& Info) { return Info.param == SIGINT ? "Interrupt" : "Terminate"; });

TEST_F(CliTest, KilledRecordingsLoadAfterRepairAndHoldAPrefixOfTheInput) {
  const std::vector<uint8_t> input = PatternBytes(16 << 20, 11);
  home.WriteInput("tonvale_cli", input);
  // Looked up once here, because each lookup runs the program again.
  const std::string device = Input();
  // The fixed seed repeats the same kill points from run to run with the same standard library,
  // and the trace below names the point when a round fails.
  std::mt19937 random(20261221);
  int repaired = 0;
  for (int round = 0; round < 8; ++round) {
    const std::string wav = Path("killed" + std::to_string(round) + ".wav");
    // Between 0 and 3 MiB of data; 0 kills the program as soon as the header is in the file.
    const int64_t at = std::uniform_int_distribution<int64_t>(0, 3 << 20)(random);
    SCOPED_TRACE("killed after " + std::to_string(at) + " bytes");
    TCliProcess p(home.Dir(), {"record", wav, "--device", device});
    WaitForData(wav, at);
    p.Signal(SIGKILL);
    // The status proves that the signal ended the program and that it had not stopped on its own
    // before.
    ASSERT_EQ(p.Wait().Status, 128 + SIGKILL);
    TWave w;
    // Both outcomes are allowed: the sizes in the header may happen to match the data at the
    // moment of the kill, and then no repair is needed.
    if (!Load(wav, w).empty()) {
      const TRun r = Run({"repair", wav});
      ASSERT_EQ(r.Status, 0) << r.Err;
      ++repaired;
      ASSERT_EQ(Load(wav, w), "");
    }
    EXPECT_EQ(w.Rate, 48000u);
    EXPECT_EQ(w.Data.size() % 4, 0u) << "whole samples only";
    const size_t n = std::min(w.Data.size(), input.size());
    EXPECT_TRUE(std::equal(w.Data.begin(), w.Data.begin() + static_cast<std::ptrdiff_t>(n), input.begin()));
  }
  // How many rounds needed a repair depends on timing, so the number goes into the test report and
  // is not checked.
  RecordProperty("repaired", repaired);
}

TEST_F(CliTest, FullDiskEndsTheRecordingWithTheFileReadable) {
  const std::vector<uint8_t> input = PatternBytes(4 << 20, 13);
  WriteFileBytes(Path("tonvale_capture.in"), input);
  const std::string wav = Path("full.wav");
  const rlim_t limit = 1000 * 1024;
  TCliProcess p(home.Dir(), {"record", wav, "--device", Input("tonvale_capture"), "--seconds", "60"}, {.FileSizeLimit = limit});
  const TRun r = p.Wait();
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Err.find(wav), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find(std::strerror(EFBIG)), std::string::npos) << r.Err;
  TWave w;
  ASSERT_EQ(Load(wav, w), "");
  EXPECT_GT(w.Data.size(), 0u);
  EXPECT_LE(w.Data.size() + 44, limit);
  EXPECT_TRUE(IsPrefix(w.Data, input));
  EXPECT_NE(r.Err.find("holds the first " + std::to_string(w.Data.size() / 4) + " samples"), std::string::npos)
      << r.Err;
}

}  // namespace
}  // namespace tonvale

namespace tonvale {
namespace {

// Devices by name: exact beats a part, a part ignores case, several or none are listed.
TEST_F(CliTest, DevicesByNameExactElseTheOneWhoseNameHoldsIt) {
  home.AddFilePcm("tonvale_cli2", "Tonvale CLI Device 2");
  // SetUp has installed the configuration already; the device added after it needs a second
  // Install.
  home.Install();
  // Different seeds give the two devices different contents, so the recorded bytes tell which one
  // was opened.
  const std::vector<uint8_t> first = PatternBytes(200000, 21), second = PatternBytes(200000, 22);
  home.WriteInput("tonvale_cli", first);
  home.WriteInput("tonvale_cli2", second);
  struct TCase {
    const char* Name;
    int Status;
    const std::vector<uint8_t>* Input;  // the device that must have been chosen
    std::string Says;
  };
  // The first name is also a part of "Tonvale CLI Device 2", so it is unambiguous only because an
  // exact match wins. "device 2" is held by one name once case is ignored, while "tonvale cli" is
  // held by both and must be refused with the two listed.
  const std::vector<TCase> cases = {
      {"Tonvale CLI Device", 0, &first, ""},
      {"device 2", 0, &second, ""},
      {"TONVALE CLI DEVICE 2", 0, &second, ""},
      {"tonvale cli", 3, nullptr,
       "input device \"tonvale cli\" is ambiguous; it names:\n  " + Input() + "  Tonvale CLI Device\n  " +
           Input("Tonvale CLI Device 2") + "  Tonvale CLI Device 2"},
      {"Headset", 3, nullptr, "no input device \"Headset\"; the input devices are:\n  -1  Mapper\n"},
  };
  const std::string wav = Path("named.wav");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRun r = Run({"record", wav, "-d", c.Name, "-r", "8000", "-b", "16", "-c", "1", "-s", "0.5"});
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    // Input is null where the name must be refused; there is no recording to compare then.
    if (c.Input == nullptr) continue;
    TWave w;
    ASSERT_EQ(Load(wav, w), "");
    EXPECT_TRUE(IsPrefix(w.Data, *c.Input));
  }
  SaveWave(Path("ok.wav"), 8000, 16, 2, PatternBytes(400, 3));
  const TRun play = Run({"play", Path("ok.wav"), "-d", "cli device 2"});
  ASSERT_EQ(play.Status, 0) << play.Err;
  EXPECT_EQ(home.ReadOutput("tonvale_cli2").size(), 400u);
}

// Two devices whose names are the same once cut to a record's 32 units are both named by it.
TEST_F(CliTest, DevicesCalledTheSameAreBothNamed) {
  // Exactly 32 characters, so the " A" and " B" added below fall away and both devices are listed
  // under the same text. Even a complete match then cannot decide between them.
  const std::string name = "Tonvale CLI Device with 32 units";
  home.AddFilePcm("tonvale_cli_a", name + " A");
  home.AddFilePcm("tonvale_cli_b", name + " B");
  home.Install();
  SaveWave(Path("ok.wav"), 8000, 16, 2, PatternBytes(400, 3));
  const TRun r = Run({"play", Path("ok.wav"), "-d", name});
  EXPECT_EQ(r.Status, 3);
  // The three devices from SetUp come first, so the two added here have the numbers 3 and 4.
  EXPECT_NE(r.Err.find("output device \"" + name + "\" is ambiguous; it names:\n  3  " + name + "\n  4  " + name),
            std::string::npos)
      << r.Err;
  EXPECT_TRUE(home.ReadOutput("tonvale_cli_a").empty());
  EXPECT_TRUE(home.ReadOutput("tonvale_cli_b").empty());
}

// Long recordings go on into FILE-002.wav, FILE-003.wav, ..., the first renamed FILE-001.wav:
// every file strictly valid, their samples together the input, none lost or doubled at a join.
struct TSplit {
  const char* Name;
  std::vector<std::string> Args;
  std::vector<size_t> Sizes;  // of each file's data
};
void PrintTo(const TSplit& P, std::ostream* Os) { *Os << P.Name; }
class CliSplit : public CliTest, public ::testing::WithParamInterface<TSplit> {};

TEST_P(CliSplit, FilesHoldTheInputInTurn) {
  const TSplit& p = GetParam();
  const std::vector<uint8_t> input = PatternBytes(400000, 31);
  home.WriteInput("tonvale_cli", input);
  std::vector<std::string> args{"record", Path("long.wav"), "-d", Input(), "-r", "8000", "-b", "16", "-c", "2"};
  args.insert(args.end(), p.Args.begin(), p.Args.end());
  const TRun r = Run(args);
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::vector<uint8_t> joined;
  std::string names;
  for (size_t i = 0; i < p.Sizes.size(); ++i) {
    const std::string file = Path("long-00" + std::to_string(i + 1) + ".wav");
    names += (i == 0 ? "" : ", ") + file;
    TWave w;
    ASSERT_EQ(Load(file, w), "") << file;
    EXPECT_EQ(w.Data.size(), p.Sizes[i]) << file;
    EXPECT_EQ(w.Rate, 8000u);
    joined.insert(joined.end(), w.Data.begin(), w.Data.end());
  }
  EXPECT_EQ(FileSize(Path("long-00" + std::to_string(p.Sizes.size() + 1) + ".wav")), -1);
  EXPECT_EQ(FileSize(Path("long.wav")), -1);
  EXPECT_TRUE(IsPrefix(joined, input));
  EXPECT_EQ(r.Err.rfind("Recorded " + names + ": ", 0), 0u) << r.Err;
  EXPECT_NE(r.Err.find(", " + std::to_string(joined.size() / 4) + " samples,"), std::string::npos) << r.Err;
}

// One second at 8000 Hz in 16-bit stereo is 32000 bytes. Files of 2 s hold 64000, and 5.5 s make
// 176000, which leaves 48000 for the third. In the second case 7 s make 224000, and 100001 / 4 =
// 25000 samples fill 100000 bytes per file, which leaves 24000.
INSTANTIATE_TEST_SUITE_P(
    Limits, CliSplit,
    ::testing::Values(TSplit{"MaxFileTime", {"--max-file-time", "2", "-s", "5.5"}, {64000, 64000, 48000}},
                      // the WAV limit, lowered for the test; 100001 bytes hold 25000 whole samples
                      TSplit{"FileLimit", {"--file-limit-bytes", "100001", "-s", "7"}, {100000, 100000, 24000}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(CliTest, SignalStopsASplitRecordingWithEveryFileValid) {
  home.WriteInput("tonvale_cli", PatternBytes(16 << 20, 33));
  const std::string wav = Path("split.wav");
  TCliProcess p(home.Dir(), {"record", wav, "-d", Input(), "--file-limit-bytes", "65536"});
  WaitForData(Path("split-004.wav"), 1);
  p.Signal(SIGINT);
  const TRun r = p.Wait();
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("(stopped)"), std::string::npos) << r.Err;
  for (int i = 1; i <= 4; ++i) {
    const std::string file = Path("split-00" + std::to_string(i) + ".wav");
    TWave w;
    EXPECT_EQ(Load(file, w), "") << file;
    EXPECT_NE(r.Err.find(file), std::string::npos) << r.Err;
  }
}

// tonvale-cli at either end of a pipe, with sox at the other.
class CliPipe : public CliTest {
 protected:
  // Runs Script in the shell; its standard error goes to err.txt.
  int Shell(const std::string& Script) {
    // The braces group the script, so the redirection catches the standard error of all its
    // commands, not just of the last.
    const std::string line = "cd '" + home.Dir() + "' && { " + Script + "; } 2>err.txt";
    const int status = std::system(line.c_str());
    // For a pipeline this is the status of its last command; -1 stands for a shell that did not
    // exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Err() {
    const auto bytes = ReadFileBytes(Path("err.txt"));
    return {bytes.begin(), bytes.end()};
  }
  std::string Cli() const { return TONVALE_CLI; }
};

TEST_F(CliPipe, RecordToStandardOutputFeedsSoxByteForByte) {
  const std::vector<uint8_t> input = PatternBytes(300000, 41);
  home.WriteInput("tonvale_cli", input);
  // The pipeline returns the status of sox, so the status of the recording is saved in rc.txt from
  // inside the braces and checked separately.
  const int status = Shell("{ " + Cli() + " record - -d " + Input() +
                           " -r 8000 -b 16 -c 2 -s 2; echo $? >rc.txt; } | sox -q -t wav - -t raw out.raw");
  ASSERT_EQ(status, 0) << Err();
  EXPECT_EQ(ReadFileBytes(Path("rc.txt")), (std::vector<uint8_t>{'0', '\n'})) << Err();
  EXPECT_EQ(Err().rfind("Recorded standard output: 00:02.0, 16000 samples, 8000 Hz, 16-bit, stereo", 0), 0u) << Err();
  const std::vector<uint8_t> out = ReadFileBytes(Path("out.raw"));
  // 2 s * 8000 Hz * 4 bytes = 64000 bytes of samples, the header being taken off by sox.
  ASSERT_EQ(out.size(), 64000u);
  EXPECT_TRUE(IsPrefix(out, input));
}

TEST_F(CliPipe, AReaderThatClosesThePipeEndsTheRecordingCleanly) {
  home.WriteInput("tonvale_cli", PatternBytes(16 << 20, 43));
  // head exits after 100000 bytes, and the next write to the pipe then fails. The status is that
  // of head, so how the recording ended is judged from its messages.
  const int status = Shell(Cli() + " record - -d " + Input() + " | head -c 100000 >head.wav");
  ASSERT_EQ(status, 0) << Err();
  const std::string err = Err();
  EXPECT_NE(err.find("(the reader closed standard output)"), std::string::npos) << err;
  EXPECT_EQ(err.find("tonvale-cli:"), std::string::npos) << err;
  const std::vector<uint8_t> head = ReadFileBytes(Path("head.wav"));
  ASSERT_EQ(head.size(), 100000u);
  EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RIFF");
  const std::vector<uint8_t> input = PatternBytes(16 << 20, 43);
  // After the 44 header bytes the other 99956 must be the input from its first byte on.
  EXPECT_TRUE(std::equal(head.begin() + 44, head.end(), input.begin()));
}

// Without standard output no file the program opens may take its place and get the audio.
TEST_F(CliPipe, ClosedStandardOutputIsABadArgument) {
  // The shell's >&- starts the program with descriptor 1 closed. open returns the lowest free
  // number, so without a check a file or device could become descriptor 1.
  EXPECT_EQ(Shell(Cli() + " record - -d " + Input() + " -s 1 >&-"), 2);
  EXPECT_NE(Err().find("standard output is closed"), std::string::npos) << Err();
}

}  // namespace
}  // namespace tonvale

namespace tonvale {
namespace {

TEST_F(CliPipe, SoxIntoPlayFromStandardInputByteForByte) {
  const std::vector<uint8_t> input = PatternBytes(160000, 45);
  WriteFileBytes(Path("in.raw"), input);
  const int status = Shell("sox -q -t raw -r 8000 -e signed -b 16 -c 2 in.raw -t wav - | " + Cli() + " play - -d " +
                           Output());
  ASSERT_EQ(status, 0) << Err();
  // 160000 bytes at 32000 per second are the 5.0 s shown, both as played and as total.
  EXPECT_EQ(Err().rfind("Played standard input: 00:05.0 of 00:05.0\n", 0), 0u) << Err();
  EXPECT_EQ(home.ReadOutput("tonvale_cli"), input);
}

// What record writes to a pipe (both sizes left open) plays from a pipe and from a file.
TEST_F(CliPipe, RecordIntoPlayThroughAPipeAndAFile) {
  const std::vector<uint8_t> input = PatternBytes(100000, 47);
  home.WriteInput("tonvale_cli", input);
  ASSERT_EQ(Shell(Cli() + " record - -d " + Input() + " -r 8000 -b 16 -c 1 -s 3 >kept.wav"), 0) << Err();
  ASSERT_EQ(Shell("cat kept.wav | " + Cli() + " play - -d " + Output()), 0) << Err();
  // 3 s of 8000 Hz 16-bit mono are 48000 bytes, less than the input, so the expected sound is its
  // beginning.
  const std::vector<uint8_t> expected(input.begin(), input.begin() + 48000);
  EXPECT_EQ(home.ReadOutput("tonvale_cli"), expected);
  ASSERT_EQ(Shell(Cli() + " play kept.wav -d " + Output()), 0) << Err();
  EXPECT_EQ(home.ReadOutput("tonvale_cli"), expected);
}

// sox writes the extensible header for 24-bit samples and for more than two channels.
TEST_F(CliPipe, ExtensibleFilesShowInInfoAndPlayByteForByte) {
  struct TCase {
    const char* Bits;
    const char* Channels;
    size_t Align;
  };
  // Align is the bytes of one sample over all channels: 3 * 2 = 6, 2 * 6 = 12 and 4 * 1 = 4. With
  // 4000 times that as input, info must show 4000 samples in all three cases.
  for (const TCase c : {TCase{"24", "2", 6}, TCase{"16", "6", 12}, TCase{"32", "1", 4}}) {
    SCOPED_TRACE(std::string(c.Bits) + " bits, " + c.Channels + " channels");
    const std::vector<uint8_t> input = PatternBytes(c.Align * 4000, 49);
    WriteFileBytes(Path("in.raw"), input);
    ASSERT_EQ(Shell("sox -q -t raw -r 8000 -e signed -b " + std::string(c.Bits) + " -c " + c.Channels +
                    " in.raw -t wav ext.wav"),
              0)
        << Err();
    const TRun info = Run({"info", Path("ext.wav")});
    ASSERT_EQ(info.Status, 0) << info.Err;
    EXPECT_NE(info.Out.find(std::string(c.Bits) + "-bit"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find("extensible"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find(std::to_string(input.size()) + " bytes, 4000 samples"), std::string::npos) << info.Out;
    const TRun play = Run({"play", Path("ext.wav"), "-d", Output()});
    ASSERT_EQ(play.Status, 0) << play.Err;
    EXPECT_EQ(home.ReadOutput("tonvale_cli"), input);
  }
}

// A file as large as a WAV file can be (sparse: its data is a hole) plays from its first block,
// in the memory of a short one.
TEST_F(CliTest, PlayOfTheLargestFileStartsAtOnceInConstantMemory) {
  const std::string big = Path("big.wav");
  SaveWave(big, 48000, 16, 2, {});
  auto header = ReadFileBytes(big);
  // Rounded down to whole 4-byte samples, so that the header describes a valid file.
  const uint32_t data = static_cast<uint32_t>(MaxWaveDataSize / 4 * 4);
  // Writes both sizes in little-endian order, lowest byte first. The RIFF size is the data plus
  // 36: the 44 header bytes less the 8 of the RIFF tag and the size field itself.
  for (int i = 0; i < 4; ++i) header[40 + i] = static_cast<uint8_t>(data >> (8 * i)), header[4 + i] = static_cast<uint8_t>((data + 36) >> (8 * i));
  WriteFileBytes(big, header);
  // Extending with truncate makes a hole that reads as zeros and takes next to no disk space.
  ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(44 + uint64_t{data})), 0);
  TCliProcess p(home.Dir(), {"play", big, "-d", Output()});
  const std::string out = Path("tonvale_cli.out");
  // 4 MiB at 192000 bytes per second are about 21.8 s of sound, which the lower bound on the time
  // shown relies on.
  WaitForData(out, 4 << 20);
  p.Signal(SIGINT);
  const TRun r = p.Wait();
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("(stopped)"), std::string::npos) << r.Err;
  // What the device played, not every block it held when stopped: no more than it was given
  // (to the tenth of a second shown), and at least what it had played when the signal came.
  const double heard = ShownSeconds(r.Err, "Played " + big + ": ");
  // Both bounds allow a tenth of a second because the time shown has that precision. ShownSeconds
  // gives -1 when the line is not found, which the lower bound then rejects.
  EXPECT_LE(heard, static_cast<double>(FileSize(out)) / 192000 + 0.1) << r.Err;
  EXPECT_GE(heard, static_cast<double>(4 << 20) / 192000 - 0.1) << r.Err;
  // Twenty seconds: long enough to fill every block the player keeps, which a second does not.
  SaveWave(Path("short.wav"), 48000, 16, 2, PatternBytes(48000 * 4 * 20, 51));
  const TRun small = Run({"play", Path("short.wav"), "-d", Output()});
  ASSERT_EQ(small.Status, 0) << small.Err;
  // The 8 MiB margin covers ordinary variation between runs; reading the large file into memory as
  // a whole would exceed it many times over.
  EXPECT_LT(r.PeakKiB, small.PeakKiB + 8 * 1024) << "KiB at the peak, against a file of twenty seconds";
  std::filesystem::remove(out);
}

// A file cut short while it plays (another program truncates it): play ends with the reader's
// verdict, exit 5, having played the file's own bytes and, past the cut, nothing but zeros. (What
// was lent and not played yet when the cut was found is dropped, as a stop drops it.)
TEST_F(CliTest, AFileCutShortWhilePlayingEndsPlayWithTheReadersVerdict) {
  const std::string wav = Path("cut.wav");
  const std::vector<uint8_t> data = PatternBytes(size_t{48} << 20, 61);
  SaveWave(wav, 48000, 16, 2, data);
  TCliProcess p(home.Dir(), {"play", wav, "-d", Output()});
  const std::string out = Path("tonvale_cli.out");
  WaitForData(out, 1 << 20);
  const int64_t cut = 44 + (int64_t{3} << 20);
  ASSERT_EQ(truncate(wav.c_str(), cut), 0);
  const TRun r = p.Wait();
  // Played to the end before the cut could land: nothing to check (the machine was that fast).
  if (r.Status == 0) GTEST_SKIP() << "played to the end before the file was cut";
  EXPECT_EQ(r.Status, 5) << r.Err;
  EXPECT_NE(r.Err.find("(cut short)"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find("terminate"), std::string::npos) << r.Err;
  // The file's bytes (at least what had played when the cut came), then silence if anything.
  const std::vector<uint8_t> heard = ReadFileBytes(out);
  ASSERT_LE(heard.size(), data.size());
  const size_t same = static_cast<size_t>(std::mismatch(heard.begin(), heard.end(), data.begin()).first - heard.begin());
  EXPECT_GE(same, size_t{1} << 20);
  EXPECT_TRUE(std::all_of(heard.begin() + static_cast<std::ptrdiff_t>(same), heard.end(), [](uint8_t b) { return b == 0; }))
      << "past the file's bytes only silence";
}

// From a pipe that stays open, play goes on as the writer writes: what came so far plays without
// waiting for more, and the rest follows to the end.
TEST_F(CliTest, PlayFromAPipeKeepsUpWithItsWriter) {
  SaveWave(Path("source.wav"), 48000, 16, 2, PatternBytes(8 * 65536, 53));
  const std::vector<uint8_t> wav = ReadFileBytes(Path("source.wav"));
  const std::string fifo = Path("live.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading too, so that it opens at once and holds what is written before play comes.
  const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  // The pipe must hold the entire file, because the descriptor does not block: with a smaller
  // capacity the writes below would come up short. The call returns the capacity actually set.
  ASSERT_GE(fcntl(writer, F_SETPIPE_SZ, 1 << 20), static_cast<int>(wav.size()));
  const size_t half = 44 + 4 * 65536;
  ASSERT_EQ(write(writer, wav.data(), half), static_cast<ssize_t>(half));
  TCliProcess p(home.Dir(), {"play", fifo, "-d", Output()});
  // The device writes its file a buffer (half a second) behind what it was given.
  WaitForData(Path("tonvale_cli.out"), 2 * 65536 - 44);
  ASSERT_EQ(write(writer, wav.data() + half, wav.size() - half), static_cast<ssize_t>(wav.size() - half));
  close(writer);
  const TRun r = p.Wait();
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(home.ReadOutput("tonvale_cli"), std::vector<uint8_t>(wav.begin() + 44, wav.end()));
}

}  // namespace
}  // namespace tonvale
