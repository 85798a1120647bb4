// SPDX-License-Identifier: MIT
// The PipeWire driver's device list on the private server: every sink, source and monitor by
// its description, in a stable order, followed while nodes come and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "alsa_home.h"
#include "server_fixture.h"
#include "tonvale/platform/text.h"

namespace tonvale::server {
namespace {

using testing::PatternBytes;

// Compares the device lists the wave functions report with a fixed set of sinks and sources, then
// changes the server's graph and checks that both the lists and the open handles follow. A device
// number is just a position in the list, so the tests turn names into numbers with IndexOf after
// the list has changed. PwCli acts on the server from outside the driver, and NodeId finds the
// server's own id for a node, which is needed to destroy it. The second test depends on order:
// create, list, open, record, destroy, then wait for the buffers.
class PipeWireDevices : public ServerTest {
 protected:
  PipeWireDevices() { FDriverName = "pipewire"; }

  // The count is read once, before the names, so a device that arrives during the loop shows up
  // only in the next call.
  static std::vector<std::string> FullNames(uint32_t (*Count)(), std::string (*Name)(int32_t)) {
    std::vector<std::string> names;
    for (uint32_t i = 0, n = Count(); i < n; ++i) names.push_back(Name(static_cast<int32_t>(i)));
    return names;
  }
  static std::vector<std::string> Outputs() { return FullNames(waveOutGetNumDevs, waveOutGetDeviceName); }
  static std::vector<std::string> Inputs() { return FullNames(waveInGetNumDevs, waveInGetDeviceName); }
  // A missing name gives -2 because -1 is WAVE_MAPPER, a valid device number.
  static int32_t IndexOf(const std::vector<std::string>& Names, const std::string& Name) {
    auto it = std::find(Names.begin(), Names.end(), Name);
    return it == Names.end() ? -2 : static_cast<int32_t>(it - Names.begin());
  }

