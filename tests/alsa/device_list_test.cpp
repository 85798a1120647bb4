// SPDX-License-Identifier: MIT
// The device-list filter on hint lists as ALSA gives them on real machines.
#include <gtest/gtest.h>

#include "alsa/alsa_device_list.h"
#include "alsa/alsa_text.h"

namespace tonvale::alsa {
namespace {

using H = TAlsaHint;

// `aplay -L` of a laptop with an Intel HDA codec and three HDMI outputs, PipeWire installed
// (its ALSA plugin also brings pulse and jack), plus the alsa-plugins aliases.
std::vector<TAlsaHint> LaptopWithPipeWire() {
  // Device 0 appears below as hw, plughw, sysdefault, front, surround, dmix and dsnoop, all with
  // this first line. The expected lists hold it once per direction, under this text alone.
  const std::string analog = "HDA Intel PCH, ALC3246 Analog";
  // The third field is the direction, and an empty one means both. So plughw device 0 is expected
  // among outputs and inputs, while device 3, marked Output, is expected among outputs only. The
  // hdmi entries number the same sockets differently: by its description hdmi DEV=1 is HDMI 1,
  // which is hw DEV=7, so listing both would show one socket twice.
  std::vector<TAlsaHint> h = {
      {"null", "Discard all samples (playback) or generate zero samples (capture)", ""},
      {"lavrate", "Rate Converter Plugin Using Libav/FFmpeg Library", ""},
      {"samplerate", "Rate Converter Plugin Using Samplerate Library", ""},
      {"speexrate", "Rate Converter Plugin Using Speex Resampler", ""},
      {"jack", "JACK Audio Connection Kit", ""},
      {"oss", "Open Sound System", ""},
      {"pipewire", "PipeWire Sound Server", ""},
      {"pulse", "PulseAudio Sound Server", ""},
      {"speex", "Plugin using Speex DSP (resample, agc, denoise, echo, dereverb)", ""},
      {"upmix", "Plugin for channel upmix (4,6,8)", ""},
      {"vdownmix", "Plugin for channel downmix (stereo) with a simple spacialization", ""},
      {"default", "Default ALSA Output (currently PipeWire Media Server)", ""},
      {"hw:CARD=PCH,DEV=0", analog + "\nDirect hardware device without any conversions", ""},
      {"hw:CARD=PCH,DEV=3", "HDA Intel PCH, HDMI 0\nDirect hardware device without any conversions", "Output"},
      {"hw:CARD=PCH,DEV=7", "HDA Intel PCH, HDMI 1\nDirect hardware device without any conversions", "Output"},
      {"hw:CARD=PCH,DEV=8", "HDA Intel PCH, HDMI 2\nDirect hardware device without any conversions", "Output"},
      {"plughw:CARD=PCH,DEV=0", analog + "\nHardware device with all software conversions", ""},
      {"plughw:CARD=PCH,DEV=3", "HDA Intel PCH, HDMI 0\nHardware device with all software conversions", "Output"},
      {"plughw:CARD=PCH,DEV=7", "HDA Intel PCH, HDMI 1\nHardware device with all software conversions", "Output"},
      {"plughw:CARD=PCH,DEV=8", "HDA Intel PCH, HDMI 2\nHardware device with all software conversions", "Output"},
      {"sysdefault:CARD=PCH", analog + "\nDefault Audio Device", ""},
      {"front:CARD=PCH,DEV=0", analog + "\nFront output / input", ""},
      {"surround21:CARD=PCH,DEV=0", analog + "\n2.1 Surround output to Front and Subwoofer speakers", "Output"},
      {"surround40:CARD=PCH,DEV=0", analog + "\n4.0 Surround output to Front and Rear speakers", "Output"},
      {"surround41:CARD=PCH,DEV=0", analog + "\n4.1 Surround output to Front, Rear and Subwoofer speakers", "Output"},
      {"surround50:CARD=PCH,DEV=0", analog + "\n5.0 Surround output to Front, Center and Rear speakers", "Output"},
      {"surround51:CARD=PCH,DEV=0", analog + "\n5.1 Surround output to Front, Center, Rear and Subwoofer speakers", "Output"},
      {"surround71:CARD=PCH,DEV=0", analog + "\n7.1 Surround output to Front, Center, Side, Rear and Woofer speakers", "Output"},
      {"hdmi:CARD=PCH,DEV=0", "HDA Intel PCH, HDMI 0\nHDMI Audio Output", "Output"},
      {"hdmi:CARD=PCH,DEV=1", "HDA Intel PCH, HDMI 1\nHDMI Audio Output", "Output"},
      {"hdmi:CARD=PCH,DEV=2", "HDA Intel PCH, HDMI 2\nHDMI Audio Output", "Output"},
      {"dmix:CARD=PCH,DEV=0", analog + "\nDirect sample mixing device", "Output"},
      {"dmix:CARD=PCH,DEV=3", "HDA Intel PCH, HDMI 0\nDirect sample mixing device", "Output"},
      {"dmix:CARD=PCH,DEV=7", "HDA Intel PCH, HDMI 1\nDirect sample mixing device", "Output"},
      {"dmix:CARD=PCH,DEV=8", "HDA Intel PCH, HDMI 2\nDirect sample mixing device", "Output"},
      {"dsnoop:CARD=PCH,DEV=0", analog + "\nDirect sample snooping device", "Input"},
      {"usbstream:CARD=PCH", "HDA Intel PCH\nUSB Stream Output", ""},
  };
  return h;
}

// The same kind of laptop on bare ALSA (no sound server) with a USB headset plugged in.
std::vector<TAlsaHint> DesktopWithUsbHeadset() {
  const std::string analog = "HDA Intel PCH, ALC892 Analog";
  // The PCM names call this card Headset, while this text describes the product. Expected entries
  // take their name from here and their card id from the PCM name.
  const std::string headset = "Jabra EVOLVE 20 MS, USB Audio";
  // No hint here names a sound server, yet the case using this list reports every server as
  // present. It still expects cards only: a running server without a hint adds no entry.
  return {
      {"null", "Discard all samples (playback) or generate zero samples (capture)", ""},
      {"default", "Default Audio Device", ""},
      {"sysdefault", "Default Audio Device", ""},
      {"hw:CARD=PCH,DEV=0", analog + "\nDirect hardware device without any conversions", ""},
      {"hw:CARD=PCH,DEV=1", "HDA Intel PCH, ALC892 Digital\nDirect hardware device without any conversions", "Output"},
      {"plughw:CARD=PCH,DEV=0", analog + "\nHardware device with all software conversions", ""},
      {"plughw:CARD=PCH,DEV=1", "HDA Intel PCH, ALC892 Digital\nHardware device with all software conversions", "Output"},
      {"hw:CARD=Headset,DEV=0", headset + "\nDirect hardware device without any conversions", ""},
      {"plughw:CARD=Headset,DEV=0", headset + "\nHardware device with all software conversions", ""},
      {"sysdefault:CARD=PCH", analog + "\nDefault Audio Device", ""},
      {"front:CARD=PCH,DEV=0", analog + "\nFront output / input", ""},
      {"surround51:CARD=PCH,DEV=0", analog + "\n5.1 Surround output to Front, Center, Rear and Subwoofer speakers", "Output"},
      {"iec958:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Digital\nIEC958 (S/PDIF) Digital Audio Output", "Output"},
      {"dmix:CARD=PCH,DEV=0", analog + "\nDirect sample mixing device", "Output"},
      {"dsnoop:CARD=PCH,DEV=0", analog + "\nDirect sample snooping device", "Input"},
      {"sysdefault:CARD=Headset", headset + "\nDefault Audio Device", ""},
      {"front:CARD=Headset,DEV=0", headset + "\nFront output / input", ""},
      {"surround40:CARD=Headset,DEV=0", headset + "\n4.0 Surround output to Front and Rear speakers", "Output"},
      {"iec958:CARD=Headset,DEV=0", headset + "\nIEC958 (S/PDIF) Digital Audio Output", "Output"},
      {"dmix:CARD=Headset,DEV=0", headset + "\nDirect sample mixing device", "Output"},
      {"dsnoop:CARD=Headset,DEV=0", headset + "\nDirect sample snooping device", "Input"},
      {"usbstream:CARD=Headset", "Jabra EVOLVE 20 MS\nUSB Stream Output", ""},
  };
}

// Extended hints switched off (defaults.namehint.extended off): cards show only as their
// sysdefault and layout PCMs. PulseAudio's plugin installed, and the user's own PCMs.
std::vector<TAlsaHint> BasicHintsWithUserPcms() {
  // With no hw or plughw hint for the card, its sysdefault entry is expected to stand for it, and
  // front and surround40 are left out. The second studio_mic must not give a second entry; its
  // empty description makes the PCM name the expected display name. The two-line text of monitor
  // checks that only the first line is shown.
  return {
      {"default", "Default ALSA Output (currently PulseAudio Sound Server)", ""},
      {"pulse", "PulseAudio Sound Server", ""},
      {"sysdefault:CARD=Generic", "HD-Audio Generic, ALC257 Analog\nDefault Audio Device", ""},
      {"front:CARD=Generic,DEV=0", "HD-Audio Generic, ALC257 Analog\nFront output / input", ""},
      {"surround40:CARD=Generic,DEV=0", "HD-Audio Generic, ALC257 Analog\n4.0 Surround output", "Output"},
      {"studio_mic", "", "Input"},
      {"monitor", "Monitor speakers\nthrough the mixer", "Output"},
      {"studio_mic", "", "Input"},
  };
}

// One machine's hints with what the filter must return for each direction.
struct TFilterCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* Machine;
  // A function rather than a list, so the hints are built when the test runs and not while the
  // static table is initialised.
  std::vector<TAlsaHint> (*Hints)();
  // PCM names the user has defined. A name in this set is not listed for that reason alone: one
  // case includes "default" here and expects no entry for it.
  std::set<std::string> UserPcms;
  TServerPresence Servers;
  // Compared as a vector, so order counts: the expected entries follow the order of the hints.
  std::vector<TAlsaDeviceEntry> Outputs;
  std::vector<TAlsaDeviceEntry> Inputs;
};
// googletest finds this through argument-dependent lookup, so it must stay in the namespace of
// TFilterCase. Without it a failing case would be printed as a dump of the object's bytes.
void PrintTo(const TFilterCase& C, std::ostream* Out) { *Out << C.Machine; }

constexpr auto kServer = TAlsaDeviceKind::Server;
constexpr auto kCard = TAlsaDeviceKind::Card;
constexpr auto kUser = TAlsaDeviceKind::User;

constexpr TServerPresence kNoServer{};
// The third flag is for JACK: the case with {true, true, false} keeps pipewire and pulse and loses
// jack.
constexpr TServerPresence kEveryServer{true, true, true};

// The laptop list runs three times with only the server flags changed. With every server present
// it gives 7 outputs and 4 inputs, without JACK 6 and 3, with none 4 and 1. The server hints have
// no direction, so each server that goes leaves both lists, while the card entries stay the same.
// The last string of an entry is the card id, empty for servers and user PCMs.
const TFilterCase kFilterCases[] = {
    {"LaptopWithEveryServerRunning",
     LaptopWithPipeWire,
     {},
     kEveryServer,
     {{kServer, "jack", "JACK Audio Connection Kit", ""},
      {kServer, "pipewire", "PipeWire Sound Server", ""},
      {kServer, "pulse", "PulseAudio Sound Server", ""},
      {kCard, "plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog", "PCH"},
      {kCard, "plughw:CARD=PCH,DEV=3", "HDA Intel PCH, HDMI 0", "PCH"},
      {kCard, "plughw:CARD=PCH,DEV=7", "HDA Intel PCH, HDMI 1", "PCH"},
      {kCard, "plughw:CARD=PCH,DEV=8", "HDA Intel PCH, HDMI 2", "PCH"}},
     {{kServer, "jack", "JACK Audio Connection Kit", ""},
      {kServer, "pipewire", "PipeWire Sound Server", ""},
      {kServer, "pulse", "PulseAudio Sound Server", ""},
      {kCard, "plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog", "PCH"}}},
    // The plugins define all three servers; only PipeWire (and its PulseAudio service) runs.
    {"LaptopWithPipeWireRunning",
     LaptopWithPipeWire,
     {},
     {true, true, false},
     {{kServer, "pipewire", "PipeWire Sound Server", ""},
      {kServer, "pulse", "PulseAudio Sound Server", ""},
      {kCard, "plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog", "PCH"},
      {kCard, "plughw:CARD=PCH,DEV=3", "HDA Intel PCH, HDMI 0", "PCH"},
      {kCard, "plughw:CARD=PCH,DEV=7", "HDA Intel PCH, HDMI 1", "PCH"},
      {kCard, "plughw:CARD=PCH,DEV=8", "HDA Intel PCH, HDMI 2", "PCH"}},
     {{kServer, "pipewire", "PipeWire Sound Server", ""},
      {kServer, "pulse", "PulseAudio Sound Server", ""},
      {kCard, "plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog", "PCH"}}},
    {"LaptopWithNoServerRunning",
     LaptopWithPipeWire,
     {},
     kNoServer,
     {{kCard, "plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog", "PCH"},
      {kCard, "plughw:CARD=PCH,DEV=3", "HDA Intel PCH, HDMI 0", "PCH"},
      {kCard, "plughw:CARD=PCH,DEV=7", "HDA Intel PCH, HDMI 1", "PCH"},
      {kCard, "plughw:CARD=PCH,DEV=8", "HDA Intel PCH, HDMI 2", "PCH"}},
     {{kCard, "plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog", "PCH"}}},
    {"DesktopWithUsbHeadset",
     DesktopWithUsbHeadset,
     {},
     kEveryServer,
     {{kCard, "plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog", "PCH"},
      {kCard, "plughw:CARD=PCH,DEV=1", "HDA Intel PCH, ALC892 Digital", "PCH"},
      {kCard, "plughw:CARD=Headset,DEV=0", "Jabra EVOLVE 20 MS, USB Audio", "Headset"}},
     {{kCard, "plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog", "PCH"},
      {kCard, "plughw:CARD=Headset,DEV=0", "Jabra EVOLVE 20 MS, USB Audio", "Headset"}}},
    {"BasicHintsWithUserPcms",
     BasicHintsWithUserPcms,
     {"studio_mic", "monitor", "default"},
     kEveryServer,
     {{kServer, "pulse", "PulseAudio Sound Server", ""},
      {kCard, "sysdefault:CARD=Generic", "HD-Audio Generic, ALC257 Analog", "Generic"},
      {kUser, "monitor", "Monitor speakers", ""}},
     {{kServer, "pulse", "PulseAudio Sound Server", ""},
      {kCard, "sysdefault:CARD=Generic", "HD-Audio Generic, ALC257 Analog", "Generic"},
      {kUser, "studio_mic", "studio_mic", ""}}},
};

class DeviceListFilter : public ::testing::TestWithParam<TFilterCase> {};

// Leaves out kind and card id, so two lists that differ only in those look the same in this text.
std::string Show(const std::vector<TAlsaDeviceEntry>& List) {
  std::string s;
  for (const auto& e : List) s += "  " + e.Pcm + " = \"" + e.Name + "\"\n";
  return s;
}

TEST_P(DeviceListFilter, ListsEachDeviceOnceWithAReadableName) {
  const TFilterCase& c = GetParam();
  // Built once, so both directions are filtered from the same hints.
  const auto hints = c.Hints();
  auto outputs = FilterAlsaHints(hints, c.UserPcms, TWaveDirection::Output, c.Servers);
  auto inputs = FilterAlsaHints(hints, c.UserPcms, TWaveDirection::Input, c.Servers);
  // EXPECT rather than ASSERT: a wrong output list does not hide the result for inputs.
  EXPECT_EQ(outputs, c.Outputs) << Show(outputs);
  EXPECT_EQ(inputs, c.Inputs) << Show(inputs);
}

// The last argument names each case after its machine, as in
// Machines/DeviceListFilter.ListsEachDeviceOnceWithAReadableName/DesktopWithUsbHeadset; otherwise
// the cases would be numbered, and their names would shift when one is inserted.
INSTANTIATE_TEST_SUITE_P(Machines, DeviceListFilter, ::testing::ValuesIn(kFilterCases),
                         [](const auto& Info) { return std::string(Info.param.Machine); });

TEST(DeviceListFilterRules, TheMapperAndAliasesNeverAppearEvenWhenTheUserDefinesDefault) {
  // None of these names carries a card, and the empty directions mean that direction cannot be
  // what keeps them out.
  std::vector<TAlsaHint> hints = {{"default", "", ""}, {"sysdefault", "", ""}, {"null", "", ""},
                                  {"dmix", "", ""}, {"lavrate", "", ""}};
  // Naming "default" as a user PCM is the hard part of this check: that set is what lets
  // studio_mic and monitor into the list elsewhere.
  EXPECT_TRUE(FilterAlsaHints(hints, {"default"}, TWaveDirection::Output, kEveryServer).empty());
  // With no hints at all the result is empty, even with every server present.
  EXPECT_TRUE(FilterAlsaHints({}, {}, TWaveDirection::Input, kEveryServer).empty());
}

TEST(DeviceListFilterRules, HwAndPlughwOfOnePairAreOneDeviceWhicheverComesFirst) {
  // Device 2 comes as plughw first and hw second, the reverse of the machine lists above, and must
  // still give one entry. Device 0 has an hw hint only.
  std::vector<TAlsaHint> hints = {{"plughw:CARD=X,DEV=2", "Card X, Line\nconversions", ""},
                                  {"hw:CARD=X,DEV=2", "Card X, Line\nraw", ""},
                                  {"hw:CARD=X,DEV=0", "Card X, Main\nraw", ""}};
  auto list = FilterAlsaHints(hints, {}, TWaveDirection::Output, kNoServer);
  // ASSERT stops the test here on a wrong size, since the lines below index the list and would
  // read past its end.
  ASSERT_EQ(list.size(), 2u) << Show(list);
  // Device 2 stays ahead of device 0: entries keep the order of the hints and are not sorted by
  // number.
  EXPECT_EQ(list[0].Pcm, "plughw:CARD=X,DEV=2");
  // Expected as plughw although the only hint was hw: the converting form is listed even when no
  // hint spells it out.
  EXPECT_EQ(list[1].Pcm, "plughw:CARD=X,DEV=0");
}

struct TNameCase {
  const char* Text;
  // Counted in UTF-16 units, not bytes or characters. All of them may hold text: the second case
  // below fills exactly 32, with no place kept for a terminator.
  size_t Max;
  std::u16string Expected;
};

TEST(DeviceNames, AreCutAtACodePointWithinTheRecordWidth) {
  // In the first headphone case 31 units come before the symbol, so its pair would end at 33 and
  // the result stays at 31. In the second, 30 units and the pair make exactly 32, and it is kept.
  // The last case breaks off a three-byte sequence after two bytes: the lead byte and the stray
  // continuation byte each become a replacement, hence two of them.
  const TNameCase cases[] = {
      {"HDA Intel PCH, HDMI 0", 32, u"HDA Intel PCH, HDMI 0"},
      {"Logitech USB Headset H540, USB Audio", 32, u"Logitech USB Headset H540, USB A"},
      {"Äänikortti, analoginen", 32, u"Äänikortti, analoginen"},
      // U+1F3A7 takes two units: it does not fit in the last one and is dropped whole.
      {"123456789012345678901234567890x\xF0\x9F\x8E\xA7", 32, u"123456789012345678901234567890x"},
      {"12345678901234567890123456789x\xF0\x9F\x8E\xA7", 32, u"12345678901234567890123456789x\U0001F3A7"},
      {"bad \xFF byte", 32, u"bad \uFFFD byte"},
      {"cut \xE2\x82", 32, u"cut \uFFFD\uFFFD"},
  };
  // The source text is added to the message to tell which case failed, as the loop goes on after a
  // failure.
  for (const TNameCase& c : cases) EXPECT_EQ(Utf8ToUtf16Truncated(c.Text, c.Max), c.Expected) << c.Text;
}

TEST(DeviceNames, TheFirstLineOfADescriptionIsTheName) {
  EXPECT_EQ(FirstLine("HDA Intel PCH, HDMI 0\nHDMI Audio Output"), "HDA Intel PCH, HDMI 0");
  // Blanks at both ends go as well, not just the later lines.
  EXPECT_EQ(FirstLine("  padded  "), "padded");
  // Empty text stays empty here; the PCM name that replaces it in the studio_mic case is not this
  // function's doing.
  EXPECT_EQ(FirstLine(""), "");
}

}  // namespace
}  // namespace tonvale::alsa
