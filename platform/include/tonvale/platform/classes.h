#pragma once
// The component model: TObject, TPersistent (published properties that are stored with the
// owning component) and TComponent (owner, name, life-cycle states, Loaded).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tonvale/platform/exception.h"
#include "tonvale/platform/export.h"

namespace tonvale {

class TONVALE_API TObject {
 public:
  virtual ~TObject() = default;
};

// Stored properties: name/value pairs; nested objects use dotted names ("DataFormat.Channels").
using TPropertyList = std::vector<std::pair<std::string, std::string>>;

class TONVALE_API EReadError : public Exception {
 public:
  using Exception::Exception;
};

class TONVALE_API TPersistent : public TObject {
 public:
  // Appends the published properties that differ from their defaults, names prefixed by Prefix.
  virtual void WriteProperties(TPropertyList& List, const std::string& Prefix) const;
  // Applies one stored property; returns false when Name is not a stored property here.
  virtual bool ReadProperty(const std::string& Name, const std::string& Value);
};

// Text forms of stored values; the readers raise EReadError on malformed text.
TONVALE_API std::string BoolToStored(bool Value);
TONVALE_API bool StoredToBool(const std::string& Name, const std::string& Text);
TONVALE_API std::string IntToStored(int64_t Value);
TONVALE_API int64_t StoredToInt(const std::string& Name, const std::string& Text, int64_t Min, int64_t Max);

enum TComponentStateFlag : uint32_t { csLoading = 1, csReading = 2, csDesigning = 4, csDestroying = 8 };

class TONVALE_API TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner = nullptr);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  // Destroys the owned components, last first, then leaves the owner.
  ~TComponent() override;

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const { return FComponents.at(Index); }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }

  uint32_t ComponentState() const { return FComponentState; }
  bool Designing() const { return (FComponentState & csDesigning) != 0; }
  bool Reading() const { return (FComponentState & csReading) != 0; }
  // Design mode: the component is hosted by a form designer. Applies to the owned components too.
  void SetDesigning(bool Value);

  // Loading: every stored property of List is applied in the being-read state, then Loaded runs.
  // A name that is no stored property raises EReadError.
  void ReadStored(const TPropertyList& List);
  // Storing: the published properties that differ from their defaults.
  TPropertyList WriteStored() const;

 protected:
  // Called once all stored properties have been read.
  virtual void Loaded();

 private:
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  std::string FName;
  uint32_t FComponentState = 0;
};

}  // namespace tonvale