  // The id of the node named Name, or -1.
  int NodeId(const std::string& Name) {
    const std::string list = PwCli({"ls", "Node"});
    // Group 1 is the id and group 2 the indented "key = value" lines after it. A line without "=
    // ", such as the next entry's header, ends the group, so a name is matched to its own node.
    const std::regex entry(R"(id (\d+), type PipeWire:Interface:Node[^\n]*\n((?:\s+[^\n]*= [^\n]*\n)*))");
    // The search includes the closing quote, so "tonvale-plugged" does not match a node whose name
    // merely begins that way.
    for (std::sregex_iterator it(list.begin(), list.end(), entry), end; it != end; ++it)
      if ((*it)[2].str().find("node.name = \"" + Name + "\"") != std::string::npos) return std::stoi((*it)[1].str());
    return -1;
  }
};

// The position in this list is the expected output number; the tests use 1 for analog, 2 for
// digital and 4 for the mono feed.
const std::vector<std::string> kSinks = {
    "Tonvale test sink",
    "Tonvale Test Card HD Audio Controller Analog Stereo",
    "Tonvale Test Card HD Audio Controller Digital Stereo (IEC958)",
    "Tonvale test feed",
    "Tonvale mono feed",
};

TEST_F(PipeWireDevices, EverySinkSourceAndMonitorIsListedByItsDescriptionInTheServersOrder) {
  EXPECT_EQ(Outputs(), kSinks);
  std::vector<std::string> inputs = {"Tonvale test source", "Tonvale mono source"};
  for (const std::string& s : kSinks) inputs.push_back("Monitor of " + s);
  EXPECT_EQ(Inputs(), inputs);
  EXPECT_EQ(Outputs(), kSinks) << "listing again gives the same numbers";

  // The records: names that fit and tell the devices apart.
  std::vector<std::u16string> records;
  for (uint32_t i = 0; i < waveInGetNumDevs(); ++i) {
    WAVEINCAPSW caps{};
    ASSERT_EQ(waveInGetDevCapsW(static_cast<int32_t>(i), &caps, sizeof caps), MMSYSERR_NOERROR);
    records.emplace_back(caps.szPname);
  }
  for (uint32_t i = 0; i < waveOutGetNumDevs(); ++i) {
    WAVEOUTCAPSW caps{};
    ASSERT_EQ(waveOutGetDevCapsW(static_cast<int32_t>(i), &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.dwFormats, 0xFFFFFu) << "the server converts every standard format";
    EXPECT_EQ(caps.wChannels, i == 4 ? 1 : 2) << i;
    EXPECT_EQ(caps.dwSupport & (WAVECAPS_VOLUME | WAVECAPS_LRVOLUME), WAVECAPS_VOLUME | WAVECAPS_LRVOLUME);
    const std::u16string name(caps.szPname);
    if (kSinks[i].size() < MAXPNAMELEN) {
      EXPECT_EQ(name, Utf8ToUtf16(kSinks[i]));
    }
    records.push_back(name);
  }
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_LT(records[i].size(), size_t{MAXPNAMELEN});
    for (size_t j = 0; j < i; ++j) EXPECT_NE(records[i], records[j]) << "two devices named alike";
  }
  WAVEOUTCAPSW analog{}, digital{};
  ASSERT_EQ(waveOutGetDevCapsW(1, &analog, sizeof analog), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutGetDevCapsW(2, &digital, sizeof digital), MMSYSERR_NOERROR);
  EXPECT_NE(std::u16string(analog.szPname).find(u"Analog Stereo"), std::u16string::npos);
  EXPECT_NE(std::u16string(digital.szPname).find(u"(IEC958)"), std::u16string::npos);

  WAVEINCAPSW mono{};
  ASSERT_EQ(waveInGetDevCapsW(1, &mono, sizeof mono), MMSYSERR_NOERROR);
  EXPECT_EQ(mono.wChannels, 1);
  // The mapper: the session manager's default, which any stream reaches without a target.
  WAVEINCAPSW mapper{};
  ASSERT_EQ(waveInGetDevCapsW(WAVE_MAPPER, &mapper, sizeof mapper), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(mapper.szPname), u"Mapper");
  EXPECT_EQ(waveOutGetDeviceName(WAVE_MAPPER), "Mapper");
  EXPECT_TRUE(waveOutGetDeviceName(static_cast<int32_t>(kSinks.size())).empty());
}

TEST_F(PipeWireDevices, ANodeThatComesIsListedAndOneThatGoesEndsItsHandles) {
  const std::string name = "Tonvale plugged sink";
  // object.linger keeps the node alive after the pw-cli run that created it has ended; without it
  // the sink could vanish before it is opened.
  PwCli({"create-node", "adapter",
         "{ factory.name = support.null-audio-sink node.name = tonvale-plugged media.class = Audio/Sink "
         "node.description = \"" + name + "\" audio.position = [ FL FR ] object.linger = true }"});
  // The driver learns of the new node at its own pace, so the list is polled every 10 ms for up to
  // a second.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (IndexOf(Outputs(), name) < 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int32_t device = IndexOf(Outputs(), name);
  // Looked up once without another wait, so the monitor has to be listed by the time its sink is.
  const int32_t monitor = IndexOf(Inputs(), "Monitor of " + name);
  ASSERT_GE(device, 0) << "not listed within a second";
  ASSERT_GE(monitor, 0);
  const int id = NodeId("tonvale-plugged");
  ASSERT_GE(id, 0);

  const WAVEFORMATEX f = Pcm16(2, 48000);
  HWAVEOUT out = OpenOut(device, f);
  HWAVEIN in = OpenIn(monitor, f);
  ASSERT_NE(out, 0);
  ASSERT_NE(in, 0);
  // One second of audio, 192000 bytes. Three such buffers each way keep the last ones pending when
  // the node is destroyed soon after recording starts. The three playback headers share this
  // block, which must outlive them.
  const auto data = PatternBytes(f.nAvgBytesPerSec, 7);
  std::vector<WAVEHDR*> played, recorded;
  for (int i = 0; i < 3; ++i) {
    played.push_back(Header(out, data.data(), static_cast<uint32_t>(data.size())));
    ASSERT_EQ(waveOutWrite(out, played.back(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    recorded.push_back(InHeader(in, f.nAvgBytesPerSec));
    ASSERT_EQ(waveInAddBuffer(in, recorded.back(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
  MMTIME t{TIME_BYTES, {}};
  // Some audio must have arrived before the node is destroyed, or the check that the first buffer
  // keeps its recording would have nothing to find.
  ASSERT_TRUE(WaitUntil([&] { return waveInGetPosition(in, &t, sizeof t) == MMSYSERR_NOERROR && t.u.cb > 0; },
                        std::chrono::seconds(5)))
      << "recording the monitor never started";
  PwCli({"destroy", std::to_string(id)});
  // The last buffer of each queue stands for those before it, as buffers come back in the order
  // they were queued.
  ASSERT_TRUE(WaitUntil([&] { return Done(played.back()) && Done(recorded.back()); }, std::chrono::seconds(5)))
      << "the buffers hang after the device left";
  EXPECT_GT(Recorded(recorded[0]), 0u) << "what was recorded is kept";
  // A partly filled buffer must still end on a whole frame, here a multiple of 4 bytes.
  EXPECT_EQ(Recorded(recorded[0]) % f.nBlockAlign, 0u);
  EXPECT_EQ(Recorded(recorded.back()), 0u);
  WAVEHDR* late = Header(out, data.data(), 4096);
  EXPECT_EQ(waveOutWrite(out, late, sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutGetPosition(out, &t, sizeof t), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveInStart(in), MMSYSERR_NODRIVER);
  // MMSYSERR_NODRIVER alone does not tell why the stream ended; the native text must name the
  // removal as the cause.
  EXPECT_NE(waveOutGetNativeError(out).find("removed"), std::string::npos) << waveOutGetNativeError(out);
  EXPECT_NE(waveInGetNativeError(in).find("removed"), std::string::npos) << waveInGetNativeError(in);
  // Closing must still succeed with the device gone, so that the owner can release its handles.
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
  EXPECT_EQ(Outputs(), kSinks) << "gone from the list";
}

}  // namespace
}  // namespace tonvale::server
