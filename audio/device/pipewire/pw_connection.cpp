// SPDX-License-Identifier: MIT
#include "pipewire/pw_connection.h"

#include <pipewire/extensions/metadata.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "sound_servers.h"
#include "pipewire/pw_format.h"
#include "pipewire/pw_names.h"
#include "tonvale/audio.h"

namespace tonvale::pw {

namespace {

constexpr int kSyncSeconds = 3;
// Frames a stream's converter carries in one cycle at most (see Start).
constexpr uint32_t kQuantumLimit = 8192 * (kMaxRate / 48000);

std::string Prop(const spa_dict* Props, const char* Key) {
  // A missing dictionary and a missing key both give an empty string. The result is a copy, so it
  // outlives the event that lent the dictionary.
  const char* v = Props != nullptr ? spa_dict_lookup(Props, Key) : nullptr;
  return v != nullptr ? v : "";
}

// "audio.channels", else the entries of "audio.position" ("[ FL FR ]" or "FL,FR").
uint16_t ChannelsOf(const spa_dict* Props) {
  const std::string channels = Prop(Props, "audio.channels");
  if (!channels.empty()) {
    const long n = std::strtol(channels.c_str(), nullptr, 10);
    // A count that is unreadable or outside 1 to 64 falls through to the position list. The result
    // is 0 when neither property tells.
    if (n > 0 && n <= 64) return static_cast<uint16_t>(n);
  }
  const std::string position = Prop(Props, "audio.position");
  uint16_t n = 0;
  bool inName = false;
  for (char c : position) {
    const bool name = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    // A name is counted at its first character only. In "[ FL FR ]" the first F makes 1, L adds
    // nothing, the blank ends the name and the second F makes 2.
    if (name && !inName) ++n;
    inName = name;
  }
  return n;
}

// What a node's coming or going changes: a sink is an output and the monitor of an input.
uint32_t ListsOf(const TPwNode& Node) { return Node.Sink ? dcOutputList | dcInputList : dcInputList; }

// Generations are unique in the process, so a list made on a connection since gone never
// passes for one of its successor.
uint64_t FreshGeneration() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

}  // namespace

struct TPwConnection::TImpl {
  TPwConnection* Owner = nullptr;
  pw_registry* Registry = nullptr;
  spa_hook CoreListener{};
  spa_hook RegistryListener{};
  int PendingSeq = -1;
  bool SyncDone = false;

  // Bound nodes, for their info (the channel count).
  struct TBound {
    TImpl* Impl = nullptr;
    uint32_t Id = 0;
    pw_proxy* Proxy = nullptr;
    spa_hook Listener{};
  };
  std::map<uint32_t, std::unique_ptr<TBound>> Bound;  // loop lock

  mutable std::mutex NodesLock;
  std::map<uint32_t, TPwNode> Nodes;  // NodesLock
  uint64_t Generation = FreshGeneration();  // NodesLock
  bool Alive = true;                  // NodesLock
  std::string Lost;                   // NodesLock

  std::string Defaults[2];            // NodesLock: the default sink's node name, the source's

  pw_proxy* Metadata = nullptr;  // loop lock: the "default" metadata, bound
  uint32_t MetadataId = SPA_ID_INVALID;  // loop lock
  spa_hook MetadataListener{};

  std::mutex ReportLock;
  const TWaveDriver* Reporter = nullptr;  // ReportLock

  std::vector<TPwGoneListener*> Listeners;  // loop lock

  uint32_t PendingChanges = 0;  // loop lock: gathered until the round trip below returns
  int ChangesSeq = -1;          // loop lock

  // Changes come in bursts (a card's nodes, a node and the default that follows it): they are
  // gathered until a round trip to the server returns, which comes after everything the server
  // had sent by then.
  void Changed(uint32_t Changes) {
    PendingChanges |= Changes;
    if (ChangesSeq < 0) ChangesSeq = pw_core_sync(Owner->FCore, PW_ID_CORE, 0);
    if (ChangesSeq < 0) Report(std::exchange(PendingChanges, 0u));
  }

