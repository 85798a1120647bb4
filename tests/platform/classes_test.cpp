// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "tonvale/platform/classes.h"

namespace tonvale {
namespace {

// Checks component ownership, the stored-property round trip and design mode through two small
// component classes. One logs its name here when destroyed, which exposes the order of
// destruction; the other has a flag that is stored at once but takes effect only outside reading
// and design mode. ReadStored passes stored pairs to ReadProperty and then reaches Loaded, where
// the flag held back is applied. The log is shared by the tests, so those that use it clear it
// first.
std::vector<std::string> gDestroyed;

class TNamed : public TComponent {
 public:
  TNamed(TComponent* AOwner, const std::string& AName) : TComponent(AOwner) { SetName(AName); }
  // The name is logged before the base destructor runs, so an owner appears ahead of the
  // components it owns.
  ~TNamed() override { gDestroyed.push_back(Name()); }
};

// A component with an Active-style stored flag that only takes effect outside reading.
class TSwitch : public TComponent {
 public:
  using TComponent::TComponent;
  bool Active() const { return Designing() ? FActive : FOn; }
  void SetActive(bool Value) {
    // Applied counts real switches. Setting the value already in force, or setting it while
    // designing or reading, leaves FOn and the count alone.
    if (Value != Active() && !Designing() && !Reading()) {
      FOn = Value;
      ++Applied;
    }
    // Stored even when nothing was switched, so that Loaded can apply it later.
    FActive = Value;
  }
  int Level() const { return FLevel; }
  void WriteProperties(TPropertyList& List, const std::string& Prefix) const override {
    if (FActive) List.emplace_back(Prefix + "Active", BoolToStored(true));
    // The 5 must match FLevel's initial value; otherwise a default would be written, or a changed
    // value lost.
    if (FLevel != 5) List.emplace_back(Prefix + "Level", IntToStored(FLevel));
  }
  bool ReadProperty(const std::string& Name, const std::string& Value) override {
    if (Name == "Active") {
      SetActive(StoredToBool(Name, Value));
      ReadWhileReading = Reading();
      return true;
    }
    if (Name == "Level") {
      FLevel = static_cast<int>(StoredToInt(Name, Value, 0, 10));
      return true;
    }
    return false;
  }
  int Applied = 0;
  bool ReadWhileReading = false;
  int LoadedCalls = 0;

 protected:
  void Loaded() override {
    TComponent::Loaded();
    ++LoadedCalls;
    // Reading has ended by now, so a stored True differs from FOn and is switched on here.
    SetActive(FActive);
  }

 private:
  bool FActive = false;
  bool FOn = false;
  int FLevel = 5;
};

TEST(Component, OwnerFreesOwnedComponentsLastFirst) {
  gDestroyed.clear();
  auto* root = new TNamed(nullptr, "root");
  auto* a = new TNamed(root, "a");
  new TNamed(a, "a1");
  new TNamed(root, "b");
  EXPECT_EQ(root->ComponentCount(), 2);
  EXPECT_EQ(a->Owner(), root);
  delete root;
  EXPECT_EQ(gDestroyed, (std::vector<std::string>{"root", "b", "a", "a1"}));
}

TEST(Component, DeletingAnOwnedComponentLeavesItsOwner) {
  gDestroyed.clear();
  TNamed root(nullptr, "root");
  auto* a = new TNamed(&root, "a");
  delete a;
  EXPECT_EQ(root.ComponentCount(), 0);
}

TEST(Component, StoredFlagIsAppliedAtLoadedNotWhileBeingRead) {
  TSwitch s;
  s.ReadStored({{"Active", "True"}, {"Level", "7"}});
  EXPECT_TRUE(s.ReadWhileReading);
  EXPECT_EQ(s.LoadedCalls, 1);
  EXPECT_EQ(s.Applied, 1);  // once, at Loaded
  EXPECT_TRUE(s.Active());
  EXPECT_FALSE(s.Reading());
  EXPECT_EQ(s.Level(), 7);
}

TEST(Component, WritesOnlyValuesThatDifferFromDefaultsAndReadsThemBack) {
  TSwitch s;
  EXPECT_TRUE(s.WriteStored().empty());
  s.SetActive(true);
  const TPropertyList stored = s.WriteStored();
  EXPECT_EQ(stored, (TPropertyList{{"Active", "True"}}));
  TSwitch copy;
  copy.ReadStored(stored);
  EXPECT_TRUE(copy.Active());
}

TEST(Component, MalformedOrUnknownStoredPropertiesRaiseAndLeaveTheReadingState) {
  // In turn: an unknown name, a number above the limit of 10, text that is no number, and a word
  // that is no stored boolean.
  const TPropertyList bad[] = {{{"Nope", "1"}}, {{"Level", "11"}}, {{"Level", "x"}}, {{"Active", "yes"}}};
  for (const auto& list : bad) {
    TSwitch s;
    EXPECT_THROW(s.ReadStored(list), EReadError) << list[0].first;
    EXPECT_FALSE(s.Reading());
    EXPECT_EQ(s.LoadedCalls, 0);
  }
}

TEST(Component, DesignModeOnlyStoresAndPassesToOwnedComponents) {
  TSwitch owner;
  auto* child = new TSwitch(&owner);
  owner.SetDesigning(true);
  EXPECT_TRUE(child->Designing());
  child->SetActive(true);
  EXPECT_TRUE(child->Active());
  EXPECT_EQ(child->Applied, 0);
  // A component created after the owner entered design mode must take the mode over too.
  auto* late = new TSwitch(&owner);
  EXPECT_TRUE(late->Designing());
}

}  // namespace
}  // namespace tonvale
