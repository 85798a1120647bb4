// SPDX-License-Identifier: MIT
// tonvale-cli against the tools a user would pick instead, on the same file-backed ALSA devices
// (type file over null: they run as fast as they are fed) in this one run:
// - record and play at 48000 Hz 16-bit stereo for 1, 10 and 30 audio minutes (and 8000 Hz mono
//   at the longest), against arecord and aplay: user + system time per audio minute;
// - tonvale-cli devices against aplay -L: start to exit.
// The commands take turns in every round, so each meets the same load on a shared machine; a
// row gives the medians and the median of the rounds' ratios (min and max printed above it).
//
// Usage: tonvale_cli_bench TONVALE_CLI DIR [minutes=1,10,30] [repeats=5]
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench_rounds.h"

using namespace tonvale::bench;

namespace {

struct TFormat {
  unsigned Rate, Channels;
};

// The number tonvale-cli devices gives Name under Title.
std::string DeviceNumber(const std::string& Cli, const std::string& Dir, const std::string& Title,
                         const std::string& Name) {
  const std::string listing = Dir + "/devices.txt";
  if (!RunProgram({Cli, "devices"}, listing.c_str()).Ok) return "";
  std::ifstream in(listing);
  bool inList = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != ' ') inList = line == Title + ":";
    std::istringstream fields(line);
    std::string number, name;
    if (inList && fields >> number >> name && name == Name) return number;
  }
  return "";
}

std::vector<int> MinuteList(const std::string& Text) {
  std::vector<int> list;
  std::istringstream in(Text);
  for (std::string item; std::getline(in, item, ',');)
    if (const int m = std::atoi(item.c_str()); m > 0) list.push_back(m);
  return list;
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 3) {
    std::fprintf(stderr, "usage: %s TONVALE_CLI DIR [minutes=1,10,30] [repeats=5]\n", Argv[0]);
    return 2;
  }
  const std::string cli = std::filesystem::absolute(Argv[1]).string(), dir = Argv[2];
  const std::vector<int> minutes = MinuteList(Argc > 3 ? Argv[3] : "1,10,30");
  const int repeats = Argc > 4 ? std::atoi(Argv[4]) : 5;
  if (minutes.empty() || repeats < 1) {
    std::fprintf(stderr, "cli bench: no audio minutes or repeats to run\n");
    return 2;
  }

  // A private ALSA configuration: what is played and what the capture side copies go nowhere.
  std::filesystem::create_directories(dir + "/home");
  {
    std::vector<char> noise(1 << 20);
    uint32_t x = 2463534242u;
    for (char& c : noise) x ^= x << 13, x ^= x >> 17, x ^= x << 5, c = static_cast<char>(x >> 24);
    std::ofstream(dir + "/in.raw", std::ios::binary).write(noise.data(), static_cast<std::streamsize>(noise.size()));
    std::ofstream(dir + "/home/.asoundrc")
        << "pcm.tonvale_bench_in {\n type file\n slave.pcm \"null\"\n format \"raw\"\n file \"/dev/null\"\n"
        << " infile \"" << dir << "/in.raw\"\n}\n"
        << "pcm.tonvale_bench_out {\n type file\n slave.pcm \"null\"\n format \"raw\"\n file \"/dev/null\"\n}\n";
  }
  setenv("HOME", (dir + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/home/.config").c_str(), 1);
  // The file-backed devices are ALSA's, also where a PipeWire server answers.
  setenv("TONVALE_DRIVER", "alsa", 1);
  const std::string in = DeviceNumber(cli, dir, "Input devices", "tonvale_bench_in");
  const std::string out = DeviceNumber(cli, dir, "Output devices", "tonvale_bench_out");
  if (in.empty() || out.empty()) {
    std::fprintf(stderr, "cli bench: the file-backed devices are not listed by %s devices\n", cli.c_str());
    return 1;
  }

  int failed = 0;
  // The device list as a program starts with it: the same configuration for both.
  {
    const auto wall = Rounds(std::max(repeats, 3) * 4, {{cli, "devices"}, {"aplay", "-L"}}, {"", ""}, true);
    failed += !Compare("tonvale-cli devices, start to exit", wall[0], wall[1], "aplay -L", 1e3, "ms", 1.2);
  }
  struct TRun {
    unsigned Rate, Channels;
    int Minutes;
  };
  std::vector<TRun> runs;
  for (int m : minutes) runs.push_back({48000, 2, m});
  runs.push_back({8000, 1, *std::max_element(minutes.begin(), minutes.end())});
  for (const TRun& f : runs) {
    const std::string rate = std::to_string(f.Rate), ch = std::to_string(f.Channels);
    const std::string seconds = std::to_string(f.Minutes * 60);
    const std::string name = rate + "/16/" + ch + ", " + std::to_string(f.Minutes) + " audio min";
    const std::string ours = dir + "/tonvale.wav", theirs = dir + "/arecord.wav", playFile = dir + "/play.wav";
    // The file to play: one recording kept.
    if (!RunProgram({cli, "record", playFile, "-d", in, "-r", rate, "-b", "16", "-c", ch, "-s", seconds}).Ok) {
      ++failed;
      continue;
    }
    const auto cpu = Rounds(
        repeats,
        {{cli, "record", ours, "-d", in, "-r", rate, "-b", "16", "-c", ch, "-s", seconds},
         {"arecord", "-q", "-D", "tonvale_bench_in", "-f", "S16_LE", "-r", rate, "-c", ch, "-d", seconds, "-t", "wav",
          theirs},
         {cli, "play", playFile, "-d", out},
         {"aplay", "-q", "-D", "tonvale_bench_out", playFile}},
        {ours, theirs, "", ""});
    std::filesystem::remove(playFile);
    const double perMinute = 1e3 / f.Minutes;
    failed += !Compare("record CPU per audio minute, " + name, cpu[0], cpu[1], "arecord", perMinute, "ms/min", 1.0);
    failed += !Compare("play CPU per audio minute, " + name, cpu[2], cpu[3], "aplay", perMinute, "ms/min", 1.0);
  }
  std::filesystem::remove_all(dir + "/home");
  std::filesystem::remove(dir + "/in.raw");
  std::filesystem::remove(dir + "/devices.txt");
  return failed == 0 ? 0 : 1;
}
