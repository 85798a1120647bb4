// SPDX-License-Identifier: MIT
// What tonvale-cli writes and names: device names in the lists and on the command line (in this
// process, on the virtual driver's scripted lists), output that cannot be written, and the files
// of a recording that goes on into more than one (the program itself, on file-backed ALSA).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "alsa_home.h"
#include "case_fold.h"
#include "cli.h"
#include "cli_process.h"
#include "tonvale/audio.h"
#include "virtual_scope.h"

extern char** environ;

namespace tonvale {
namespace {

using testing::PatternBytes;
using testing::ReadFileBytes;
using testing::TAlsaTestHome;
using testing::TCliProcess;
using testing::TRun;
using testing::WriteFileBytes;

// What Body prints on standard output.
std::string Printed(const std::function<void()>& Body) {
  std::fflush(stdout);
  char name[] = "/tmp/tonvale-printed-XXXXXX";
  const int file = mkstemp(name);
  EXPECT_GE(file, 0);
  unlink(name);
  const int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  try {
    Body();
  } catch (...) {
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO), close(saved), close(file);
    throw;
  }
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO), close(saved);
  std::string text;
  char buffer[4096];
  for (ssize_t n, at = 0; (n = pread(file, buffer, sizeof buffer, at)) > 0; at += n) text.append(buffer, static_cast<size_t>(n));
  close(file);
  return text;
}

// Folding is Unicode's simple case folding: one letter for one, the same in every locale.
TEST(CliDeviceNames, CaseFoldingIsUnicodesSimpleOne) {
  struct TCase {
    const char* A;
    const char* B;
    bool Same;
  };
  for (const TCase c : {TCase{"ÀÉÎÕÜÇÑØÞ", "àéîõüçñøþ", true}, TCase{"ΣΟΦΌΣ", "σοφός", true},  // final sigma too
                        TCase{"µ", "μ", true},            // the micro sign is mu
                        TCase{"\u212A\u2126", "kω", true},  // the kelvin and ohm signs
                        TCase{"ẞ", "ß", true}, TCase{"ЁЖЇЎ", "ёжїў", true},
                        TCase{"\U00010400", "\U00010428", true},  // beyond 16 bits: Deseret
                        TCase{"ß", "ss", false}, TCase{"İ", "i", false}, TCase{"ı", "i", false},
                        TCase{"\xFF", "\uFFFD", true}}) {
    SCOPED_TRACE(std::string(c.A) + " " + c.B);
    EXPECT_EQ(cli::CaseFolded(c.A) == cli::CaseFolded(c.B), c.Same);
  }
}

// The input device Name chooses, or -9 when it chooses none (the error's text in Error).
int32_t Chosen(const std::string& Name, std::string* Error = nullptr) {
  TFRecorder recorder;
  try {
    return cli::ChooseDevice(recorder, Name, "input");
  } catch (const cli::TCliError& e) {
    if (Error != nullptr) *Error = e.what();
    return -9;
  }
}

// A part of a name ignores case in every script, not only in ASCII, whatever the locale.
TEST(CliDeviceNames, APartIgnoresCaseBeyondAscii) {
  TVirtualScope scope;
  for (const char* name : {"ÄUSSERE Lautsprecher", "Écouteurs USB", "ΉΧΟΣ Ψηφιακός", "Микрофон СТУДИЯ",
                           "ŁÓDŹ Mixer", "GROẞE Box", "Ǆemal Ǉubav", "Plain Line In"})
    scope->AddInput({.Name = name});
  struct TCase {
    const char* Part;
    int32_t Device;
  };
  for (const TCase c : {TCase{"äussere", 0}, TCase{"ÄUSSERE LAUTSPRECHER", 0}, TCase{"écouteurs", 1},
                        TCase{"ÉCOUTEURS usb", 1}, TCase{"ήχος", 2}, TCase{"ΨΗΦΙΑΚΌΣ", 2}, TCase{"студия", 3},
                        TCase{"МИКРОФОН", 3}, TCase{"łódź", 4}, TCase{"große", 5}, TCase{"ǆemal ǉ", 6},
                        TCase{"ǅEMAL", 6}, TCase{"line in", 7}, TCase{"strasse", -9}, TCase{"ecouteurs", -9}}) {
    SCOPED_TRACE(c.Part);
    EXPECT_EQ(Chosen(c.Part), c.Device);
  }
}

