// SPDX-License-Identifier: MIT
// tonvale-cli records into and plays FLAC, Ogg Vorbis, Ogg Opus and MP3 on file-backed ALSA
// devices: FLAC gives back what the device delivered bit for bit, the lossy types decode to the
// right length, a killed recording decodes up to its last second, a bad choice of type or
// setting writes nothing, and what record - writes is read by flac, sox and ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "alsa_home.h"
#include "cli_process.h"

namespace tonvale {
namespace {

using testing::PatternBytes;
using testing::ReadFileBytes;
using testing::TAlsaTestHome;
using testing::TCliProcess;
using testing::TRun;
using testing::WaitFor;
using testing::WriteFileBytes;

constexpr const char* Device = "Tonvale CLI Device";

class SoundTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    home.AddFilePcm("tonvale_cli", Device);
    home.Install();
  }
  TRun Run(const std::vector<std::string>& Args) { return TCliProcess(home.Dir(), Args).Wait(); }
  std::string Path(const std::string& File) const { return home.PathOf(File); }
  // Runs Script in the test's folder, bounded in time; its standard error goes to err.txt.
  int Shell(const std::string& Script) {
    const std::string line = "cd '" + home.Dir() + "' && { timeout 60 sh -c '" + Script + "'; } 2>err.txt";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Err() {
    const auto bytes = ReadFileBytes(Path("err.txt"));
    return {bytes.begin(), bytes.end()};
  }
  // What flac decodes File to: raw little-endian signed samples. A killed recording may end in a
  // frame the kill cut short (a write is cut at a page), which flac refuses unless told to decode
  // through it (-F): the whole frames before it are what it then gives.
  std::vector<uint8_t> FlacDecoded(const std::string& File, bool Killed = false) {
    EXPECT_EQ(Shell(std::string("flac -s -d -f ") + (Killed ? "-F " : "") +
                    "--force-raw-format --endian=little --sign=signed -o decoded.raw " + File),
              0)
        << Err();
    return ReadFileBytes(Path("decoded.raw"));
  }
  // What ffmpeg decodes File to: 16-bit samples. Empty: File holds no sample, which is
  // allowed only where MayBeEmpty.
  std::vector<uint8_t> FfmpegDecoded(const std::string& File, bool MayBeEmpty = false) {
    std::filesystem::remove(Path("decoded.raw"));
    const int status = Shell("ffmpeg -nostdin -v error -y -i " + File + " -f s16le decoded.raw");
    if (status != 0 && MayBeEmpty) return {};
    EXPECT_EQ(status, 0) << Err();
    return ReadFileBytes(Path("decoded.raw"));
  }
  TAlsaTestHome home;
};

std::vector<uint8_t> Head(const std::vector<uint8_t>& Bytes, size_t Count) {
  return {Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(std::min(Count, Bytes.size()))};
}

class FlacBits : public SoundTypes, public ::testing::WithParamInterface<int> {};

TEST_P(FlacBits, RecordAndPlayAreBitForBit) {
  const size_t align = 2 * GetParam() / 8;
  const std::vector<uint8_t> input = PatternBytes(48000 * align * 3, 61);
  home.WriteInput("tonvale_cli", input);
  const TRun r = Run({"record", Path("take.flac"), "-d", Device, "-b", std::to_string(GetParam()), "-s", "2"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::vector<uint8_t> expected = Head(input, 96000 * align);
  EXPECT_EQ(FlacDecoded("take.flac"), expected);
  const TRun info = Run({"info", Path("take.flac")});
  EXPECT_NE(info.Out.find("FLAC, 48000 Hz, " + std::to_string(GetParam()) + "-bit, stereo"), std::string::npos)
      << info.Out;
  EXPECT_NE(info.Out.find("96000 samples"), std::string::npos) << info.Out;
  const TRun play = Run({"play", Path("take.flac"), "-d", Device});
  ASSERT_EQ(play.Status, 0) << play.Err;
  EXPECT_EQ(home.ReadOutput("tonvale_cli"), expected);
}

INSTANTIATE_TEST_SUITE_P(Bits, FlacBits, ::testing::Values(16, 24),
                         [](const auto& Info) { return std::to_string(Info.param) + "Bit"; });

struct TLossy {
  const char* File;
  const char* Title;
};
void PrintTo(const TLossy& L, std::ostream* Out) { *Out << L.File; }

class LossyTypes : public SoundTypes, public ::testing::WithParamInterface<TLossy> {};

TEST_P(LossyTypes, DecodeToTheLengthAndFormatRecorded) {
  home.WriteInput("tonvale_cli", PatternBytes(48000 * 4 * 3, 63));
  const std::string file = GetParam().File;
  ASSERT_EQ(Run({"record", Path(file), "-d", Device, "-s", "2"}).Status, 0);
  EXPECT_EQ(FfmpegDecoded(file).size(), 96000u * 4);
  const TRun info = Run({"info", Path(file)});
  EXPECT_NE(info.Out.find(std::string(GetParam().Title) + ", 48000 Hz, 16-bit, stereo"), std::string::npos) << info.Out;
  const TRun play = Run({"play", Path(file), "-d", Device});
  ASSERT_EQ(play.Status, 0) << play.Err;
  EXPECT_EQ(home.ReadOutput("tonvale_cli").size(), 96000u * 4);
}

INSTANTIATE_TEST_SUITE_P(Types, LossyTypes,
                         ::testing::Values(TLossy{"take.opus", "Ogg Opus"}, TLossy{"take.ogg", "Ogg Vorbis"},
                                           TLossy{"take.oga", "Ogg Vorbis"}, TLossy{"take.mp3", "MP3"}),
                         [](const auto& Info) {
                           return std::filesystem::path(Info.param.File).extension().string().substr(1);
                         });

// Each end of each scale is taken, and moves the file's size the right way.
TEST_F(SoundTypes, EveryQualityAndCompressionLevelIsTaken) {
  home.WriteInput("tonvale_cli", PatternBytes(48000 * 4 * 3, 77));
  struct TScale {
    const char* File;
    const char* Option;
    const char* Small;  // the level of the smaller file
    const char* Large;
  };
  for (const TScale& s : {TScale{"take.flac", "--compression", "8", "0"}, TScale{"take.ogg", "--quality", "0", "10"},
                          TScale{"take.opus", "--quality", "0", "10"}, TScale{"take.mp3", "--quality", "0", "10"}}) {
    SCOPED_TRACE(std::string(s.File) + " " + s.Option);
    uintmax_t size[2] = {};
    for (int i = 0; i < 2; ++i) {
      const TRun r = Run({"record", Path(s.File), "-d", Device, "-s", "2", s.Option, i == 0 ? s.Small : s.Large});
      ASSERT_EQ(r.Status, 0) << r.Err;
      size[i] = std::filesystem::file_size(Path(s.File));
    }
    EXPECT_LT(size[0], size[1]);
  }
}

// The recording is stopped, how far the device read its input noted, then killed: the file
// decodes to no less than that less a second.
struct TKillCase {
  const char* File;
  uint32_t Rate;
  uint16_t Channels;
  std::vector<int64_t> At;  // the file's sizes to kill at
  uint32_t FrameBytes() const { return 2u * Channels; }
};

class KilledRecording : public SoundTypes, public ::testing::WithParamInterface<TKillCase> {
 protected:
  // Samples the device had read when the recording into File was killed, once it had written
  // Bytes.
  int64_t RecordAndKill(const TKillCase& Case, int64_t Bytes) {
    const std::string File = Case.File;
    std::filesystem::remove(Path(File));  // the last round's file would count as written at once
    TCliProcess p(home.Dir(), {"record", Path(File), "-d", Device, "-r", std::to_string(Case.Rate), "-c",
                               std::to_string(Case.Channels)});
    EXPECT_TRUE(WaitFor(
        [&] {
          return std::filesystem::exists(Path(File)) && std::filesystem::file_size(Path(File)) >= uintmax_t(Bytes);
        },
        30))
        << "waited for " << File << " to hold " << Bytes << " bytes";
    p.Signal(SIGSTOP);
    EXPECT_TRUE(WaitFor([&] { return Stopped(p.Pid()); }, 10)) << "waited for the recorder to stop";
    const int64_t read = p.OffsetIn(Path("tonvale_cli.in"));
    p.Signal(SIGKILL);
    EXPECT_EQ(p.Wait(10).Status, 128 + SIGKILL);
    return read / Case.FrameBytes();
  }
  static bool Stopped(pid_t Pid) {
    const auto stat = ReadFileBytes("/proc/" + std::to_string(Pid) + "/stat");
    const std::string text(stat.begin(), stat.end());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
  }
};

TEST_P(KilledRecording, DecodesUpToTheLastSecondBeforeTheKill) {
  const TKillCase& c = GetParam();
  const std::vector<uint8_t> input = PatternBytes(64 << 20, 65);
  home.WriteInput("tonvale_cli", input);
  const std::string file = c.File;
  for (const int64_t at : c.At) {
    SCOPED_TRACE("killed once it held " + std::to_string(at) + " bytes");
    const int64_t read = RecordAndKill(c, at);
    ASSERT_GT(read, 0);
    const bool flac = file.ends_with(".flac");
    // Killed within its first second, an Ogg file may hold only its headers, which ffmpeg refuses.
    const std::vector<uint8_t> decoded = flac ? FlacDecoded(file, true) : FfmpegDecoded(file, read <= c.Rate);
    const int64_t frames = static_cast<int64_t>(decoded.size() / c.FrameBytes());
    EXPECT_GE(frames, read - int64_t{c.Rate}) << "of " << read << " samples read";
    EXPECT_LE(frames, read);
    if (flac) {
      EXPECT_EQ(decoded, Head(input, decoded.size()));
    }
  }
}

// At a low rate a block of the usual size holds seconds of sound.
INSTANTIATE_TEST_SUITE_P(Types, KilledRecording,
                         ::testing::Values(TKillCase{"killed.flac", 48000, 2, {1, 200000, 1500000}},
                                           TKillCase{"killed.opus", 48000, 2, {1, 200000, 1500000}},
                                           TKillCase{"killed.flac", 8000, 1, {1, 40000}}),
                         [](const auto& Info) {
                           return std::filesystem::path(Info.param.File).extension().string().substr(1) +
                                  std::to_string(Info.param.Rate);
                         });

// A kill may land between two frames or within the write of one (the kernel cuts a write at a
// page when the process is killed): the second is made sure of by cutting the file's end.
class KilledFlacRepair : public SoundTypes, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledFlacRepair, GivesTheFileItsLengthAndChecksumOnce) {
  const bool cutFrame = GetParam();
  const std::vector<uint8_t> input = PatternBytes(64 << 20, 67);
  home.WriteInput("tonvale_cli", input);
  const std::string file = Path("killed.flac");
  {
    TCliProcess p(home.Dir(), {"record", file, "-d", Device});
    ASSERT_TRUE(
        WaitFor([&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 500000; }, 30));
    p.Signal(SIGKILL);
    ASSERT_EQ(p.Wait(10).Status, 128 + SIGKILL);
  }
  if (cutFrame) std::filesystem::resize_file(file, std::filesystem::file_size(file) - 100);
  const std::vector<uint8_t> before = FlacDecoded("killed.flac", true);
  EXPECT_NE(Run({"info", file}).Out.find("not in the header"), std::string::npos);
  const TRun repair = Run({"repair", file});
  ASSERT_EQ(repair.Status, 0) << repair.Err;
  EXPECT_NE(repair.Out.find("repaired, " + std::to_string(before.size() / 4) + " samples"), std::string::npos)
      << repair.Out;
  // flac now checks the samples against the header's checksum, and finds them whole.
  ASSERT_EQ(Shell("flac -t killed.flac"), 0) << Err();
  EXPECT_EQ(Err().find("WARNING"), std::string::npos) << Err();
  EXPECT_EQ(FlacDecoded("killed.flac"), before);
  EXPECT_EQ(before, Head(input, before.size()));
  const TRun again = Run({"repair", file});
  ASSERT_EQ(again.Status, 0) << again.Err;
  EXPECT_NE(again.Out.find("valid already, left as it was"), std::string::npos) << again.Out;
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledFlacRepair, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "WithinAFrame" : "AnyMoment"; });

// A frame the disk has no room for is cut off again: the file ends with a whole one.
TEST_F(SoundTypes, AFullDiskEndsAFlacRecordingWithEveryFrameWhole) {
  const std::vector<uint8_t> input = PatternBytes(16 << 20, 75);
  home.WriteInput("tonvale_cli", input);
  const std::string file = Path("full.flac");
  TCliProcess p(home.Dir(), {"record", file, "-d", Device, "-s", "60"}, {.FileSizeLimit = 1000 * 1024});
  const TRun r = p.Wait();
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Err.find(file), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find(std::strerror(EFBIG)), std::string::npos) << r.Err;
  ASSERT_EQ(Shell("flac -s -t full.flac"), 0) << Err();
  const std::vector<uint8_t> decoded = FlacDecoded("full.flac");
  EXPECT_GT(decoded.size(), 0u);
  EXPECT_EQ(decoded, Head(input, decoded.size()));
}

