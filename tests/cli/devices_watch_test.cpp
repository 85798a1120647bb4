// SPDX-License-Identifier: MIT
// tonvale-cli devices --watch and --json: the changes between two lists, as lines and as JSON,
// and the program following an ALSA configuration edited while it runs until Ctrl-C.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "alsa_home.h"
#include "cli_process.h"
#include "device_lists.h"

namespace tonvale {
namespace {

using cli::TDeviceChange;
using cli::TDeviceLists;
using testing::ReadFileBytes;
using testing::TAlsaTestHome;
using testing::TCliProcess;

TDeviceLists Lists(std::vector<std::string> In, std::vector<std::string> Out, std::string MappedOut = "") {
  TDeviceLists l;
  l.Driver = "test";
  l.Names[0] = std::move(In);
  l.Names[1] = std::move(Out);
  l.Mapped[1] = std::move(MappedOut);
  return l;
}

std::vector<std::string> Lines(const TDeviceLists& Before, const TDeviceLists& After) {
  std::vector<std::string> lines;
  for (const TDeviceChange& c : cli::DeviceChanges(Before, After)) lines.push_back(cli::ChangeText(c));
  return lines;
}

TEST(DeviceChangeLines, TellWhatWasAddedRemovedAndMappedByNameAndNumber) {
  const struct {
    const char* What;
    TDeviceLists Before, After;
    std::vector<std::string> Lines;
  } kCases[] = {
      {"nothing", Lists({"Mic"}, {"Speakers"}), Lists({"Mic"}, {"Speakers"}), {}},
      {"added", Lists({"Mic"}, {"Speakers"}), Lists({"Mic", "USB Mic"}, {"Speakers", "USB Headset"}),
       {"+ input 1 USB Mic", "+ output 1 USB Headset"}},
      {"removed before others", Lists({"Line In", "Mic", "Dock"}, {}), Lists({"Mic", "Dock"}, {}), {"- input 0 Line In"}},
      {"one of two alike", Lists({}, {"Card", "Card"}), Lists({}, {"Card"}), {"- output 1 Card"}},
      {"mapper", Lists({}, {"A", "B"}, "A"), Lists({}, {"A", "B"}, "B"), {"default output: B"}},
      {"mapper unknown", Lists({}, {"A"}, "A"), Lists({}, {}, ""), {"- output 0 A", "default output: (not known)"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(Lines(c.Before, c.After), c.Lines) << c.What;
}

TEST(DeviceChangeJson, ListsAndChangesAreOneLineOfJsonEach) {
  TDeviceLists l = Lists({"Mic \"A\"\\"}, {"Tab\there"}, "Tab\there");
  EXPECT_EQ(cli::ListJson(l),
            R"({"driver":"test","input":[{"device":-1,"name":"Mapper","now":null},{"device":0,"name":"Mic \"A\"\\"}],)"
            R"("output":[{"device":-1,"name":"Mapper","now":"Tab\u0009here"},{"device":0,"name":"Tab\u0009here"}]})");
  EXPECT_EQ(cli::ChangeJson({TDeviceChange::Added, 1, 5, "USB Headset"}),
            R"({"change":"added","direction":"output","device":5,"name":"USB Headset"})");
  EXPECT_EQ(cli::ChangeJson({TDeviceChange::Removed, 0, 3, "Line In"}),
            R"({"change":"removed","direction":"input","device":3,"name":"Line In"})");
  EXPECT_EQ(cli::ChangeJson({TDeviceChange::Default, 1, -1, ""}), R"({"change":"default","direction":"output","name":null})");
}

// The program itself on file-backed ALSA devices.
class DevicesWatch : public ::testing::TestWithParam<bool> {
 protected:
  DevicesWatch() {
    FHome.AddFilePcm("tonvale_watch", "Tonvale Watch Device");
    FHome.Install();
  }

  std::string Out() const {
    const auto bytes = ReadFileBytes(FHome.PathOf("watch.out"));
    return {bytes.begin(), bytes.end()};
  }
  bool Shows(const std::string& Text, double Seconds) {
    return testing::WaitFor([&] { return Out().find(Text) != std::string::npos; }, Seconds);
  }
  void WriteUserConfig(const std::string& Text) {
    std::ofstream(FHome.PathOf(".asoundrc"), std::ios::binary | std::ios::app) << Text;
  }

  TAlsaTestHome FHome;
};

constexpr const char* kAdded = "pcm.tonvale_plugged {\n  type null\n  hint { description \"USB Headset\" }\n}\n";

TEST_P(DevicesWatch, PrintsTheListThenEachChangeUntilCtrlC) {
  const bool json = GetParam();
  std::vector<std::string> args{"--driver", "alsa", "devices", "--watch"};
  if (json) args.push_back("--json");
  TCliProcess watch(FHome.Dir(), args, {.OutFile = FHome.PathOf("watch.out")});
  ASSERT_TRUE(Shows(json ? "\"name\":\"Tonvale Watch Device\"}]}\n" : "Tonvale Watch Device\n", 10))
      << "the list was not printed: " << Out() << watch.Err();
  const std::string listed = Out();
  std::ifstream in(FHome.PathOf(".asoundrc"), std::ios::binary);
  const std::string config((std::istreambuf_iterator<char>(in)), {});
  WriteUserConfig(kAdded);
  const std::string added = json ? R"({"change":"added","direction":"output","device":1,"name":"USB Headset"})"
                                 : "+ output 1 USB Headset\n";
  EXPECT_TRUE(Shows(added, 1)) << "no line within a second of the edit: " << Out().substr(listed.size());
  std::ofstream(FHome.PathOf(".asoundrc"), std::ios::binary | std::ios::trunc) << config;
  const std::string removed = json ? R"({"change":"removed","direction":"output","device":1,"name":"USB Headset"})"
                                   : "- output 1 USB Headset\n";
  EXPECT_TRUE(Shows(removed, 1)) << "no line within a second of the removal: " << Out().substr(listed.size());
  watch.Signal(SIGINT);
  const testing::TRun r = watch.Wait(5);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
}

INSTANTIATE_TEST_SUITE_P(Formats, DevicesWatch, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Json" : "Text"; });

TEST_F(DevicesWatch, JsonWithoutWatchIsTheListAlone) {
  TCliProcess run(FHome.Dir(), {"--driver", "alsa", "devices", "--json"}, {.OutFile = FHome.PathOf("watch.out")});
  const testing::TRun r = run.Wait(30);
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string out = Out();
  EXPECT_EQ(out.rfind(R"({"driver":"alsa","input":[{"device":-1,"name":"Mapper","now":null},)", 0), 0u) << out;
  EXPECT_NE(out.find(R"({"device":0,"name":"Tonvale Watch Device"}]})"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

}  // namespace
}  // namespace tonvale
