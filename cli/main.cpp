// SPDX-License-Identifier: MIT
// tonvale-cli: the recorder's components from the command line.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli.h"
#include "sound_type.h"
#include "tonvale/platform/console.h"
#include "tonvale/wave_driver.h"

namespace {

constexpr const char* kExitCodes =
    "\nExit codes:\n"
    "  0  done (also a recording or playback stopped with Ctrl-C or SIGTERM, or a recording\n"
    "     whose reader closed standard output)\n"
    "  1  failed or ended early while running (device error, disk full, file size limit);\n"
    "     a recording keeps everything recorded until then\n"
    "  2  bad arguments\n"
    "  3  no such device\n"
    "  4  the device does not take the format\n"
    "  5  the file is missing, unreadable, of no type played here, or cannot be repaired\n";

// A finite number above 0, for the options that take seconds: NaN and infinity are refused
// like 0 and negative numbers (CLI::PositiveNumber lets NaN through).
const CLI::Validator PositiveSeconds(
    [](std::string& Input) -> std::string {
      double value = 0;
      // An empty string tells the parser the value passes; other text is the error it shows. The
      // isfinite test is what stops infinity, which is above 0.
      if (CLI::detail::lexical_cast(Input, value) && std::isfinite(value) && value > 0) return {};
      return "Value " + Input + " is not a positive number of seconds";
    },
    "SECONDS>0");

// Milliseconds of one lent block: above 0, at most 10 seconds.
const CLI::Validator LatencyMs(
    [](std::string& Input) -> std::string {
      double value = 0;
      if (CLI::detail::lexical_cast(Input, value) && std::isfinite(value) && value > 0 && value <= 10000) return {};
      return "Value " + Input + " is not a latency in milliseconds above 0 and at most 10000";
    },
    "MS");

constexpr const char* kLatency =
    "Milliseconds of audio per buffer lent to the device, which sizes its period from them (default: "
    "blocks of about 64 KiB)";

std::string Listed(const std::vector<std::string>& Names) {
  std::string text;
  for (const std::string& n : Names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// Makes the driver called Name the one that answers; a name not in the table is a bad argument.
void UseDriver(const std::string& Name) {
  // A null driver means the name was not found, so the active driver is replaced only after this
  // check.
  const std::shared_ptr<tonvale::TWaveDriver> driver = tonvale::CreateWaveDriver(Name);
  if (!driver)
    throw tonvale::cli::TCliError(tonvale::cli::ExitUsage, "--driver: no driver \"" + Name +
                                                             "\"; the drivers are: " +
                                                             Listed(tonvale::WaveDriverNames()));
  tonvale::SetActiveWaveDriver(driver);
}

// Whether Name is among the arguments. Only the commands named there get their options: a start
// builds no more of the parser than it can use (a command not named cannot run, and the
// program's own --help lists the commands alone).
bool Named(int Argc, char** Argv, const char* Name) {
  // Starts at 1 to skip the program's own name. A match elsewhere, as in "--driver play", merely
  // builds options that go unused.
  for (int i = 1; i < Argc; ++i)
    if (std::strcmp(Argv[i], Name) == 0) return true;
  return false;
}

constexpr const char* kDevice = "a number from tonvale-cli devices (-1: Mapper) or a name, or part of one";

}  // namespace

int main(int Argc, char** Argv) {
  using namespace tonvale::cli;
  std::vector<std::string> arguments = tonvale::console::Arguments(Argc, Argv);  // UTF-8 everywhere
  std::vector<char*> pointers;
  for (std::string& a : arguments) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size());
  char** argv = pointers.data();
  GuardStandardStreams();
  CLI::App app{"Records and plays " + tonvale::soundfile::TypeTitles() + " files on the sound devices.", "tonvale-cli"};
  app.require_subcommand(1);
  app.footer(kExitCodes);
  app.get_formatter()->column_width(32);
  app.set_version_flag("--version", "tonvale-cli " TONVALE_VERSION);
  std::string driver;
  app.add_option("--driver", driver, "Sound driver to use: " + Listed(tonvale::WaveDriverNames()) +
                                         " (default: the first that answers)");

  auto* devices = app.add_subcommand(
      "devices", "Name the driver that answers, then list the input and output devices with their numbers");
  TDevicesOptions dev;
  if (Named(argc, argv, "devices")) {
    devices->add_flag("--watch,-w", dev.Watch,
                      "Then print a line for each device added or removed and each new default, until Ctrl-C");
    devices->add_flag("--json", dev.Json, "Print JSON: the lists as one object, then each change as one");
  }

  auto* caps = app.add_subcommand("caps", "Show what a device reports it can do");
  std::string capsDevice;
  bool capsInput = false, capsOutput = false;
  if (Named(argc, argv, "caps")) {
    caps->add_option("DEVICE", capsDevice, std::string("Device: ") + kDevice)->required();
    auto* in = caps->add_flag("--input", capsInput, "Only the input device");
    caps->add_flag("--output", capsOutput, "Only the output device")->excludes(in);
  }

  auto* record = app.add_subcommand("record", "Record into a file until the time is up, Ctrl-C or SIGTERM");
  TRecordOptions rec;
  std::string recBits = "16";
  if (Named(argc, argv, "record")) {
    record->add_option("FILE", rec.File,
                       "File to write (replaced if it exists), of the type its extension names: .wav, .flac, "
                       ".ogg or .oga (Vorbis), .opus, .mp3; when full, FILE.EXT becomes FILE-001.EXT and the "
                       "recording goes on into FILE-002.EXT, FILE-003.EXT, ...; - writes to standard output")
        ->required();
    record->add_option("--type,-t", rec.Type,
                       "File type for - and for a name without an extension: wav (default), flac, ogg, opus, mp3");
    record->add_option("--compression", rec.Compression, "FLAC's compression level, 0 (fastest) to 8 (smallest)")
        ->check(CLI::Range(0, 8));
    record->add_option("--quality,-q", rec.Quality, "Ogg Vorbis, Opus and MP3 quality, 0 (smallest) to 10 (best)")
        ->check(CLI::Range(0, 10));
    record->add_option("--device,-d", rec.Device, std::string("Input device: ") + kDevice)->capture_default_str();
    record->add_option("--rate,-r", rec.Rate, "Samples per second")->capture_default_str()->check(CLI::Range(1u, 768000u));
    auto* bits = record->add_option("--bits,-b", recBits, "Bits per sample: 8, 16, 24 or 32, or 32f for 32-bit float")
                     ->capture_default_str()
                     ->check(CLI::IsMember({"8", "16", "24", "32", "32f"}));
    record->add_flag("--float", rec.Float, "32-bit float samples (-b 32f)")->excludes(bits);
    record->add_option("--channels,-c", rec.Channels, "Channels")->capture_default_str()->check(CLI::Range(1, 32));
    record->add_option("--seconds,-s", rec.Seconds, "Stop after this many seconds of audio")
        ->check(PositiveSeconds);
    record->add_option("--max-file-time", rec.MaxFileTime,
                       "Go on into the next file after this many seconds of audio in one")
        ->check(PositiveSeconds);
    record->add_option("--latency", rec.Latency, kLatency)->check(LatencyMs);
    // For tests: bytes a file holds before the next one begins, in place of the WAV limit.
    record->add_option("--file-limit-bytes", rec.FileLimit)->group("")->check(CLI::Range(uint64_t{1}, tonvale::MaxWaveDataSize));
  }

  auto* play = app.add_subcommand("play", "Play a WAV, FLAC, Ogg or MP3 file until its end, Ctrl-C or SIGTERM");
  TPlayOptions pl;
  if (Named(argc, argv, "play")) {
    play->add_option("FILE", pl.File, "File to play (WAV, FLAC, Ogg Vorbis, Ogg Opus, MP3); - reads WAV from standard input")->required();
    play->add_option("--device,-d", pl.Device, std::string("Output device: ") + kDevice)->capture_default_str();
    play->add_option("--volume,-v", pl.Volume, "Volume L,R (0 to 65535 each), or one value for both")
        ->delimiter(',')
        ->expected(1, 2)
        ->check(CLI::Range(0u, 65535u));
    play->add_option("--latency", pl.Latency, kLatency)->check(LatencyMs);
  }

  auto* info = app.add_subcommand("info", "Show the type, format and length of a file");
  std::string infoFile;
  if (Named(argc, argv, "info")) info->add_option("FILE", infoFile, "File; - reads a WAV header from standard input")->required();

  auto* repair = app.add_subcommand(
      "repair", "Mend the header of a WAV or FLAC file a killed recorder left: sizes or length to cover its whole frames");
  std::string repairFile;
  if (Named(argc, argv, "repair")) repair->add_option("FILE", repairFile, "WAV or FLAC file to mend in place")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (app.exit(e) != 0) return ExitUsage;
    // --help or --version: their text is output like a command's.
    try {
      FlushOutput();
    } catch (const TCliError& error) {
      std::fprintf(stderr, "tonvale-cli: %s\n", error.what());
      return error.Code;
    }
    return ExitOk;
  }

  try {
    if (!driver.empty()) UseDriver(driver);
    if (app.got_subcommand("devices")) return Devices(dev);
    if (app.got_subcommand("caps"))
      return Caps(capsInput ? TDirection::Input : capsOutput ? TDirection::Output : TDirection::Both, capsDevice);
    if (app.got_subcommand("record")) {
      rec.Float = rec.Float || recBits == "32f";
      rec.Bits = rec.Float ? 32 : static_cast<uint16_t>(std::stoi(recBits));
      return Record(rec);
    }
    if (app.got_subcommand("play")) return Play(pl);
    if (app.got_subcommand("info")) return Info(infoFile);
    if (app.got_subcommand("repair")) return Repair(repairFile);
  } catch (const TCliError& e) {
    std::fprintf(stderr, "tonvale-cli: %s\n", e.what());
    return e.Code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tonvale-cli: %s\n", e.what());
    return ExitFailed;
  }
  return ExitUsage;
}
