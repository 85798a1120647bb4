// SPDX-License-Identifier: MIT
#include "sound_server.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <algorithm>
#include <utility>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace tonvale::server {

namespace {

// Short, for the server's socket path (the kernel's limit is 108 bytes).
std::string MakeTempDir(const char* Prefix, const char* Parent = "/tmp") {
  std::string tmpl = std::string(Parent) + "/" + Prefix + "XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

// Captures go to memory where the machine has it: the recorders write from the server's
// real-time cycle, and a disk busy with other work would make them miss cycles.
std::string MakeCaptureDir() {
  std::string dir = MakeTempDir("tonvale-pwc-", "/dev/shm");
  return dir.empty() ? MakeTempDir("tonvale-pwc-") : dir;
}

std::string ReadText(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Spawns Argv with the current environment; output to Log. The child is killed should this
// process end first (a failed assertion that aborts it leaves no player running on the server).
// The PID, or -1.
pid_t Spawn(const std::vector<std::string>& Argv, const std::string& Log) {
  std::vector<char*> argv;
  for (const std::string& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: only calls that are safe after fork in a threaded process.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(Log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
  execvp(argv[0], argv.data());
  _exit(127);
}

}  // namespace

TChild::TChild(const std::vector<std::string>& Argv, const std::string& Log) : FLog(Log) {
  FPid = Spawn(Argv, Log);
}

TChild::~TChild() {
  if (FPid > 0) Stop(SIGKILL);
}

TChild::TChild(TChild&& Other) noexcept : FPid(Other.FPid), FLog(std::move(Other.FLog)) { Other.FPid = -1; }

TChild& TChild::operator=(TChild&& Other) noexcept {
  if (this != &Other) {
    if (FPid > 0) Stop(SIGKILL);
    FPid = std::exchange(Other.FPid, -1);
    FLog = std::move(Other.FLog);
  }
  return *this;
}

bool TChild::Running() {
  if (FPid <= 0) return false;
  int status = 0;
  if (waitpid(FPid, &status, WNOHANG) == 0) return true;
  FPid = -1;
  return false;
}

int TChild::Stop(int Signal) {
  if (FPid <= 0) return -1;
  kill(FPid, Signal);
  return Wait(5000);
}

int TChild::Wait(int TimeoutMs) {
  if (FPid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(FPid, &status, WNOHANG);
    if (r == FPid) break;
    if (r < 0) {
      FPid = -1;
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(FPid, SIGKILL);
      waitpid(FPid, &status, 0);
      FPid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FPid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string TChild::LogText() const { return ReadText(FLog); }

int RunSoundServerScript(const std::vector<std::string>& Args, std::string& Output) {
  const std::string log = MakeTempDir("tonvale-ss-");
  std::vector<std::string> argv{TONVALE_SOUND_SERVER_SCRIPT};
  argv.insert(argv.end(), Args.begin(), Args.end());
  TChild child(argv, log + "/out");
  int status = child.Started() ? child.Wait(30000) : -1;
  Output = ReadText(log + "/out");
  std::error_code ec;
  std::filesystem::remove_all(log, ec);
  return status;
}

TSoundServer TSoundServer::Shared() {
  TSoundServer s;
  s.FDir = TONVALE_SOUND_SERVER_DIR;
  s.Load();
  return s;
}

TSoundServer TSoundServer::StartPrivate() {
  TSoundServer s;
  // Beside the shared one, so that the fixture's cleanup also stops one a crashed test left.
  s.FDir = MakeTempDir((std::filesystem::path(TONVALE_SOUND_SERVER_DIR).filename().string() + "-").c_str());
  s.FOwned = true;
  std::string out;
  int status = RunSoundServerScript({"start", s.FDir}, out);
  if (status == 77) {
    s.FUnusable = out;
    s.FMissing = true;
    return s;
  }
  if (status != 0) {
    s.FUnusable = "scripts/sound-server start failed (" + std::to_string(status) + "): " + out;
    return s;
  }
  s.Load();
  return s;
}

void TSoundServer::Load() {
  std::ifstream env(FDir + "/env");
  if (!env) {
    FUnusable = "no PipeWire server runs in " + FDir +
                ": the PipeWire packages are missing (scripts/install-deps installs pipewire, pipewire-bin and "
                "wireplumber), or the test runs outside ctest (scripts/sound-server start " + FDir + ")";
    FMissing = true;
    return;
  }
  for (std::string line; std::getline(env, line);) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "TONVALE_PIPEWIRE_ALSA_PLUGIN")
      FPlugin = value;
    else
      FEnv.emplace_back(key, value);
  }
  if (FPlugin.empty()) {
    FUnusable = "PipeWire's ALSA plugin was not extracted (scripts/install-deps puts it in .cache/pipewire-alsa)";
    FMissing = true;
    return;
  }
  FWork = MakeCaptureDir();
  std::ofstream(FWork + "/asound.conf")
      << "pcm_type.pipewire { lib \"" << FPlugin << "\" }\n"
      << "pcm.pipewire {\n"
         "  @args [ NODE ]\n"
         "  @args.NODE { type string default \"-1\" }\n"
         "  type pipewire\n"
         "  playback_node $NODE\n"
         "  capture_node $NODE\n"
         "  hint { show on description \"PipeWire Sound Server\" }\n"
         "}\n"
         "pcm.default {\n"
         "  type pipewire\n"
         "  playback_node \"-1\"\n"
         "  capture_node \"-1\"\n"
         "  hint { show on description \"Default ALSA Output (currently PipeWire Media Server)\" }\n"
         "}\n";
}

TSoundServer::TSoundServer(TSoundServer&& Other) noexcept
    : FDir(std::move(Other.FDir)),
      FWork(std::move(Other.FWork)),
      FUnusable(std::move(Other.FUnusable)),
      FMissing(Other.FMissing),
      FOwned(std::exchange(Other.FOwned, false)),
      FEnv(std::move(Other.FEnv)),
      FPlugin(std::move(Other.FPlugin)) {
  Other.FDir.clear();
  Other.FWork.clear();
}

TSoundServer::~TSoundServer() {
  std::error_code ec;
  if (FOwned && !FDir.empty()) {
    Stop();
    std::filesystem::remove_all(FDir, ec);
  }
  if (!FWork.empty()) std::filesystem::remove_all(FWork, ec);
}

void TSoundServer::Activate() {
  // libasound unloads a plugin whenever its configuration is dropped; PipeWire's client library
  // keeps process-wide state, so it stays loaded (and its allocations stay traceable) once used.
  static void* const kKeep = dlopen(FPlugin.c_str(), RTLD_NOW | RTLD_NODELETE);
  (void)kKeep;
  for (const auto& [key, value] : FEnv) setenv(key.c_str(), value.c_str(), 1);
  // Only this configuration: no card, no user file, nothing of the machine's own ALSA set-up.
  setenv("ALSA_CONFIG_PATH", (FWork + "/asound.conf").c_str(), 1);
  setenv("HOME", FWork.c_str(), 1);
  unsetenv("PIPEWIRE_CONFIG_DIR");
  unsetenv("PIPEWIRE_CONFIG_NAME");
  // Programs it starts choose their driver by the default rule.
  unsetenv("TONVALE_DRIVER");
  snd_config_update_free_global();
}

bool TSoundServer::WaitIdle() {
  std::string out;
  return RunSoundServerScript({"idle", FDir}, out) == 0;
}

int TSoundServer::Stop() {
  if (!FOwned || FDir.empty()) return -1;
  std::string out;
  return RunSoundServerScript({"stop", FDir}, out);
}

namespace {

TChild Record(const std::vector<std::string>& Target, uint32_t Rate, uint16_t Channels, const std::string& File,
              uint16_t Bits) {
  std::vector<std::string> argv{"pw-record"};
  argv.insert(argv.end(), Target.begin(), Target.end());
  const std::string format = Bits == 8 ? "u8" : Bits == 24 ? "s24" : Bits == 32 ? "f32" : "s16";
  for (const std::string& a : {std::string("--rate"), std::to_string(Rate), std::string("--channels"),
                               std::to_string(Channels), std::string("--format"), format, File})
    argv.push_back(a);
  return TChild(argv, File + ".log");
}

}  // namespace

TChild TSoundServer::RecordSink(uint32_t Rate, uint16_t Channels, const std::string& File, uint16_t Bits) const {
  return Record({"--target", "tonvale-sink", "-P", "{ stream.capture.sink = true }"}, Rate, Channels, File, Bits);
}

TChild TSoundServer::RecordSource(uint32_t Rate, uint16_t Channels, const std::string& File, uint16_t Bits) const {
  return Record({"--target", "tonvale-source"}, Rate, Channels, File, Bits);
}

TChild TSoundServer::PlayIntoSource(const std::string& RawFile, uint32_t Rate, uint16_t Channels,
                                    uint16_t Bits) const {
  const char* format = Bits == 8 ? "U8" : Bits == 24 ? "S24_3LE" : Bits == 32 ? "FLOAT_LE" : "S16_LE";
  return TChild({"aplay", "-q", "-D", "pipewire:NODE=tonvale-feed", "-t", "raw", "-f", format, "-r",
                 std::to_string(Rate), "-c", std::to_string(Channels), RawFile},
                RawFile + ".log");
}

std::vector<uint8_t> CaptureBytes(const std::string& WavFile) {
  std::ifstream in(WavFile, std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // RIFF chunks after the 12-byte file header; the "data" chunk's size may still be 0 while the
  // file is being written, so take everything after its header.
  size_t p = 12;
  while (p + 8 <= all.size()) {
    uint32_t size;
    std::memcpy(&size, all.data() + p + 4, 4);
    if (std::memcmp(all.data() + p, "data", 4) == 0) return {all.begin() + static_cast<ptrdiff_t>(p + 8), all.end()};
    p += 8 + size + (size & 1);
  }
  return {};
}

int64_t FindBytes(const std::vector<uint8_t>& Haystack, const std::vector<uint8_t>& Needle) {
  if (Needle.empty() || Needle.size() > Haystack.size()) return -1;
  auto it = std::search(Haystack.begin(), Haystack.end(), Needle.begin(), Needle.end());
  return it == Haystack.end() ? -1 : it - Haystack.begin();
}

}  // namespace tonvale::server
