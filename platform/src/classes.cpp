// SPDX-License-Identifier: MIT
#include "tonvale/platform/classes.h"

#include <algorithm>
#include <charconv>

namespace tonvale {

// Turns component properties into name and text pairs and back, and keeps the tree of owned
// components. ReadStored passes the pairs in order to ReadProperty, and WriteStored gathers them
// through WriteProperties; the base versions here accept no name and write nothing. An owner
// deletes its components when it is destroyed.
void TPersistent::WriteProperties(TPropertyList& /*List*/, const std::string& /*Prefix*/) const {}

bool TPersistent::ReadProperty(const std::string& /*Name*/, const std::string& /*Value*/) { return false; }

std::string BoolToStored(bool Value) { return Value ? "True" : "False"; }

bool StoredToBool(const std::string& Name, const std::string& Text) {
  if (Text == "True") return true;
  if (Text == "False") return false;
  throw EReadError("Invalid property value \"" + Text + "\" for " + Name);
}

std::string IntToStored(int64_t Value) { return std::to_string(Value); }

int64_t StoredToInt(const std::string& Name, const std::string& Text, int64_t Min, int64_t Max) {
  int64_t value = 0;
  const char* end = Text.data() + Text.size();
  auto [ptr, ec] = std::from_chars(Text.data(), end, value);
  // from_chars skips no blanks and stops at the first character it cannot use, so "12x" leaves ptr
  // before end and is refused, as are "+5" and a number too large for int64_t.
  if (Text.empty() || ec != std::errc() || ptr != end || value < Min || value > Max)
    throw EReadError("Invalid property value \"" + Text + "\" for " + Name);
  return value;
}

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner != nullptr) {
    FOwner->FComponents.push_back(this);
    if (FOwner->Designing()) FComponentState |= csDesigning;
  }
}

TComponent::~TComponent() {
  FComponentState |= csDestroying;
  // Newest first. The loop ends because each child's destructor erases it from this list, so an
  // owned component must come from new.
  while (!FComponents.empty()) {
    TComponent* last = FComponents.back();
    delete last;  // removes itself from FComponents
  }
  if (FOwner != nullptr) {
    auto& siblings = FOwner->FComponents;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

void TComponent::SetDesigning(bool Value) {
  if (Value)
    FComponentState |= csDesigning;
  else
    FComponentState &= ~csDesigning;
  for (TComponent* c : FComponents) c->SetDesigning(Value);
}

void TComponent::Loaded() { FComponentState &= ~csLoading; }

void TComponent::ReadStored(const TPropertyList& List) {
  FComponentState |= csReading | csLoading;
  try {
    for (const auto& [name, value] : List)
      if (!ReadProperty(name, value)) throw EReadError("Property " + name + " does not exist");
  } catch (...) {
    // Pairs applied before the failure stay applied; only the flags are cleared.
    FComponentState &= ~(csReading | csLoading);
    throw;
  }
  FComponentState &= ~csReading;
  // Runs with csReading already cleared but csLoading still set.
  Loaded();
}

TPropertyList TComponent::WriteStored() const {
  TPropertyList list;
  WriteProperties(list, "");
  return list;
}

}  // namespace tonvale
