// SPDX-License-Identifier: MIT
// tonvale-cli recording FLAC and Ogg Opus against the programs a user would run instead, in this
// one run, each round taking turns:
// - on file-backed ALSA devices (type file over null: they run as fast as they are fed) at 48000
//   Hz 16-bit stereo, SECONDS of a tonal signal: FLAC record CPU per audio minute against
//   arecord piped into flac; the FLAC file's size per audio minute against flac's at the same
//   level (5, both programs' default) on the same samples; the Ogg Opus file's size against
//   opusenc's at the same settings (--quality 2: 56 kbit/s a channel; libsndfile leaves libopus
//   at its constrained VBR and complexity 10, opusenc --cvbr does the same);
// - through the PipeWire driver on a private server (scripts/sound-server): FLAC record CPU per
//   audio minute against pw-record writing FLAC, from the server's default source.
//
// Usage: tonvale_encoded_bench TONVALE_CLI SOUND_SERVER_SCRIPT DIR [seconds=60] [repeats=3]
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_rounds.h"

using namespace tonvale::bench;

namespace {

constexpr unsigned Rate = 48000;

// Seconds of a few tones whose loudness moves, over a little noise: what FLAC meets in a
// recording more than silence or white noise would be.
void WriteSignal(const std::string& File, double Seconds) {
  std::vector<int16_t> samples(static_cast<size_t>(Seconds * Rate) * 2);
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i / 2) / Rate, side = i % 2 ? 0.7 : 0.0;
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    const double v = 0.3 * std::sin(2 * M_PI * 220 * t + side) * (0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t)) +
                     0.15 * std::sin(2 * M_PI * 331 * t) + 0.05 * std::sin(2 * M_PI * 1250 * t + side) +
                     0.002 * (static_cast<double>(x >> 16) / 32768.0 - 1);
    samples[i] = static_cast<int16_t>(std::lround(v * 32767));
  }
  std::ofstream(File, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

double SizeOf(const std::string& File) {
  std::error_code error;
  const auto size = std::filesystem::file_size(File, error);
  return error ? -1 : static_cast<double>(size);
}

// The row of a file size per audio minute: ours against theirs.
void SizeRow(const std::string& Measure, double Ours, double Theirs, const std::string& Reference, double Seconds) {
  const double perMinute = 60.0 / Seconds / 1024;
  std::printf("%s: %.0f vs %.0f bytes\n", Measure.c_str(), Ours, Theirs);
  Row(Measure, Fixed(Ours * perMinute, "KiB/min", 0), Fixed(Theirs * perMinute, "KiB/min", 0) + " " + Reference,
      Ours > 0 && Theirs > 0 ? Ours / Theirs : 0, 1.02, true);
}

// FLAC and Opus on the file-backed devices; the number of measures that failed.
int OnAlsa(const std::string& Cli, const std::string& Dir, double Seconds, int Repeats) {
  std::filesystem::create_directories(Dir + "/home");
  const std::string in = Dir + "/in.raw";
  WriteSignal(in, Seconds + 1);
  std::ofstream(Dir + "/home/.asoundrc") << "pcm.tonvale_bench_in {\n type file\n slave.pcm \"null\"\n format \"raw\"\n"
                                         << " file \"/dev/null\"\n infile \"" << in << "\"\n}\n";
  setenv("HOME", (Dir + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (Dir + "/home/.config").c_str(), 1);
  setenv("TONVALE_DRIVER", "alsa", 1);
  const std::string secs = std::to_string(static_cast<int>(Seconds));
  const std::string ours = Dir + "/tonvale.flac", theirs = Dir + "/flac.flac";
  const std::string pipe = "arecord -q -D tonvale_bench_in -f S16_LE -r 48000 -c 2 -d " + secs +
                           " -t wav - | flac -s -f -5 -o " + theirs + " -";
  const auto cpu =
      Rounds(Repeats, {{Cli, "record", ours, "-d", "tonvale_bench_in", "-s", secs}, {"sh", "-c", pipe}}, {"", ""});
  int failed = !Compare("FLAC record CPU per audio minute, 48000/16/2", cpu[0], cpu[1], "arecord | flac",
                        60e3 / Seconds, "ms/min", 1.0);
  SizeRow("FLAC file size per audio minute, level 5, 48000/16/2", SizeOf(ours), SizeOf(theirs), "flac -5", Seconds);
  const std::string opus = Dir + "/tonvale.opus", opusenc = Dir + "/opusenc.opus";
  failed += !RunProgram({Cli, "record", opus, "-d", "tonvale_bench_in", "-s", secs, "--quality", "2"}).Ok;
  const std::string clip = Dir + "/clip.raw";
  std::filesystem::copy_file(in, clip, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(clip, static_cast<uintmax_t>(Seconds * Rate * 4));
  failed += !RunProgram({"opusenc", "--quiet", "--raw", "--raw-rate", "48000", "--raw-chan", "2", "--raw-bits", "16",
                         "--bitrate", "112", "--cvbr", clip, opusenc})
                 .Ok;
  SizeRow("Ogg Opus file size per audio minute, 112 kbit/s, 48000/16/2", SizeOf(opus), SizeOf(opusenc),
          "opusenc --cvbr --bitrate 112", Seconds);
  for (const std::string& f : {ours, theirs, opus, opusenc, clip, in}) std::filesystem::remove(f);
  std::filesystem::remove_all(Dir + "/home");
  return failed;
}

// FLAC through the PipeWire driver against pw-record; the number of measures that failed.
int OnPipeWire(const std::string& Cli, const std::string& Script, const std::string& Dir, double Seconds, int Repeats) {
  const std::string server = StartServer(Script);
  if (server.empty()) return 1;
  const std::string ours = Dir + "/tonvale.flac", theirs = Dir + "/pw-record.flac";
  std::vector<double> mine, pw;
  bool failed = false;
  for (int r = 0; r < Repeats; ++r) {
    RunProgram({Script, "idle", server});
    const TUsage a =
        RunProgram({Cli, "--driver", "pipewire", "record", ours, "-d", "-1", "-s", std::to_string(Seconds)});
    RunProgram({Script, "idle", server});
    // pw-record has no length: it is stopped as the user would stop it, with Ctrl+C.
    const TUsage b = RunProgram({"pw-record", "--rate", "48000", "--channels", "2", "--format", "s16", theirs},
                                "/dev/null", Seconds + 0.05);
    failed = failed || !a.Ok || !b.Ok;
    mine.push_back(a.Cpu), pw.push_back(b.Cpu);
  }
  if (failed) mine.clear();
  const int bad = !Compare("FLAC record CPU per audio minute via PipeWire, 48000/16/2", mine, pw, "pw-record",
                           60e3 / Seconds, "ms/min", 1.0);
  std::filesystem::remove(ours), std::filesystem::remove(theirs);
  StopServer(Script, server);
  return bad;
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 4) {
    std::fprintf(stderr, "usage: %s TONVALE_CLI SOUND_SERVER_SCRIPT DIR [seconds=60] [repeats=3]\n", Argv[0]);
    return 2;
  }
  const std::string cli = std::filesystem::absolute(Argv[1]).string(), script = Argv[2], dir = Argv[3];
  const double seconds = Argc > 4 ? std::atof(Argv[4]) : 60;
  const int repeats = Argc > 5 ? std::atoi(Argv[5]) : 3;
  if (seconds < 1 || repeats < 1) {
    std::fprintf(stderr, "encoded bench: no seconds or repeats to run\n");
    return 2;
  }
  std::filesystem::create_directories(dir);
  int failed = OnAlsa(cli, dir, seconds, repeats);
  failed += OnPipeWire(cli, script, dir, seconds, repeats);
  return failed == 0 ? 0 : 1;
}
