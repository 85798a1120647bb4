// SPDX-License-Identifier: MIT
#pragma once
// Tests against a private PipeWire server (scripts/sound-server): its graph has a null sink
// "tonvale-sink" as the default output, a loopback whose input "tonvale-feed" comes out of the
// default source "tonvale-source", and no resampling between 8 and 96 kHz. The process reaches it
// through a private ALSA configuration whose "default" and "pipewire" PCMs are PipeWire's ALSA
// plugin, taken from the set-up script's folder.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tonvale::server {

// A child process started with the current environment, its output going to a log file.
class TChild {
 public:
  TChild() = default;
  TChild(const std::vector<std::string>& Argv, const std::string& Log);
  ~TChild();
  TChild(TChild&& Other) noexcept;
  TChild& operator=(TChild&& Other) noexcept;
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  bool Started() const { return FPid > 0; }
  // False once it has exited (reaped then).
  bool Running();
  // Sends Signal and waits for the exit (SIGKILL after 5 s); the exit status, -1 if none.
  int Stop(int Signal);
  // Waits for the exit up to TimeoutMs (then SIGKILL); the exit status, -1 if none.
  int Wait(int TimeoutMs);
  // Text of the log so far.
  std::string LogText() const;

 private:
  pid_t FPid = -1;
  std::string FLog;
};

// Runs scripts/sound-server with Args; Output gets what it printed. The exit code.
int RunSoundServerScript(const std::vector<std::string>& Args, std::string& Output);

// The server of one folder, reachable from this process.
class TSoundServer {
 public:
  // The server the CTest fixture started for this build tree.
  static TSoundServer Shared();
  // Starts a server of its own in a new folder (scripts/sound-server start).
  static TSoundServer StartPrivate();
  TSoundServer(TSoundServer&& Other) noexcept;
  TSoundServer& operator=(TSoundServer&&) = delete;
  ~TSoundServer();

  // Empty when usable; else why not, for GTEST_SKIP or a failure.
  const std::string& Unusable() const { return FUnusable; }
  // True when the reason is missing packages or plugin (a skip), false when it failed.
  bool Missing() const { return FMissing; }
  const std::string& Dir() const { return FDir; }

  // Points this process (PipeWire clients and libasound) at this server and its ALSA PCMs.
  void Activate();
  // Waits until the graph is idle, so that the next stream may switch its rate.
  bool WaitIdle();
  // Stops it now (the private one only); the script's exit code.
  int Stop();

  // Records what reaches the default sink, in the given format, into a file. Bits: 8 (unsigned),
  // 16 or 24 (signed), 32 (float).
  TChild RecordSink(uint32_t Rate, uint16_t Channels, const std::string& File, uint16_t Bits = 16) const;
  // Records the default source (what comes out of the loopback) into a file.
  TChild RecordSource(uint32_t Rate, uint16_t Channels, const std::string& File, uint16_t Bits = 16) const;
  // Plays raw audio (S16 unless Bits says 8, 24 or 32 for float) into the loopback that feeds the
  // default source.
  TChild PlayIntoSource(const std::string& RawFile, uint32_t Rate, uint16_t Channels, uint16_t Bits = 16) const;

  std::string PathOf(const std::string& Name) const { return FWork + "/" + Name; }

 private:
  TSoundServer() = default;
  void Load();

  std::string FDir;       // the server's folder
  std::string FWork;      // this process's folder: ALSA configuration, captures, logs
  std::string FUnusable;
  bool FMissing = false;
  bool FOwned = false;
  std::vector<std::pair<std::string, std::string>> FEnv;
  std::string FPlugin;
};

// The audio of a capture file: the bytes after its header, leading silence included.
std::vector<uint8_t> CaptureBytes(const std::string& WavFile);
// Where Needle's bytes begin in Haystack, or -1.
int64_t FindBytes(const std::vector<uint8_t>& Haystack, const std::vector<uint8_t>& Needle);

}  // namespace tonvale::server
