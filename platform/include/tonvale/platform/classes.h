// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// The component model: TObject, TPersistent (published properties that are stored with the
/// owning component) and TComponent (owner, name, life-cycle states, Loaded).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tonvale/platform/exception.h"
#include "tonvale/platform/export.h"

namespace tonvale {

/// The root of the component model's classes; an event's Sender is one.
class TONVALE_API TObject {
 public:
  /// Objects are destroyed through this base.
  virtual ~TObject() = default;
};

/// Stored properties: name/value pairs; nested objects use dotted names ("DataFormat.Channels").
using TPropertyList = std::vector<std::pair<std::string, std::string>>;

/// Raised when stored properties cannot be read: a malformed value or an unknown name.
class TONVALE_API EReadError : public Exception {
 public:
  /// An error with the message Msg.
  using Exception::Exception;
};

/// An object with published properties, stored with the component that owns it.
class TONVALE_API TPersistent : public TObject {
 public:
  /// Appends the published properties that differ from their defaults, names prefixed by Prefix.
  virtual void WriteProperties(TPropertyList& List, const std::string& Prefix) const;
  /// Applies one stored property; returns false when Name is not a stored property here.
  virtual bool ReadProperty(const std::string& Name, const std::string& Value);
};

/// The stored text of a bool ("True" or "False").
TONVALE_API std::string BoolToStored(bool Value);
/// The bool that Text stores; raises EReadError naming the property Name on malformed text.
TONVALE_API bool StoredToBool(const std::string& Name, const std::string& Text);
/// The stored text of an integer (decimal).
TONVALE_API std::string IntToStored(int64_t Value);
/// The integer that Text stores, from Min to Max; raises EReadError naming the property Name on
/// malformed text or a value out of range.
TONVALE_API int64_t StoredToInt(const std::string& Name, const std::string& Text, int64_t Min, int64_t Max);

/// The bits of TComponent::ComponentState().
enum TComponentStateFlag : uint32_t {
  csLoading = 1,     ///< stored properties are being loaded
  csReading = 2,     ///< stored properties are being read: writing Active only records it
  csDesigning = 4,   ///< hosted by a form designer: no device is ever opened
  csDestroying = 8   ///< being destroyed
};

/// A component: owned by another (which destroys it with itself), named, with life-cycle states
/// and stored properties.
class TONVALE_API TComponent : public TPersistent {
 public:
  /// A component owned by AOwner (none: nullptr), which destroys it with itself.
  explicit TComponent(TComponent* AOwner = nullptr);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  /// Destroys the owned components, last first, then leaves the owner.
  ~TComponent() override;

  /// The component that owns this one, or nullptr.
  TComponent* Owner() const { return FOwner; }
  /// The number of components this one owns.
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  /// The owned component at Index, in the order they were created (std::out_of_range past them).
  TComponent* Components(int Index) const { return FComponents.at(Index); }
  ///@{
  /// The component's name.
  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  ///@}

  /// The life-cycle states, a set of TComponentStateFlag bits.
  uint32_t ComponentState() const { return FComponentState; }
  /// True in design mode (csDesigning).
  bool Designing() const { return (FComponentState & csDesigning) != 0; }
  /// True while stored properties are being read (csReading).
  bool Reading() const { return (FComponentState & csReading) != 0; }
  /// Design mode: the component is hosted by a form designer. Applies to the owned components too.
  void SetDesigning(bool Value);

  /// Loading: every stored property of List is applied in the being-read state, then Loaded runs.
  /// A name that is no stored property raises EReadError.
  void ReadStored(const TPropertyList& List);
  /// Storing: the published properties that differ from their defaults.
  TPropertyList WriteStored() const;

 protected:
  /// Called once all stored properties have been read.
  virtual void Loaded();

 private:
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  std::string FName;
  uint32_t FComponentState = 0;
};

}  // namespace tonvale
