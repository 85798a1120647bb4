// SPDX-License-Identifier: MIT
#pragma once
// One connection to a PipeWire server: its loop thread (the driver's only thread), the context,
// the core and the registry, followed live. The connection keeps the server's audio sink and
// source nodes and tells the streams opened on it when their node or the whole server went away.
//
// The defaults come from the server's "default" metadata, which the session manager keeps.
//
// Threads: the loop thread runs every PipeWire callback with the loop lock held. Calls from
// other threads take the loop lock (Lock) for as long as they touch PipeWire objects; the
// node list has a lock of its own, so listing never waits for the loop.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pipewire/pw_library.h"
#include "tonvale/wave_driver.h"

namespace tonvale::pw {

// An audio node of the server, as its registry entry and its info describe it.
struct TPwNode {
  uint32_t Id = 0;
  uint64_t Serial = 0;
  bool Sink = false;  // Audio/Sink (else Audio/Source or Audio/Source/Virtual)
  std::string Name;
  std::string Description;
  std::string Nick;
  uint16_t Channels = 0;  // 0 until the node's info told it
};

// What a stream gives the connection to be told that its device or the server went away.
class TPwGoneListener {
 public:
  virtual ~TPwGoneListener() = default;
  // Loop thread, loop lock held. Node: the node that was removed (SPA_ID_INVALID: the server).
  virtual void Gone(uint32_t Node, const std::string& Why) = 0;
};

class TPwConnection {
 public:
  // Connects to the server the environment names, loading libpipewire once the socket answers;
  // null when it does not answer or the library cannot be loaded (Native says why: the socket
  // tried, the library, or the call that failed).
  static std::shared_ptr<TPwConnection> Connect(std::string& Native);
  ~TPwConnection();
  TPwConnection(const TPwConnection&) = delete;
  TPwConnection& operator=(const TPwConnection&) = delete;

  // False once the server went away (the connection is then only kept for open streams).
  bool Alive() const;
  // Why it is no longer alive.
  std::string LostReason() const;
  // The server's audio nodes now, in no particular order, and the generation of the set (it
  // changes with every change of a node, and is never that of another connection).
  std::vector<TPwNode> Nodes(uint64_t* Generation = nullptr) const;
  uint64_t Generation() const;
  // The node name of the server's default sink (Sink) or source, from its "default" metadata;
  // "" while it names none.
  std::string DefaultNode(bool Sink) const;
  // Any thread. From now on the changes of the node set and of the defaults are reported for
  // Driver (NotifyWaveDevicesChanged), from the loop thread; null: none from the time it returns.
  void ReportChanges(const TWaveDriver* Driver);

  pw_thread_loop* Loop() const { return FLoop; }
  pw_core* Core() const { return FCore; }
  void Lock() const { Pw().pw_thread_loop_lock(FLoop); }
  void Unlock() const { Pw().pw_thread_loop_unlock(FLoop); }
  // Loop lock held. A listener is told at most once; it detaches before it is destroyed.
  void Attach(TPwGoneListener* Listener);
  void Detach(TPwGoneListener* Listener);
  // Loop lock held: whether the node (by id) is still there.
  bool HasNode(uint32_t Id) const;

  struct TImpl;

 private:
  TPwConnection() = default;
  bool Start(std::string& Native);

  pw_thread_loop* FLoop = nullptr;
  pw_context* FContext = nullptr;
  pw_core* FCore = nullptr;
  std::unique_ptr<TImpl> FImpl;
};

// The socket a client of the environment's server connects to ("" when there is none to try).
std::string PipeWireSocketPath();
// Whether something answers on that socket now (never blocks, loads nothing).
bool PipeWireAnswers();
// Whether the driver can be used here: something answers on the socket and then libpipewire
// loads (the socket first, so a process with no server never loads the library).
bool PipeWireUsable();

}  // namespace tonvale::pw