// The header goes to the disk whole or not at all: a disk that fills within it leaves no file
// that begins as FLAC and cannot be read (the encoder writes the header in several pieces).
TEST_F(SoundTypes, ADiskFullWithinTheHeaderLeavesNoHalfHeader) {
  home.WriteInput("tonvale_cli", PatternBytes(48000 * 4, 76));
  for (const rlim_t limit : {1, 4, 5, 42, 60, 85}) {
    SCOPED_TRACE("room for " + std::to_string(limit) + " bytes");
    const std::string file = Path("header.flac");
    std::filesystem::remove(file);
    TCliProcess p(home.Dir(), {"record", file, "-d", Device, "-s", "1"}, {.FileSizeLimit = limit});
    EXPECT_EQ(p.Wait().Status, 1);  // its message too meets the limit
    std::error_code error;
    EXPECT_EQ(std::filesystem::exists(file) ? std::filesystem::file_size(file, error) : 0u, 0u);
  }
}

TEST_F(SoundTypes, SplitFlacFilesHoldTheInputInTurn) {
  const std::vector<uint8_t> input = PatternBytes(48000 * 4 * 6, 69);
  home.WriteInput("tonvale_cli", input);
  const TRun r = Run({"record", Path("split.flac"), "-d", Device, "-s", "5", "--max-file-time", "2"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::vector<uint8_t> joined;
  for (const char* name : {"split-001.flac", "split-002.flac", "split-003.flac"}) {
    const std::vector<uint8_t> part = FlacDecoded(name);
    EXPECT_EQ(part.size(), std::string(name) == "split-003.flac" ? 48000u * 4 : 96000u * 4) << name;
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_FALSE(std::filesystem::exists(Path("split-004.flac")));
  EXPECT_EQ(joined, Head(input, 240000 * 4));
}

TEST_F(SoundTypes, TypeChoosesWhatStandardOutputAndANameWithoutAnExtensionHold) {
  const std::vector<uint8_t> input = PatternBytes(48000 * 4 * 3, 71);
  home.WriteInput("tonvale_cli", input);
  const std::string record = std::string(TONVALE_CLI) + " record -d \"" + Device + "\" -s 1 ";
  ASSERT_EQ(Shell(record + "- --type flac 2>cli.txt | flac -s -d --force-raw-format --endian=little --sign=signed -o "
                           "piped.raw -"),
            0)
      << Err();
  EXPECT_EQ(ReadFileBytes(Path("piped.raw")), Head(input, 48000 * 4));
  ASSERT_EQ(Shell(record + "- -t opus >piped.opus"), 0) << Err();
  EXPECT_NE(Run({"info", Path("piped.opus")}).Out.find("Ogg Opus"), std::string::npos);
  ASSERT_EQ(Run({"record", Path("take"), "-d", Device, "-s", "1", "--type", "FLAC"}).Status, 0);
  EXPECT_EQ(FlacDecoded("take"), Head(input, 48000 * 4));
}

struct TBadChoice {
  const char* Name;
  std::vector<std::string> Args;
  const char* Message;
};
void PrintTo(const TBadChoice& B, std::ostream* Out) { *Out << B.Name; }

class BadChoices : public SoundTypes, public ::testing::WithParamInterface<TBadChoice> {};

// A bad choice is a bad argument, said before the device or the file is touched: an existing
// file keeps its bytes, a missing one is not made.
TEST_P(BadChoices, AreRefusedWithAClearErrorAndWriteNothing) {
  home.WriteInput("tonvale_cli", PatternBytes(48000 * 4, 73));
  for (const bool existing : {false, true}) {
    const std::string file = Path(GetParam().Args.front());
    if (existing) WriteFileBytes(file, {1, 2, 3});
    std::vector<std::string> args{"record", file, "-d", Device, "-s", "1"};
    args.insert(args.end(), GetParam().Args.begin() + 1, GetParam().Args.end());
    const TRun r = Run(args);
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_NE(r.Err.find(GetParam().Message), std::string::npos) << r.Err;
    EXPECT_EQ(std::filesystem::exists(file), existing);
    if (existing) {
      EXPECT_EQ(ReadFileBytes(file), (std::vector<uint8_t>{1, 2, 3}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, BadChoices,
    ::testing::Values(
        TBadChoice{"UnknownExtension", {"take.xyz"}, "no type has the extension \".xyz\"; the types are: wav, flac"},
        TBadChoice{"UnknownType", {"take", "--type", "aiff"}, "--type: no type \"aiff\""},
        TBadChoice{"QualityOutOfRange", {"take.opus", "--quality", "11"}, "--quality: Value 11 not in range 0 to 10"},
        TBadChoice{"QualityForFlac", {"take.flac", "--quality", "5"}, "--quality: only for ogg, opus and mp3"},
        TBadChoice{"CompressionForOpus", {"take.opus", "--compression", "5"}, "--compression: only for flac"},
        TBadChoice{"RateOpusTakesNot", {"take.opus", "-r", "44100"}, "Ogg Opus at 44100 Hz, 16-bit, stereo: Opus only supports sample rates of 8000"},
        TBadChoice{"BitsFlacTakesNot", {"take.flac", "-b", "32"}, "FLAC at 48000 Hz, 32-bit, stereo: FLAC holds 8, 16 or 24-bit samples"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct TPeer {
  const char* Name;
  const char* Reader;  // reads WAV on standard input, writes raw 16-bit samples to out.raw
};
void PrintTo(const TPeer& P, std::ostream* Out) { *Out << P.Name; }

class StreamReaders : public SoundTypes, public ::testing::WithParamInterface<TPeer> {};

// What record - writes, read by the tools people pipe it into: a recording of a length given in
// advance has it in its header, and every reader finds it all without a warning.
TEST_P(StreamReaders, RecordOfAGivenLengthIsReadWithoutAWarning) {
  const std::vector<uint8_t> input = PatternBytes(300000, 51);
  home.WriteInput("tonvale_cli", input);
  const std::string record = std::string(TONVALE_CLI) + " record - -d \"Tonvale CLI Device\" -r 8000 -b 16 -c 2 -s 2";
  ASSERT_EQ(Shell(record + " 2>cli.txt | " + GetParam().Reader), 0) << Err();
  EXPECT_EQ(Err(), "");
  const std::vector<uint8_t> out = ReadFileBytes(Path("out.raw"));
  ASSERT_EQ(out.size(), 64000u);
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