// A name that holds a line break or a tab is listed on one line, its controls as blanks, and is
// chosen by what the list shows as well as by itself; the devices after it are listed as ever.
TEST(CliDeviceNames, ControlCharactersAreListedAsBlanksAndChooseTheirDevice) {
  TVirtualScope scope;
  scope->AddInput({.Name = "Front\nSpeakers"});
  scope->AddInput({.Name = "Line\tIn"});
  scope->AddInput({.Name = "USB Mic\u0085"});  // a C1 control: NEXT LINE
  scope->AddOutput({.Name = "Rear\r\nOut"});
  EXPECT_EQ(Printed([] { cli::Devices(); }),
            "Driver: virtual\nInput devices:\n   -1  Mapper  (now: Front Speakers)\n    0  Front Speakers\n    1  Line In\n"
            "    2  USB Mic \nOutput devices:\n   -1  Mapper  (now: Rear  Out)\n    0  Rear  Out\n");
  const std::string caps = Printed([] { cli::Caps(cli::TDirection::Input, "0"); });
  EXPECT_EQ(caps.rfind("Input device: Front Speakers\n", 0), 0u) << caps;
  for (const char* name : {"Front Speakers", "Front\nSpeakers", "front speakers", "FRONT"}) EXPECT_EQ(Chosen(name), 0) << name;
  EXPECT_EQ(Chosen("Line In"), 1);
  EXPECT_EQ(Chosen("USB Mic "), 2);
  std::string error;
  EXPECT_EQ(Chosen("Headset", &error), -9);
  EXPECT_NE(error.find("\n  0  Front Speakers\n  1  Line In\n  2  USB Mic "), std::string::npos) << error;
}

// Devices whose records hold the same first 32 characters are told apart by their full names, in
// the player's family and the recorder's alike; the lists show the full names, the Mapper first.
TEST(CliDeviceNames, AFullNameChoosesItsDeviceWhereTheRecordsAreTheSame) {
  TVirtualScope scope;
  const std::string mic = "Built-in Audio Analog Stereo Microphone", out = "Built-in Audio Analog Stereo Output Port";
  for (const char* side : {" (front)", " (rear)"}) {
    scope->AddInput({.Name = mic + side});
    scope->AddOutput({.Name = out + side});
  }
  EXPECT_EQ(Printed([] { cli::Devices(); }),
            "Driver: virtual\nInput devices:\n   -1  Mapper  (now: " + mic + " (front))\n    0  " + mic +
                " (front)\n    1  " + mic + " (rear)\nOutput devices:\n   -1  Mapper  (now: " + out +
                " (front))\n    0  " + out + " (front)\n    1  " + out + " (rear)\n");
  TFRecorder recorder;
  TFPlayer player;
  for (const auto& [component, name] : {std::pair<TFWaveComponent*, std::string>{&recorder, mic}, {&player, out}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(cli::ChooseDevice(*component, name + " (front)", "a"), 0);
    EXPECT_EQ(cli::ChooseDevice(*component, name + " (rear)", "a"), 1);
    EXPECT_EQ(cli::ChooseDevice(*component, "Mapper", "a"), -1);
    try {
      cli::ChooseDevice(*component, name.substr(0, MAXPNAMELEN), "a");
      ADD_FAILURE() << "the records' name chose one";
    } catch (const cli::TCliError& e) {
      EXPECT_NE(std::string(e.what()).find("ambiguous; it names:\n  0  " + name + " (front)\n  1  " + name + " (rear)"),
                std::string::npos)
          << e.what();
    }
  }
}

// ---- The program itself ----------------------------------------------------------------

// Runs tonvale-cli with standard output into Out (a file or a device such as /dev/full).
TRun RunCli(const std::string& Dir, const std::vector<std::string>& Args, const std::string& Out) {
  return TCliProcess(Dir, Args, {.OutFile = Out}).Wait();
}

class ToolOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.AddFilePcm("tonvale_split", "Tonvale Split Device");
    home.Install();
  }
  TRun Run(const std::vector<std::string>& Args) { return RunCli(home.Dir(), Args, Path("stdout")); }
  // A recording of Seconds at 8000 Hz, 16-bit stereo (32000 bytes a second) from the test's device.
  TRun Record(const std::string& File, const std::vector<std::string>& More) {
    std::vector<std::string> args{"record", File, "-d", "Tonvale Split Device", "-r", "8000", "-b", "16", "-c", "2"};
    args.insert(args.end(), More.begin(), More.end());
    return Run(args);
  }
  std::string Path(const std::string& File) const { return home.PathOf(File); }
  // The names in the test's folder that begin with Prefix and end in ".wav", in the shell's order.
  std::vector<std::string> Wavs(const std::string& Prefix, const std::string& Folder = "") const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Path(Folder))) {
      const std::string name = e.path().filename().string();
      if (name.rfind(Prefix, 0) == 0 && name.size() >= 4 && name.compare(name.size() - 4, 4, ".wav") == 0)
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  TAlsaTestHome home;
};

