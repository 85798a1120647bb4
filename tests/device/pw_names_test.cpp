// SPDX-License-Identifier: MIT
// The names the PipeWire driver gives its devices: the full one, and the record's, which must
// fit in the capability record and tell the devices of one list apart.
#ifdef TONVALE_HAVE_PIPEWIRE
#include <gtest/gtest.h>

#include "pipewire/pw_names.h"
#include "tonvale/waveform.h"

namespace tonvale::pw {
namespace {

// Checks how lists of device labels become names that fit a fixed record. The room is one unit
// less than the record's array, for the closing zero, and counts UTF-16 units while the labels are
// UTF-8. RecordNames gets a whole list at once because a name depends on its neighbours.
constexpr size_t kRoom = MAXPNAMELEN - 1;

TEST(PipeWireNames, TheFullNameIsTheDescriptionElseTheNickElseTheName) {
  EXPECT_EQ(FullNodeName({"Speakers", "HDA", "alsa_output.pci"}), "Speakers");
  EXPECT_EQ(FullNodeName({"", "HDA", "alsa_output.pci"}), "HDA");
  EXPECT_EQ(FullNodeName({"", "", "alsa_output.pci"}), "alsa_output.pci");
}

struct TNamesCase {
  const char* What;
  std::vector<TNodeLabels> Labels;
  std::vector<std::u16string> Names;
};

TEST(PipeWireNames, RecordNamesFitAndTellDevicesApart) {
  // These 35 characters fill the room of 31 by themselves, so a plain cut would give both outputs
  // of the card the same name.
  const std::string card = "Built-in Audio HD Audio Controller ";
  const TNamesCase cases[] = {
      {"short names are kept", {{"Speakers", "", ""}, {"Headset", "", ""}}, {u"Speakers", u"Headset"}},
      {"two outputs of one card: the nick (whole words of it) and the end that differs",
       {{card + "Analog Stereo", "HDA Intel PCH", ""}, {card + "Digital Stereo (IEC958)", "HDA Intel PCH", ""}},
       {u"HDA Intel PCH Analog Stereo", u"HDA Digital Stereo (IEC958)"}},
      {"without a nick: the end alone",
       {{card + "Analog Stereo", "", ""}, {card + "Digital Stereo (IEC958)", "", ""}},
       {u"Analog Stereo", u"Digital Stereo (IEC958)"}},
      {"one long name is cut", {{"A Very Long Description Of One Single USB Microphone", "", ""}},
       {u"A Very Long Description Of One"}},
      {"the same name twice is numbered", {{"USB Audio", "", ""}, {"USB Audio", "", ""}, {"USB Audio", "", ""}},
       {u"USB Audio", u"USB Audio #2", u"USB Audio #3"}},
  };
  // "Digital Stereo (IEC958)" takes 23 units and a space one more; the 7 left hold "HDA" but not
  // "HDA Intel".
  for (const TNamesCase& c : cases) {
    const std::vector<std::u16string> names = RecordNames(c.Labels, kRoom);
    EXPECT_EQ(names, c.Names) << c.What;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_LE(names[i].size(), kRoom) << c.What;
      for (size_t j = 0; j < i; ++j) EXPECT_NE(names[i], names[j]) << c.What;
    }
  }
}

TEST(PipeWireNames, ACutNeverEndsInHalfACharacter) {
  // 30 letters, then characters outside the basic plane (two units each).
  const std::string text = std::string(30, 'a') + "\xF0\x9F\x8E\xA7\xF0\x9F\x8E\xA7";
  // The next character needs units 31 and 32. Only 31 fit, so it is dropped whole rather than
  // leaving half a surrogate pair.
  const std::vector<std::u16string> names = RecordNames({{text, "", ""}}, kRoom);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], std::u16string(30, u'a'));
}

}  // namespace
}  // namespace tonvale::pw
#endif