  void Report(uint32_t Changes) {
    std::lock_guard lk(ReportLock);
    if (Reporter != nullptr) NotifyWaveDevicesChanged(Reporter, Changes);
  }

  // What the node's coming or going changes, the mapper's device too when it is the default.
  uint32_t ChangesOf(const TPwNode& Node) {
    std::lock_guard lk(NodesLock);
    const bool isDefault = Node.Name == Defaults[Node.Sink ? 0 : 1];
    return ListsOf(Node) | (isDefault ? (Node.Sink ? dcDefaultOutput : dcDefaultInput) : 0u);
  }

  static int OnProperty(void* Data, uint32_t Subject, const char* Key, const char*, const char* Value) {
    auto* impl = static_cast<TImpl*>(Data);
    if (Subject != PW_ID_CORE) return 0;
    const std::string key = Key != nullptr ? Key : "";
    uint32_t changes = 0;
    if (key.empty() || key == "default.audio.sink") changes |= impl->SetDefault(0, Value);
    if (key.empty() || key == "default.audio.source") changes |= impl->SetDefault(1, Value);
    if (changes != 0) impl->Changed(changes);
    return 0;
  }

  // The change of the mapper's device when default Which ([0] sink, [1] source) is now Value.
  uint32_t SetDefault(int Which, const char* Value) {
    const std::string name = Value != nullptr ? DefaultNodeName(Value) : "";
    std::lock_guard lk(NodesLock);
    if (Defaults[Which] == name) return 0;
    Defaults[Which] = name;
    return Which == 0 ? dcDefaultOutput : dcDefaultInput;
  }