// Every command's printed output is checked: where it cannot be written the command fails and
// says so, instead of exiting 0 with the output lost.
TEST_F(ToolOutputTest, OutputThatCannotBeWrittenFailsTheCommand) {
  SaveWave(Path("ok.wav"), 8000, 16, 2, PatternBytes(400, 3));
  const std::vector<std::vector<std::string>> commands = {
      {"--driver", "virtual", "devices"},
      {"--driver", "virtual", "caps", "0"},
      {"info", Path("ok.wav")},
      {"repair", Path("ok.wav")},
      {"--help"},
      {"--version"},
      {"record", "--help"},
      {"--driver", "virtual", "record", "-", "-r", "8000", "-s", "0.1"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.back());
    const TRun written = Run(args);
    EXPECT_EQ(written.Status, 0) << written.Err;
    EXPECT_NE(written.Out, "");
    const TRun lost = RunCli(home.Dir(), args, "/dev/full");
    EXPECT_EQ(lost.Status, 1) << lost.Err;
    EXPECT_NE(lost.Err.find("tonvale-cli: cannot write to standard output"), std::string::npos) << lost.Err;
  }
}

// Split files sort in the recording's order: the first becomes NAME-001.wav once the second
// begins, so that what the shell lists, sox joins into the input.
TEST_F(ToolOutputTest, SplitFilesSortInTheRecordingsOrder) {
  const std::vector<uint8_t> input = PatternBytes(400000, 71);
  home.WriteInput("tonvale_split", input);
  const TRun r = Record(Path("take.wav"), {"--max-file-time", "2", "-s", "5.5"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Wavs("take"), (std::vector<std::string>{"take-001.wav", "take-002.wav", "take-003.wav"}));
  EXPECT_EQ(r.Err.rfind("Recorded " + Path("take-001.wav") + ", " + Path("take-002.wav") + ", " +
                            Path("take-003.wav") + ": 00:05.5, 44000 samples",
                        0),
            0u)
      << r.Err;
  ASSERT_EQ(std::system(("cd '" + home.Dir() + "' && sox take*.wav -t raw joined.raw").c_str()), 0);
  const std::vector<uint8_t> joined = ReadFileBytes(Path("joined.raw"));
  EXPECT_EQ(joined.size(), 176000u);
  EXPECT_TRUE(joined == std::vector<uint8_t>(input.begin(), input.begin() + 176000)) << "joined out of order";

  // One that never needs a second file keeps its name.
  const TRun one = Record(Path("one.wav"), {"--max-file-time", "2", "-s", "1"});
  ASSERT_EQ(one.Status, 0) << one.Err;
  EXPECT_EQ(Wavs("one"), std::vector<std::string>{"one.wav"});
}

// The names a split takes replace no file: a recording that could need a taken one does not
// start, and leaves every file as it was.
TEST_F(ToolOutputTest, SplitNamesThatAreTakenAreNeverReplaced) {
  home.WriteInput("tonvale_split", PatternBytes(400000, 73));
  for (const char* taken : {"take-001.wav", "take-002.wav"}) {
    SCOPED_TRACE(taken);
    WriteFileBytes(Path("take.wav"), {1, 2, 3});
    WriteFileBytes(Path(taken), {4, 5, 6});
    const TRun r = Record(Path("take.wav"), {"--max-file-time", "1", "-s", "3"});
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_NE(r.Err.find(Path(taken) + " exists"), std::string::npos) << r.Err;
    EXPECT_TRUE(ReadFileBytes(Path("take.wav")) == (std::vector<uint8_t>{1, 2, 3})) << "take.wav replaced";
    EXPECT_TRUE(ReadFileBytes(Path(taken)) == (std::vector<uint8_t>{4, 5, 6})) << taken << " replaced";
    EXPECT_EQ(Wavs("take").size(), 2u);
    std::filesystem::remove(Path(taken));
  }
  // Without a length limit of its own a recording needs no second name to start.
  WriteFileBytes(Path("take-001.wav"), {4, 5, 6});
  const TRun r = Record(Path("take.wav"), {"-s", "0.5"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(ReadFileBytes(Path("take-001.wav")) == (std::vector<uint8_t>{4, 5, 6})) << "take-001.wav replaced";
}

// A disk that fills exactly as the second file begins (a tmpfs that the first file fills to its
// last page, or to one page before it) leaves no file that holds nothing: the recording ends
// there with every sample in the first, under its new name.
TEST_F(ToolOutputTest, ADiskFullAtASplitLeavesNoEmptyFile) {
  const std::vector<uint8_t> input = PatternBytes(400000, 75);
  home.WriteInput("tonvale_split", input);
  struct TCase {
    const char* Name;
    size_t Disk, Limit;  // bytes of the tmpfs, of data a file holds
  };
  // Blocks of 65536 bytes come in: the first file's last one is cut at 65492 (the next file
  // cannot take its header) or ends at a block's end (the next takes its header, not a sample).
  for (const TCase c : {TCase{"no header", 16 * 4096, 65492}, TCase{"no sample", 34 * 4096, 131072}}) {
    SCOPED_TRACE(c.Name);
    const std::string disk = Path(std::string("disk ") + c.Name);
    std::filesystem::create_directory(disk);
    // The tmpfs lives in a mount namespace of a child's own and goes with it: the child records,
    // then leaves what the disk holds where the test reads it (names and sizes, the first file).
    constexpr int kNoMount = 77;
    const pid_t child = fork();
    if (child == 0) {
      if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", disk.c_str(), "tmpfs", 0, ("size=" + std::to_string(c.Disk)).c_str()) != 0)
        _exit(kNoMount);
      const TRun r = Record(disk + "/take.wav", {"--file-limit-bytes", std::to_string(c.Limit), "-s", "5"});
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(disk))
        names.push_back(e.path().filename().string() + " " + std::to_string(std::filesystem::file_size(e.path())) + "\n");
      std::sort(names.begin(), names.end());
      std::string listing;
      for (const std::string& n : names) listing += n;
      WriteFileBytes(Path("listing"), std::vector<uint8_t>(listing.begin(), listing.end()));
      WriteFileBytes(Path("stderr"), std::vector<uint8_t>(r.Err.begin(), r.Err.end()));
      std::error_code ignored;
      std::filesystem::copy_file(disk + "/take-001.wav", Path("first.wav"),
                                 std::filesystem::copy_options::overwrite_existing, ignored);
      _exit(r.Status);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoMount) GTEST_SKIP() << "no tmpfs can be mounted here (needs CAP_SYS_ADMIN)";
    const auto bytes = ReadFileBytes(Path("stderr")), listed = ReadFileBytes(Path("listing"));
    const std::string err(bytes.begin(), bytes.end()), listing(listed.begin(), listed.end());
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_EQ(listing, "take-001.wav " + std::to_string(44 + c.Limit) + "\n");
    EXPECT_NE(err.find(disk + "/take-002.wav\". " + std::strerror(ENOSPC)), std::string::npos) << err;
    EXPECT_NE(err.find("; " + disk + "/take-001.wav holds the first " + std::to_string(c.Limit / 4) + " samples"),
              std::string::npos)
        << err;
    uint32_t rate = 0;
    uint16_t bits = 0, channels = 0;
    std::vector<uint8_t> data;
    LoadWave(Path("first.wav"), rate, bits, channels, data);
    EXPECT_EQ(data.size(), c.Limit);
    EXPECT_TRUE(data == std::vector<uint8_t>(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(c.Limit)))
        << "the first file is not the input";
  }
}

// What stood under the name and is no file of the recording's own (a link to a device that
// takes no byte) is never removed, though the recording fails there.
TEST_F(ToolOutputTest, ANameThatIsNoFileOfTheRecordingsStays) {
  home.WriteInput("tonvale_split", PatternBytes(40000, 77));
  std::filesystem::create_symlink("/dev/full", Path("full.wav"));
  const TRun r = Record(Path("full.wav"), {"-s", "0.5"});
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Err.find(std::strerror(ENOSPC)), std::string::npos) << r.Err;
  EXPECT_TRUE(std::filesystem::is_symlink(Path("full.wav")));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

}  // namespace
}  // namespace tonvale
