// CPU cost of tonvale-cli record and play against arecord and aplay on the same file-backed ALSA
// devices (type file over null: they run as fast as they are fed) and the same format, in this
// one run: user + system time per audio minute, best of a few runs. Prints table rows.
//
// Usage: tonvale_cli_bench TONVALE_CLI DIR [minutes=30] [repeats=5]
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench_util.h"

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

// The best CPU time of each command over Repeats rounds; the commands take turns within a round,
// so that each meets the same load on a shared machine. -1 for a command that failed.
std::vector<double> BestCpu(int Repeats, const std::vector<std::vector<std::string>>& Commands,
                            const std::vector<std::string>& Remove) {
  std::vector<double> best(Commands.size(), -1);
  std::vector<bool> failed(Commands.size(), false);
  for (int r = 0; r < Repeats; ++r)
    for (size_t c = 0; c < Commands.size(); ++c) {
      const TUsage u = RunProgram(Commands[c]);
      if (!Remove[c].empty()) std::filesystem::remove(Remove[c]);
      if (!u.Ok) failed[c] = true;
      best[c] = best[c] < 0 ? u.Cpu : std::min(best[c], u.Cpu);
    }
  for (size_t c = 0; c < Commands.size(); ++c)
    if (failed[c]) best[c] = -1;
  return best;
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 3) {
    std::fprintf(stderr, "usage: %s TONVALE_CLI DIR [minutes=30] [repeats=5]\n", Argv[0]);
    return 2;
  }
  const std::string cli = std::filesystem::absolute(Argv[1]).string(), dir = Argv[2];
  const int minutes = Argc > 3 ? std::atoi(Argv[3]) : 30;
  const int repeats = Argc > 4 ? std::atoi(Argv[4]) : 5;
  const std::string seconds = std::to_string(minutes * 60);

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
  const std::string in = DeviceNumber(cli, dir, "Input devices", "tonvale_bench_in");
  const std::string out = DeviceNumber(cli, dir, "Output devices", "tonvale_bench_out");
  if (in.empty() || out.empty()) {
    std::fprintf(stderr, "cli bench: the file-backed devices are not listed by %s devices\n", cli.c_str());
    return 1;
  }

  int failed = 0;
  for (const TFormat f : {TFormat{48000, 2}, TFormat{8000, 1}}) {
    const std::string rate = std::to_string(f.Rate), ch = std::to_string(f.Channels);
    const std::string name = rate + " Hz 16-bit " + (f.Channels == 1 ? "mono" : "stereo");
    const std::string ours = dir + "/tonvale.wav", theirs = dir + "/arecord.wav", playFile = dir + "/play.wav";
    // The file to play: one recording kept.
    if (!RunProgram({cli, "record", playFile, "-d", in, "-r", rate, "-b", "16", "-c", ch, "-s", seconds}).Ok) {
      ++failed;
      continue;
    }
    const std::vector<double> cpu = BestCpu(
        repeats,
        {{cli, "record", ours, "-d", in, "-r", rate, "-b", "16", "-c", ch, "-s", seconds},
         {"arecord", "-q", "-D", "tonvale_bench_in", "-f", "S16_LE", "-r", rate, "-c", ch, "-d", seconds, "-t", "wav",
          theirs},
         {cli, "play", playFile, "-d", out},
         {"aplay", "-q", "-D", "tonvale_bench_out", playFile}},
        {ours, theirs, "", ""});
    const double rec = cpu[0], arec = cpu[1], play = cpu[2], aplay = cpu[3];
    std::filesystem::remove(playFile);
    auto perMinute = [&](double Cpu) { return Cpu < 0 ? std::string("failed") : Fixed(Cpu / minutes * 1e3, "ms/min", 1); };
    Row("record CPU per audio minute, " + name, perMinute(rec), "arecord " + perMinute(arec),
        rec > 0 && arec > 0 ? rec / arec : -1, 0.8, true);
    Row("play CPU per audio minute, " + name, perMinute(play), "aplay " + perMinute(aplay),
        play > 0 && aplay > 0 ? play / aplay : -1, 0.8, true);
    failed += rec < 0 || arec < 0 || play < 0 || aplay < 0;
  }
  std::filesystem::remove_all(dir + "/home");
  std::filesystem::remove(dir + "/in.raw");
  std::filesystem::remove(dir + "/devices.txt");
  return failed == 0 ? 0 : 1;
}