  void BindMetadata(uint32_t Id, const spa_dict* Props) {
    if (Metadata != nullptr || Prop(Props, PW_KEY_METADATA_NAME) != "default") return;
    static const pw_metadata_events kMetadataEvents = {
        .version = PW_VERSION_METADATA_EVENTS,
        .property = &TImpl::OnProperty,
    };
    Metadata = static_cast<pw_proxy*>(pw_registry_bind(Registry, Id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (Metadata == nullptr) return;
    MetadataId = Id;
    pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(Metadata), &MetadataListener, &kMetadataEvents, this);
  }

  void UnbindMetadata() {
    if (Metadata == nullptr) return;
    spa_hook_remove(&MetadataListener);
    Pw().pw_proxy_destroy(Metadata);
    Metadata = nullptr;
  }

  void Tell(uint32_t Node, const std::string& Why) {
    // A listener may detach while told: walk a copy.
    std::vector<TPwGoneListener*> all = Listeners;
    // Each listener is looked up again before its call, so one that an earlier listener detached
    // is skipped. NodesLock is not held here, which lets a listener ask HasNode or Alive.
    for (TPwGoneListener* l : all)
      if (std::find(Listeners.begin(), Listeners.end(), l) != Listeners.end()) l->Gone(Node, Why);
  }

  void Unbind(uint32_t Id) {
    auto it = Bound.find(Id);
    // Removals arrive for every kind of global, so an id that was never bound is normal.
    if (it == Bound.end()) return;
    // The hook lives inside the TBound, so it is unlinked and the proxy destroyed before erase
    // frees that memory.
    spa_hook_remove(&it->second->Listener);
    Pw().pw_proxy_destroy(it->second->Proxy);
    Bound.erase(it);
  }

  static void OnNodeInfo(void* Data, const pw_node_info* Info) {
    auto* b = static_cast<TBound*>(Data);
    if (Info == nullptr || (Info->change_mask & PW_NODE_CHANGE_MASK_PROPS) == 0) return;
    const uint16_t channels = ChannelsOf(Info->props);
    std::lock_guard lk(b->Impl->NodesLock);
    auto it = b->Impl->Nodes.find(b->Id);
    if (it == b->Impl->Nodes.end() || channels == 0 || it->second.Channels == channels) return;
    it->second.Channels = channels;
    b->Impl->Generation = FreshGeneration();
  }

  static void OnGlobal(void* Data, uint32_t Id, uint32_t, const char* Type, uint32_t, const spa_dict* Props) {
    auto* impl = static_cast<TImpl*>(Data);
    if (Type != nullptr && std::strcmp(Type, PW_TYPE_INTERFACE_Metadata) == 0) return impl->BindMetadata(Id, Props);
    if (Type == nullptr || std::strcmp(Type, PW_TYPE_INTERFACE_Node) != 0) return;
    const std::string media = Prop(Props, PW_KEY_MEDIA_CLASS);
    if (media != "Audio/Sink" && media != "Audio/Source" && media != "Audio/Source/Virtual") return;
    TPwNode node;
    node.Id = Id;
    node.Serial = std::strtoull(Prop(Props, PW_KEY_OBJECT_SERIAL).c_str(), nullptr, 10);
    if (node.Serial == 0) node.Serial = Id;
    node.Sink = media == "Audio/Sink";
    node.Name = Prop(Props, PW_KEY_NODE_NAME);
    node.Description = Prop(Props, PW_KEY_NODE_DESCRIPTION);
    node.Nick = Prop(Props, PW_KEY_NODE_NICK);
    {
      std::lock_guard lk(impl->NodesLock);
      impl->Nodes[Id] = node;
      impl->Generation = FreshGeneration();
    }
    static const pw_node_events kNodeEvents = {
        .version = PW_VERSION_NODE_EVENTS,
        .info = &TImpl::OnNodeInfo,
        .param = nullptr,
    };
    auto bound = std::make_unique<TBound>();
    bound->Impl = impl;
    bound->Id = Id;
    bound->Proxy = static_cast<pw_proxy*>(pw_registry_bind(impl->Registry, Id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (bound->Proxy != nullptr) {
      Pw().pw_proxy_add_object_listener(bound->Proxy, &bound->Listener, &kNodeEvents, bound.get());
      impl->Bound[Id] = std::move(bound);
    }
    impl->Changed(impl->ChangesOf(node));
  }

  static void OnGlobalRemove(void* Data, uint32_t Id) {
    auto* impl = static_cast<TImpl*>(Data);
    if (Id == impl->MetadataId) impl->UnbindMetadata();
    std::optional<TPwNode> gone;
    {
      std::lock_guard lk(impl->NodesLock);
      auto it = impl->Nodes.find(Id);
      if (it != impl->Nodes.end()) {
        gone = it->second;
        impl->Nodes.erase(it);
        impl->Generation = FreshGeneration();
      }
    }
    impl->Unbind(Id);
    if (!gone) return;
    impl->Tell(Id, "the device was removed from the PipeWire server");
    impl->Changed(impl->ChangesOf(*gone));
  }

  static void OnDone(void* Data, uint32_t Id, int Seq) {
    auto* impl = static_cast<TImpl*>(Data);
    if (Id == PW_ID_CORE && Seq == impl->ChangesSeq) {
      impl->ChangesSeq = -1;
      impl->Report(std::exchange(impl->PendingChanges, 0u));
    }
    if (Id == PW_ID_CORE && Seq == impl->PendingSeq) {
      impl->SyncDone = true;
      Pw().pw_thread_loop_signal(impl->Owner->FLoop, false);
    }
  }

  static void OnError(void* Data, uint32_t Id, int, int Res, const char* Message) {
    auto* impl = static_cast<TImpl*>(Data);
    if (Id != PW_ID_CORE) return;
    // The connection to the server is broken (it stopped, or dropped us).
    const std::string why = std::string("the PipeWire server went away (") + (Message ? Message : "") + ": " +
                            spa_strerror(Res) + ")";
    {
      std::lock_guard lk(impl->NodesLock);
      if (!impl->Alive) return;
      impl->Alive = false;
      impl->Lost = why;
      impl->Nodes.clear();
      impl->Generation = FreshGeneration();
    }
    impl->Tell(SPA_ID_INVALID, why);
    impl->Report(impl->PendingChanges | dcOutputList | dcInputList | dcDefaultOutput | dcDefaultInput);
    Pw().pw_thread_loop_signal(impl->Owner->FLoop, false);
  }

  // Loop lock held: a round trip to the server, so every event sent before it has arrived.
  bool Sync() {
    SyncDone = false;
    // The loop lock is held, so OnDone cannot run before PendingSeq is stored. The timed wait
    // below gives the lock up while it sleeps, which is what lets the callbacks in.
    PendingSeq = pw_core_sync(Owner->FCore, PW_ID_CORE, 0);
    // A signal alone proves nothing, since OnError sends one too; SyncDone decides.
    while (!SyncDone) {
      {
        std::lock_guard lk(NodesLock);
        if (!Alive) return false;
      }
      if (Pw().pw_thread_loop_timed_wait(Owner->FLoop, kSyncSeconds) != 0) return false;
    }
    return true;
  }
};

std::string PipeWireSocketPath() {
  return ServerSocketPath(TSoundServer::PipeWire, ServerPlacesFromEnvironment());
}

bool PipeWireAnswers() {
  return ServerReachable(TSoundServer::PipeWire, ServerPlacesFromEnvironment());
}

bool PipeWireUsable() {
  std::string native;
  // The socket is tried first, so the library is loaded only where a server answers.
  return PipeWireAnswers() && LoadPipeWire(native) != nullptr;
}

std::shared_ptr<TPwConnection> TPwConnection::Connect(std::string& Native) {
  if (!PipeWireAnswers()) {
    const std::string socket = PipeWireSocketPath();
    Native = "PipeWire: " + std::string(spa_strerror(-EHOSTDOWN)) +
             (socket.empty() ? " (no XDG_RUNTIME_DIR to find it in)" : " (nothing answers at " + socket + ")");
    return nullptr;
  }
  if (LoadPipeWire(Native) == nullptr) return nullptr;
  std::shared_ptr<TPwConnection> c(new TPwConnection);
  // Start may stop halfway; dropping the only reference runs the destructor, which releases just
  // the parts that were made.
  if (!c->Start(Native)) return nullptr;
  return c;
}

bool TPwConnection::Start(std::string& Native) {
  FImpl = std::make_unique<TImpl>();
  FImpl->Owner = this;
  FLoop = Pw().pw_thread_loop_new("tonvale-pw", nullptr);
  if (FLoop == nullptr) {
    Native = std::string("PipeWire: pw_thread_loop_new: ") + spa_strerror(-errno);
    return false;
  }
  // The real-time configuration: the server's data thread runs the streams' process callbacks.
  // A stream's converter runs in this process and carries at most the context's quantum limit of
  // frames a cycle, dropping the rest; the default (8192) is less than a cycle of 4096 frames of a
  // 96 kHz graph at any rate above 192 kHz. The limit here holds a cycle of 8192 frames of a 48 kHz
  // graph (the server's default limit) at the highest rate the driver takes.
  pw_properties* props = Pw().pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr);
  if (props != nullptr)
    Pw().pw_properties_setf(props, "default.clock.quantum-limit", "%u", kQuantumLimit);
  FContext = Pw().pw_context_new(Pw().pw_thread_loop_get_loop(FLoop), props, 0);
  if (FContext == nullptr) {
    Native = std::string("PipeWire: pw_context_new: ") + spa_strerror(-errno);
    return false;
  }
  if (int r = Pw().pw_thread_loop_start(FLoop); r < 0) {
    Native = std::string("PipeWire: pw_thread_loop_start: ") + spa_strerror(r);
    return false;
  }
  Lock();
  FCore = Pw().pw_context_connect(FContext, nullptr, 0);
  if (FCore == nullptr) {
    Native = "PipeWire: pw_context_connect: " + std::string(spa_strerror(-errno)) + " (at " + PipeWireSocketPath() + ")";
    Unlock();
    return false;
  }
  static const pw_core_events kCoreEvents = {
      .version = PW_VERSION_CORE_EVENTS,
      .info = nullptr,
      .done = &TImpl::OnDone,
      .ping = nullptr,
      .error = &TImpl::OnError,
      .remove_id = nullptr,
      .bound_id = nullptr,
      .add_mem = nullptr,
      .remove_mem = nullptr,
  };
  static const pw_registry_events kRegistryEvents = {
      .version = PW_VERSION_REGISTRY_EVENTS,
      .global = &TImpl::OnGlobal,
      .global_remove = &TImpl::OnGlobalRemove,
  };
  pw_core_add_listener(FCore, &FImpl->CoreListener, &kCoreEvents, FImpl.get());
  FImpl->Registry = pw_core_get_registry(FCore, PW_VERSION_REGISTRY, 0);
  if (FImpl->Registry != nullptr)
    pw_registry_add_listener(FImpl->Registry, &FImpl->RegistryListener, &kRegistryEvents, FImpl.get());
  // Two round trips: the registry's entries, then the infos of the nodes bound for them.
  const bool ok = FImpl->Registry != nullptr && FImpl->Sync() && FImpl->Sync();
  if (!ok) Native = "PipeWire: the server at " + PipeWireSocketPath() + " did not answer in time";
  Unlock();
  return ok;
}

TPwConnection::~TPwConnection() {
  if (FLoop != nullptr) Pw().pw_thread_loop_stop(FLoop);
  if (FImpl) {
    for (auto& [id, bound] : FImpl->Bound) {
      spa_hook_remove(&bound->Listener);
      Pw().pw_proxy_destroy(bound->Proxy);
    }
    FImpl->Bound.clear();
    FImpl->UnbindMetadata();
    if (FImpl->Registry != nullptr) {
      spa_hook_remove(&FImpl->RegistryListener);
      Pw().pw_proxy_destroy(reinterpret_cast<pw_proxy*>(FImpl->Registry));
    }
    if (FCore != nullptr) spa_hook_remove(&FImpl->CoreListener);
  }
  if (FCore != nullptr) Pw().pw_core_disconnect(FCore);
  if (FContext != nullptr) Pw().pw_context_destroy(FContext);
  if (FLoop != nullptr) Pw().pw_thread_loop_destroy(FLoop);
}

bool TPwConnection::Alive() const {
  std::lock_guard lk(FImpl->NodesLock);
  return FImpl->Alive;
}

std::string TPwConnection::LostReason() const {
  std::lock_guard lk(FImpl->NodesLock);
  return FImpl->Lost;
}

std::vector<TPwNode> TPwConnection::Nodes(uint64_t* Generation) const {
  std::lock_guard lk(FImpl->NodesLock);
  if (Generation != nullptr) *Generation = FImpl->Generation;
  std::vector<TPwNode> nodes;
  for (const auto& [id, node] : FImpl->Nodes) nodes.push_back(node);
  return nodes;
}

uint64_t TPwConnection::Generation() const {
  std::lock_guard lk(FImpl->NodesLock);
  return FImpl->Generation;
}

std::string TPwConnection::DefaultNode(bool Sink) const {
  std::lock_guard lk(FImpl->NodesLock);
  return FImpl->Defaults[Sink ? 0 : 1];
}

void TPwConnection::ReportChanges(const TWaveDriver* Driver) {
  std::lock_guard lk(FImpl->ReportLock);
  FImpl->Reporter = Driver;
}

// Listeners has no lock of its own, so the caller holds the loop lock here and in Detach.
void TPwConnection::Attach(TPwGoneListener* Listener) { FImpl->Listeners.push_back(Listener); }

void TPwConnection::Detach(TPwGoneListener* Listener) {
  auto& l = FImpl->Listeners;
  // Removes every entry of this listener and does nothing if there is none. It may be called from
  // within Gone, since Tell walks a copy.
  l.erase(std::remove(l.begin(), l.end(), Listener), l.end());
}

bool TPwConnection::HasNode(uint32_t Id) const {
  std::lock_guard lk(FImpl->NodesLock);
  return FImpl->Nodes.count(Id) > 0;
}

}  // namespace tonvale::pw
