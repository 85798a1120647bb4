// SPDX-License-Identifier: MIT
// tonvale-cli on the private server through the PipeWire driver: the list shows each device by
// its full description, a device is found by a part of it that the capability record's shorter
// name may not hold, a device that goes away ends the command instead of leaving it waiting, and
// a play stopped or cut short by its device going away says what the device played.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.h"
#include "tonvale/audio.h"

namespace tonvale::server {
namespace {

class PipeWireCli : public ServerTest {
 protected:
  struct TResult {
    int Status;
    std::string Output;  // standard output and error
  };
  TResult Cli(const std::vector<std::string>& Args) {
    std::vector<std::string> argv{TONVALE_CLI, "--driver", "pipewire"};
    argv.insert(argv.end(), Args.begin(), Args.end());
    TChild child(argv, FCurrent->PathOf("cli-" + std::to_string(++FRuns) + ".log"));
    const int status = child.Wait(20000);
    return {status, child.LogText()};
  }
  // Starts tonvale-cli with Args (its output in the log Cli names).
  TChild Start(const std::vector<std::string>& Args, const std::string& Log) {
    std::vector<std::string> argv{TONVALE_CLI, "--driver", "pipewire"};
    argv.insert(argv.end(), Args.begin(), Args.end());
    return TChild(argv, FCurrent->PathOf(Log));
  }
  // A null sink of the test's own (it stays after pw-cli ends); its node id, or -1.
  int CreateSink(const std::string& Name, const std::string& Description) {
    PwCli({"create-node", "adapter",
           "{ factory.name = support.null-audio-sink node.name = " + Name +
               " media.class = Audio/Sink node.description = \"" + Description +
               "\" audio.position = [ FL FR ] object.linger = true }"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      const std::string list = PwCli({"ls", "Node"});
      const std::regex entry(R"(id (\d+), type PipeWire:Interface:Node[^\n]*\n((?:\s+[^\n]*= [^\n]*\n)*))");
      for (std::sregex_iterator it(list.begin(), list.end(), entry), end; it != end; ++it)
        if ((*it)[2].str().find("node.name = \"" + Name + "\"") != std::string::npos) return std::stoi((*it)[1].str());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  int FRuns = 0;
};

int64_t SizeOf(const std::string& Path) {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0 ? st.st_size : -1;
}

constexpr const char* kAnalog = "Tonvale Test Card HD Audio Controller Analog Stereo";
constexpr const char* kDigital = "Tonvale Test Card HD Audio Controller Digital Stereo (IEC958)";

TEST_F(PipeWireCli, DevicesShowFullNamesAndANameMatchesAPartOfOne) {
  const TResult list = Cli({"devices"});
  ASSERT_EQ(list.Status, 0) << list.Output;
  EXPECT_EQ(list.Output.rfind("Driver: pipewire\nInput devices:\n", 0), 0u) << list.Output;
  EXPECT_NE(list.Output.find(std::string("  ") + kDigital + "\n"), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find(std::string("  Monitor of ") + kDigital + "\n"), std::string::npos) << list.Output;

  const TResult one = Cli({"caps", "--output", "controller digital"});
  EXPECT_EQ(one.Status, 0) << one.Output;
  EXPECT_NE(one.Output.find("Output device: "), std::string::npos) << one.Output;

  const TResult two = Cli({"caps", "--output", "HD Audio Controller"});
  EXPECT_EQ(two.Status, 3) << two.Output;
  EXPECT_NE(two.Output.find("output device \"HD Audio Controller\" is ambiguous; it names:\n  1  " +
                            std::string(kAnalog) + "\n  2  " + kDigital),
            std::string::npos)
      << two.Output;

  const TResult exact = Cli({"caps", "--output", kAnalog});
  EXPECT_EQ(exact.Status, 0) << exact.Output;
}

// The main loop sleeps until a buffer comes back; a device that goes away must still end the
// command (exit 1, what was recorded kept), not leave it waiting.
TEST_F(PipeWireCli, ADeviceThatGoesAwayEndsRecordingAndPlayback) {
  const int sink = CreateSink("tonvale-cli-gone", "Tonvale CLI gone sink");
  ASSERT_GE(sink, 0);
  const std::string wav = FCurrent->PathOf("gone.wav");
  TChild recording = Start({"record", wav, "-d", "Monitor of Tonvale CLI gone sink", "-r", "48000"}, "gone-rec.log");
  SaveWave(FCurrent->PathOf("long.wav"), 48000, 16, 2, std::vector<uint8_t>(48000 * 4 * 30));
  TChild playback = Start({"play", FCurrent->PathOf("long.wav"), "-d", "CLI gone sink"}, "gone-play.log");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (SizeOf(wav) < 44 + 65536 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(SizeOf(wav), 44 + 65536) << recording.LogText();
  PwCli({"destroy", std::to_string(sink)});
  EXPECT_EQ(recording.Wait(20000), 1) << recording.LogText();
  EXPECT_NE(recording.LogText().find("recording ended early"), std::string::npos) << recording.LogText();
  EXPECT_EQ(playback.Wait(20000), 1) << playback.LogText();
  EXPECT_NE(playback.LogText().find("playback failed"), std::string::npos) << playback.LogText();
  uint32_t rate = 0;
  uint16_t bits = 0, channels = 0;
  std::vector<uint8_t> data;
  LoadWave(wav, rate, bits, channels, data);
  EXPECT_GE(data.size(), 65536u);
}

// Seconds of 16-bit stereo at 48 kHz in the data of the WAV file Path that are not silence.
double HeardSeconds(const std::string& Path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(Path.c_str(), "rb")) {
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  size_t sounding = 0;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) sounding += bytes[i] != 0 || bytes[i + 1] != 0;
  return static_cast<double>(sounding) / (48000 * 2);
}

// The sink goes away while play plays: the final line says about what the sink had been given
// then (its monitor's recording shows it), not what had played when the last block came back.
TEST_F(PipeWireCli, PlayWhoseDeviceGoesAwaySaysWhatItHadPlayed) {
  const int sink = CreateSink("tonvale-cli-gone-line", "Tonvale CLI gone line sink");
  ASSERT_GE(sink, 0);
  const std::string heard = FCurrent->PathOf("heard.wav");
  TChild recording =
      Start({"record", heard, "-d", "Monitor of Tonvale CLI gone line sink", "-r", "48000"}, "line-rec.log");
  SaveWave(FCurrent->PathOf("sounding.wav"), 48000, 16, 2, std::vector<uint8_t>(48000 * 4 * 30, 0x11));
  TChild playback = Start({"play", FCurrent->PathOf("sounding.wav"), "-d", "CLI gone line sink"}, "line-play.log");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (HeardSeconds(heard) < 1.5 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(HeardSeconds(heard), 1.5) << playback.LogText() << recording.LogText();
  PwCli({"destroy", std::to_string(sink)});
  EXPECT_EQ(playback.Wait(20000), 1) << playback.LogText();
  EXPECT_EQ(recording.Wait(20000), 1) << recording.LogText();
  const std::string log = playback.LogText();
  std::smatch shown;
  ASSERT_TRUE(std::regex_search(log, shown, std::regex(R"(Played [^\n]*: (\d+):(\d+\.\d) of 00:30\.0)"))) << log;
  const double said = std::stoi(shown[1]) * 60 + std::stod(shown[2]), got = HeardSeconds(heard);
  EXPECT_GE(said, got - 0.5) << log << "the sink was given " << got << " s";
  EXPECT_LE(said, got + 0.5) << log << "the sink was given " << got << " s";
}

// Stopped, play says how much the device played, not how much it was lent: on a device that
// plays in real time, no more than the time the command ran.
TEST_F(PipeWireCli, StoppedPlaySaysNoMoreThanThePlayingTook) {
  SaveWave(FCurrent->PathOf("stop.wav"), 48000, 16, 2, std::vector<uint8_t>(48000 * 4 * 30));
  const auto start = std::chrono::steady_clock::now();
  TChild playback = Start({"play", FCurrent->PathOf("stop.wav"), "-d", kAnalog}, "stop-play.log");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(playback.Stop(SIGINT), 0) << playback.LogText();
  const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string log = playback.LogText();
  std::smatch shown;
  ASSERT_TRUE(std::regex_search(log, shown, std::regex(R"(Played [^\n]*: (\d+):(\d+\.\d) of 00:30\.0 \(stopped\))")))
      << log;
  EXPECT_LE(std::stoi(shown[1]) * 60 + std::stod(shown[2]), ran) << log;
}

// --latency asks the graph for a quantum as long as the lent blocks (the server's smallest is
// 1024 frames, its largest 2048, and the driver asks for at most its own 2048 at 48 kHz); the final
// line says the quantum the graph runs, as the driver reads it.
TEST_F(PipeWireCli, LatencyChoosesTheGraphQuantumAndTheFinalLineSaysIt) {
  struct TCase {
    const char* Latency;
    const char* Period;
  };
  for (const TCase& c : {TCase{"25", "device period 21.3 ms"}, TCase{"100", "device period 42.7 ms"}}) {
    SCOPED_TRACE(c.Latency);
    const std::string wav = FCurrent->PathOf(std::string("latency-") + c.Latency + ".wav");
    const TResult rec = Cli({"record", wav, "-d", "Tonvale test source", "-s", "0.5", "--latency", c.Latency});
    ASSERT_EQ(rec.Status, 0) << rec.Output;
    EXPECT_NE(rec.Output.find(c.Period), std::string::npos) << rec.Output;
    const TResult play = Cli({"play", wav, "-d", "Tonvale test feed", "--latency", c.Latency});
    ASSERT_EQ(play.Status, 0) << play.Output;
    EXPECT_NE(play.Output.find(c.Period), std::string::npos) << play.Output;
  }
}

}  // namespace
}  // namespace tonvale::server
