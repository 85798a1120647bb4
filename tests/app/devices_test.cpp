// SPDX-License-Identifier: MIT
// The device boxes follow the driver's lists while nothing is open.
#include "window_fixture.h"

namespace tonvale::test {
namespace {

class Devices : public WindowTest {
 protected:
  void SetUp() override {
    for (const char* n : {"Mic", "Line", "Headset"}) v->AddInput({.Name = n, .Source = VirtualSilence()});
    v->AddOutput({.Name = "Speakers"});
    Create();
  }
  // The user drops a box down.
  void DropDown(toolkit::TComboBox* Box) {
    // showPopup is virtual, so the call through QComboBox still runs an override in TComboBox.
    static_cast<QComboBox*>(Box)->showPopup();
    Box->hidePopup();
  }
};

TEST_F(Devices, ADevicePluggedInWhileIdleAppearsWhenTheBoxDropsDown) {
  v->AddInput({.Name = "USB Microphone"});
  v->AddOutput({.Name = "HDMI"});
  DropDown(form->ComboBoxInput);
  EXPECT_EQ(Items(form->ComboBoxInput), std::vector<std::string>({"Mapper", "Mic", "Line", "Headset", "USB Microphone"}));
  form->ComboBoxOutput->SetItemIndex(1);
  DropDown(form->ComboBoxOutput);
  EXPECT_EQ(Items(form->ComboBoxOutput), std::vector<std::string>({"Mapper", "Speakers", "HDMI"}));
  EXPECT_EQ(form->ComboBoxOutput->currentText(), "Speakers");
}

TEST_F(Devices, TheSelectionIsKeptByNameAndFallsBackToMapperWhenItsDeviceWentAway) {
  form->ComboBoxInput->SetItemIndex(3);  // Headset
  v->Unplug(TWaveDirection::Input, 0);   // Mic: Headset moves down to device 1
  form->RefreshDeviceBoxes();
  EXPECT_EQ(Items(form->ComboBoxInput), std::vector<std::string>({"Mapper", "Line", "Headset"}));
  EXPECT_EQ(form->ComboBoxInput->currentText(), "Headset");
  Click(form->ButtonRecord);
  Click(form->ButtonStop);
  // Headset is now item 2 and so device 1. Had the box kept its old index 3, the open would have
  // asked for device 2, which no longer exists.
  EXPECT_EQ(v->Calls("waveInOpen").back().Args[1], 1) << "the device the box names";
  v->Unplug(TWaveDirection::Input, 1);  // Headset itself
  form->RefreshDeviceBoxes();
  EXPECT_EQ(form->ComboBoxInput->currentText(), "Mapper");
  EXPECT_EQ(form->ComboBoxInput->ItemIndex(), 0);
}

TEST_F(Devices, WhileRecordingTheBoxesStayAsTheyAreAndCatchUpAfterStop) {
  form->ComboBoxInput->SetItemIndex(2);  // Line
  Click(form->ButtonRecord);
  v->AddInput({.Name = "USB Microphone"});
  form->RefreshDeviceBoxes();  // as an activation of the window would
  // Still Mapper and the three first inputs: a refresh during a recording leaves the list alone.
  EXPECT_EQ(form->ComboBoxInput->count(), 4);
  EXPECT_FALSE(form->ComboBoxInput->isEnabled());
  Click(form->ButtonStop);
  // No refresh is called here, so the Stop click itself has to bring the list up to date.
  EXPECT_EQ(Items(form->ComboBoxInput), std::vector<std::string>({"Mapper", "Mic", "Line", "Headset", "USB Microphone"}));
  EXPECT_EQ(form->ComboBoxInput->currentText(), "Line");
}

TEST_F(Devices, TheBoxesShowTheFullNameWhereTheRecordCutsItShort) {
  const std::string longName = "Built-in Audio Analog Stereo Microphone (front)";
  v->AddInput({.Name = longName});
  form->RefreshDeviceBoxes();
  // Item 4 is device 3, after Mapper and the three inputs of the fixture.
  EXPECT_EQ(form->ComboBoxInput->itemText(4).toStdString(), longName);
  EXPECT_LT(form->FRecorder->DeviceName(3).size(), longName.size()) << "the record's 31 characters";
}

// Item 0 is the window's own "Mapper", whatever the driver calls its mapper; each device is
// listed by its component's full name.
TEST_F(Devices, TheMapperComesFirstAsTheWindowNamesItAndEachDeviceByItsFullName) {
  v->SetMapperName("The default device of this machine, as set");
  v->AddInput({.Name = "Built-in Audio Analog Stereo Microphone (front)"});
  v->AddOutput({.Name = "Built-in Audio Analog Stereo Output Port (rear)"});
  form->RefreshDeviceBoxes();
  using TBox = std::pair<QComboBox*, TFWaveComponent*>;
  for (const auto& [box, component] :
       {TBox{form->ComboBoxInput, form->FRecorder.get()}, TBox{form->ComboBoxOutput, form->FPlayer.get()}}) {
    const std::vector<std::string> items = Items(box);
    ASSERT_EQ(items.size(), static_cast<size_t>(component->DeviceCount() + 1));
    EXPECT_EQ(items[0], "Mapper");
    for (int32_t d = 0; d < component->DeviceCount(); ++d) EXPECT_EQ(items[d + 1], component->FullDeviceName(d)) << d;
  }
  EXPECT_EQ(Items(form->ComboBoxOutput).back(), "Built-in Audio Analog Stereo Output Port (rear)");
}

}  // namespace
}  // namespace tonvale::test
