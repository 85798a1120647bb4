// SPDX-License-Identifier: MIT
#include "sound_servers.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tonvale {

namespace {

std::string Env(const char* Name) {
  const char* v = std::getenv(Name);
  return v != nullptr ? v : "";
}

// A local stream socket accepts a connection now (or has a full backlog: someone listens).
bool SocketAnswers(const std::string& Path) {
  sockaddr_un addr{};
  if (Path.empty() || Path.size() >= sizeof addr.sun_path) return false;
  // Nothing there: one call to know, not three.
  if (struct stat st {}; ::stat(Path.c_str(), &st) != 0 && errno == ENOENT) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, Path.c_str(), Path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const bool answers = r == 0 || errno == EAGAIN || errno == EINPROGRESS;
  ::close(fd);
  return answers;
}

std::string PipeWireSocket(const TServerPlaces& P) {
  const std::string name = P.PipeWireRemote.empty() ? "pipewire-0" : P.PipeWireRemote;
  if (name.front() == '/') return name;
  const std::string& dir = P.PipeWireRuntimeDir.empty() ? P.RuntimeDir : P.PipeWireRuntimeDir;
  return dir.empty() ? std::string() : dir + "/" + name;
}

std::string JackServer(const TServerPlaces& P) { return P.JackServer.empty() ? "default" : P.JackServer; }

// PULSE_SERVER: servers separated by blanks, each "unix:/path", "/path", or a remote one
// ("tcp:host:port", "host"), optionally after a "{machine id}".
bool PulseServersReachable(const std::string& List) {
  std::istringstream in(List);
  for (std::string s; in >> s;) {
    if (s.front() == '{') {
      size_t close = s.find('}');
      if (close == std::string::npos) continue;
      s.erase(0, close + 1);
      if (s.empty()) continue;
    }
    if (s.rfind("unix:", 0) == 0) s.erase(0, 5);
    if (s.empty()) continue;
    if (s.front() != '/') return true;  // remote: not tried
    if (SocketAnswers(s)) return true;
  }
  return false;
}

}  // namespace

TServerPlaces ServerPlacesFromEnvironment() {
  TServerPlaces p;
  p.PipeWireRemote = Env("PIPEWIRE_REMOTE");
  p.PipeWireRuntimeDir = Env("PIPEWIRE_RUNTIME_DIR");
  p.RuntimeDir = Env("XDG_RUNTIME_DIR");
  p.PulseServer = Env("PULSE_SERVER");
  p.JackServer = Env("JACK_DEFAULT_SERVER");
  p.Uid = ::getuid();
  return p;
}

std::string ServerSocketPath(TSoundServer Server, const TServerPlaces& Places) {
  switch (Server) {
    case TSoundServer::PipeWire:
      return PipeWireSocket(Places);
    case TSoundServer::Pulse:
      if (!Places.PulseServer.empty()) return Places.PulseServer;
      return Places.RuntimeDir.empty() ? std::string() : Places.RuntimeDir + "/pulse/native";
    case TSoundServer::Jack:
      return Places.ShmDir + "/jack_" + JackServer(Places) + "_" + std::to_string(Places.Uid) + "_0";
  }
  return {};
}

bool ServerReachable(TSoundServer Server, const TServerPlaces& Places) {
  switch (Server) {
    case TSoundServer::PipeWire:
      return SocketAnswers(PipeWireSocket(Places));
    case TSoundServer::Pulse:
      if (!Places.PulseServer.empty()) return PulseServersReachable(Places.PulseServer);
      return SocketAnswers(ServerSocketPath(Server, Places));
    case TSoundServer::Jack:
      // jackd2's socket, else jackd1's.
      return SocketAnswers(ServerSocketPath(Server, Places)) ||
             SocketAnswers(Places.ShmDir + "/jack-" + std::to_string(Places.Uid) + "/" + JackServer(Places) +
                           "/jack_0");
  }
  return false;
}

TServerPresence DetectServers(const TServerPlaces& Places) {
  return {ServerReachable(TSoundServer::PipeWire, Places), ServerReachable(TSoundServer::Pulse, Places),
          ServerReachable(TSoundServer::Jack, Places)};
}

bool SoundServerOf(const std::string& PcmBase, TSoundServer& Server) {
  if (PcmBase == "pipewire") Server = TSoundServer::PipeWire;
  else if (PcmBase == "pulse") Server = TSoundServer::Pulse;
  else if (PcmBase == "jack") Server = TSoundServer::Jack;
  else return false;
  return true;
}

const char* SoundServerName(TSoundServer Server) {
  switch (Server) {
    case TSoundServer::PipeWire: return "PipeWire";
    case TSoundServer::Pulse: return "PulseAudio";
    case TSoundServer::Jack: return "JACK";
  }
  return "";
}

}  // namespace tonvale
