// SPDX-License-Identifier: MIT
// The device boxes follow the library's device-change events at once, with no box dropped down
// and no timer: item 0 stays "Mapper", the device it stands for its tooltip and accessible
// description.
#include "window_fixture.h"

namespace tonvale::test {
namespace {

std::string Note(QComboBox* Box, Qt::ItemDataRole Role) { return Box->itemData(0, Role).toString().toStdString(); }

// Serves the event loop until Done holds, at most a second.
bool WithinASecond(const std::function<bool()>& Done) { return QTest::qWaitFor(Done, 1000); }

class DeviceEventsWindow : public WindowTest {
 protected:
  void SetUp() override {
    v->AddInput({.Name = "Mic", .Source = VirtualSilence()});
    v->AddInput({.Name = "Headset", .Source = VirtualSilence()});
    v->AddOutput({.Name = "Speakers"});
    Create();
  }
  using Devices = std::vector<std::string>;
};

TEST_F(DeviceEventsWindow, ADevicePluggedInAppearsInTheBoxAtOnce) {
  v->AddInput({.Name = "USB Microphone"});
  v->AddOutput({.Name = "HDMI"});
  EXPECT_TRUE(WithinASecond([&] { return Items(form->ComboBoxInput).size() == 4; })) << "the box did not follow";
  EXPECT_EQ(Items(form->ComboBoxInput), Devices({"Mapper", "Mic", "Headset", "USB Microphone"}));
  EXPECT_EQ(Items(form->ComboBoxOutput), Devices({"Mapper", "Speakers", "HDMI"}));
}

TEST_F(DeviceEventsWindow, ASelectionIsKeptByNameAndFallsBackToMapperWhenItsDeviceGoes) {
  form->ComboBoxInput->SetItemIndex(2);  // Headset
  v->Unplug(TWaveDirection::Input, 0);   // Mic
  ASSERT_TRUE(WithinASecond([&] { return Items(form->ComboBoxInput).size() == 2; })) << "the box did not follow";
  EXPECT_EQ(form->ComboBoxInput->currentText(), "Headset");
  v->Unplug(TWaveDirection::Input, 0);  // Headset itself
  ASSERT_TRUE(WithinASecond([&] { return Items(form->ComboBoxInput).size() == 1; })) << "the box did not follow";
  EXPECT_EQ(form->ComboBoxInput->ItemIndex(), 0);
}

TEST_F(DeviceEventsWindow, MappersTooltipAndDescriptionNameTheDeviceItStandsForAndFollowIt) {
  EXPECT_EQ(form->ComboBoxInput->itemText(0), "Mapper");
  EXPECT_EQ(Note(form->ComboBoxInput, Qt::ToolTipRole), "Mic");
  EXPECT_EQ(Note(form->ComboBoxInput, Qt::AccessibleDescriptionRole), "Mic");
  EXPECT_EQ(Note(form->ComboBoxOutput, Qt::ToolTipRole), "Speakers");
  v->SetMapper(TWaveDirection::Input, 1);
  EXPECT_TRUE(WithinASecond([&] { return Note(form->ComboBoxInput, Qt::ToolTipRole) == "Headset"; }))
      << "the tooltip did not follow the mapper";
  EXPECT_EQ(Note(form->ComboBoxInput, Qt::AccessibleDescriptionRole), "Headset");
  EXPECT_EQ(form->ComboBoxInput->itemText(0), "Mapper");
}

TEST_F(DeviceEventsWindow, WhileRecordingTheBoxesWaitForStop) {
  form->ComboBoxInput->SetItemIndex(1);
  Click(form->ButtonRecord);
  v->AddInput({.Name = "USB Microphone"});
  QTest::qWait(200);
  EXPECT_EQ(form->ComboBoxInput->count(), 3);
  Click(form->ButtonStop);
  EXPECT_EQ(Items(form->ComboBoxInput), Devices({"Mapper", "Mic", "Headset", "USB Microphone"}));
  EXPECT_EQ(form->ComboBoxInput->currentText(), "Mic");
}

TEST_F(DeviceEventsWindow, AClosedWindowIsToldNothing) {
  form.reset();
  FormMain = nullptr;
  v->AddInput({.Name = "USB Microphone"});
  QTest::qWait(200);  // a handler left behind would run on the window that is gone
  SUCCEED();
}

}  // namespace
}  // namespace tonvale::test
