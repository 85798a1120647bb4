// SPDX-License-Identifier: MIT
#pragma once
// Whether a sound server runs, found without opening a PCM and without starting anything: by
// connecting to the socket it listens on (a socket file left by a server that died refuses the
// connection). Connecting to a local socket never blocks.
#include <sys/types.h>

#include <string>

namespace tonvale {

enum class TSoundServer { PipeWire, Pulse, Jack };

// Where the servers' sockets are looked for: the process's environment, or a test's.
struct TServerPlaces {
  std::string PipeWireRemote;      // $PIPEWIRE_REMOTE: a socket path, or a name in the runtime folder
  std::string PipeWireRuntimeDir;  // $PIPEWIRE_RUNTIME_DIR
  std::string RuntimeDir;          // $XDG_RUNTIME_DIR
  std::string PulseServer;         // $PULSE_SERVER
  std::string JackServer;          // $JACK_DEFAULT_SERVER, else "default"
  std::string ShmDir = "/dev/shm"; // where JACK servers keep their sockets
  uid_t Uid = 0;
};

TServerPlaces ServerPlacesFromEnvironment();

// The socket a client of the server would connect to ("" when there is none to try: no runtime
// folder). PulseAudio: $PULSE_SERVER as given, when set. JACK: jackd2's server socket.
std::string ServerSocketPath(TSoundServer Server, const TServerPlaces& Places);

// The server answers now. PulseAudio given as a remote server (tcp:host, a host name) counts as
// reachable without trying it, so listing never waits on the network.
bool ServerReachable(TSoundServer Server, const TServerPlaces& Places);

// Which servers answer now.
struct TServerPresence {
  bool PipeWire = false;
  bool Pulse = false;
  bool Jack = false;
  bool Has(TSoundServer Server) const {
    return Server == TSoundServer::PipeWire ? PipeWire : Server == TSoundServer::Pulse ? Pulse : Jack;
  }
  bool operator==(const TServerPresence&) const = default;
};
TServerPresence DetectServers(const TServerPlaces& Places);

// The server a PCM name or PCM type stands for ("pipewire", "pulse", "jack"); false for others.
bool SoundServerOf(const std::string& PcmBase, TSoundServer& Server);

// How the server is named in native errors ("PipeWire", "PulseAudio", "JACK").
const char* SoundServerName(TSoundServer Server);

}  // namespace tonvale
