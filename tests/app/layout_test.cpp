// SPDX-License-Identifier: MIT
// The window as built: layout, start-up, device boxes, the toolkit layer.
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

#include "entry.h"
#include "toolkit/convert.h"
#include "toolkit/file_dialog.h"
#include "toolkit/trackbar.h"
#include "window_fixture.h"

namespace tonvale::test {
namespace {

// Compares the finished window with tables of geometry, texts, list contents and tab order, then
// checks start-up, the choice of devices and how slider values reach the player. The last tests
// use toolkit parts on their own: the track bar, dialog filters, integer parsing and the error
// box. Window tests set up the virtual driver's devices before Create, because the boxes are
// filled at start-up. TControl is one row of the layout table; a null Text means the control has
// no text to compare.
struct TControl {
  const char* Name;
  QRect Geometry;
  const char* Text;
  bool Enabled;
};

TEST_F(WindowTest, LayoutHasTheGeometryTextsAndEnablingOfEveryControl) {
  Create();
  EXPECT_EQ(form->windowTitle(), "Tonvale");
  EXPECT_EQ(form->size(), QSize(570, 335));
  EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "fixed size";
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

  const TControl controls[] = {
      {"ComboBoxInput", {24, 40, 249, 22}, "Mapper", true},
      {"ComboBoxOutput", {296, 40, 249, 22}, "Mapper", true},
      {"LabelInput", {24, 16, 120, 16}, "Input", true},
      {"LabelOutput", {296, 16, 120, 16}, "Output", true},
      {"LabelSamplesPerSecond", {24, 72, 120, 16}, "Samples per second", true},
      {"ComboBoxSamplesPerSecond", {24, 96, 129, 22}, "8000", true},
      {"LabelBitsPerSample", {216, 72, 120, 16}, "Bits per sample", true},
      {"ComboBoxBitsPerSample", {216, 96, 129, 22}, "16", true},
      {"LabelChannels", {416, 72, 120, 16}, "Channels", true},
      {"ComboBoxChannels", {416, 96, 129, 22}, "2", true},
      {"TrackBarLeftVolume", {24, 160, 249, 19}, nullptr, true},
      {"LabelLeftVolume", {24, 136, 120, 16}, "Left volume", true},
      {"LabelRightVolume", {296, 136, 120, 16}, "Right volume", true},
      {"TrackBarRightVolume", {296, 160, 249, 19}, nullptr, true},
      {"LabelSamples", {24, 216, 521, 17}, "Samples: 0", true},
      {"ButtonRecord", {24, 248, 97, 25}, "Record", true},
      {"ButtonPlay", {130, 248, 97, 25}, "Play", false},
      {"ButtonStop", {236, 248, 97, 25}, "Stop", false},
      {"ButtonPause", {342, 248, 97, 25}, "Pause", false},
      {"ButtonResume", {448, 248, 97, 25}, "Resume", false},
      {"ButtonLoad", {342, 288, 97, 25}, "Load...", true},
      {"ButtonSave", {448, 288, 97, 25}, "Save...", false},
  };
  for (const TControl& c : controls) {
    SCOPED_TRACE(c.Name);
    auto* w = form->findChild<QWidget*>(c.Name);
    ASSERT_NE(w, nullptr);
    if (auto* l = qobject_cast<QLabel*>(w); l && l->property("autoSize").toBool()) {
      EXPECT_EQ(w->pos(), c.Geometry.topLeft()) << "a label that sizes itself keeps its place";
      EXPECT_EQ(w->size(), l->sizeHint());
    } else {
      EXPECT_EQ(w->geometry(), c.Geometry);
    }
    EXPECT_EQ(w->isEnabled(), c.Enabled);
    if (c.Text == nullptr) continue;
    QString text;
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    if (auto* b = qobject_cast<QPushButton*>(w)) text = b->text();
    if (auto* b = qobject_cast<QComboBox*>(w)) text = b->currentText();
    EXPECT_EQ(text.toStdString(), c.Text);
  }
  EXPECT_TRUE(form->LabelSamples->alignment() & Qt::AlignHCenter);
  EXPECT_FALSE(form->LabelSamples->property("autoSize").toBool()) << "fixed size";
  EXPECT_EQ(form->LabelInput->buddy(), form->ComboBoxInput);
  EXPECT_EQ(form->LabelLeftVolume->buddy(), form->TrackBarLeftVolume);

  QStringList rates, bits, channels;
  for (int i = 0; i < form->ComboBoxSamplesPerSecond->count(); ++i) rates << form->ComboBoxSamplesPerSecond->itemText(i);
  for (int i = 0; i < form->ComboBoxBitsPerSample->count(); ++i) bits << form->ComboBoxBitsPerSample->itemText(i);
  for (int i = 0; i < form->ComboBoxChannels->count(); ++i) channels << form->ComboBoxChannels->itemText(i);
  EXPECT_EQ(rates, QStringList({"8000", "11025", "22050", "44100", "48000", "96000"}));
  EXPECT_EQ(bits, QStringList({"8", "16"}));
  EXPECT_EQ(channels, QStringList({"1", "2"}));
  for (auto* box : {form->ComboBoxInput, form->ComboBoxSamplesPerSecond}) EXPECT_FALSE(box->isEditable());

  // Tab goes through the layout's tab order, then wraps.
  const char* order[] = {"ComboBoxOutput",   "ComboBoxChannels",   "ComboBoxBitsPerSample", "ComboBoxSamplesPerSecond",
                         "ComboBoxInput",    "TrackBarRightVolume", "TrackBarLeftVolume",   "ButtonSave",
                         "ButtonResume",     "ButtonLoad",          "ButtonPause",          "ButtonStop",
                         "ButtonPlay",       "ButtonRecord"};
  QWidget* w = form->ComboBoxOutput;
  for (const char* name : order) {
    EXPECT_EQ(w->objectName().toStdString(), name);
    do w = w->nextInFocusChain(); while (qobject_cast<QLabel*>(w) != nullptr || w == form.get());
  }
  EXPECT_EQ(w, form->ComboBoxOutput);
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(QApplication::focusWidget(), form->ComboBoxOutput) << "the first in the tab order has the focus";

  EXPECT_EQ(form->Timer->interval(), 100);
  for (auto* d : {form->OpenDialog, form->SaveDialog}) {
    EXPECT_EQ(d->Filter().rfind("Wave files (*.wav)|*.wav|FLAC files (*.flac)|*.flac|Ogg Opus files (*.opus)|*.opus", 0),
              0u)
        << "the Wave filter first, then FLAC and Ogg Opus: " << d->Filter();
    EXPECT_EQ(d->DefaultExt(), ".wav");
  }
  EXPECT_EQ(form->SaveDialog->Filter(), "Wave files (*.wav)|*.wav|FLAC files (*.flac)|*.flac|Ogg Opus files (*.opus)|*.opus");
}

// Centred on its screen when first shown; shown again, it stays where the user left it.
TEST_F(WindowTest, TheWindowIsMadeCentredWhenFirstShownAndStaysWhereItIsMovedTo) {
  Create();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QRect area = form->screen()->availableGeometry();
  // The position of a window includes its frame, so centring has to use the frame's size and not
  // that of the client area.
  const QRect frame = form->frameGeometry();
  const QPoint centred = area.center() - QPoint(frame.width() / 2, frame.height() / 2);
  EXPECT_EQ(form->pos(), centred) << "the frame's place";
  form->move(centred + QPoint(10, 20));
  form->hide();
  form->show();
  EXPECT_EQ(form->pos(), centred + QPoint(10, 20));
}

TEST_F(WindowTest, StartUpShowsNotSetVolumesAsFullScaleAndPlaysAtFullScale) {
  v->AddOutput({.Name = "Speakers"});
  Create();
  EXPECT_EQ(form->TrackBarLeftVolume->Value(), 65535.0f);
  EXPECT_EQ(form->TrackBarRightVolume->Value(), 65535.0f);
  EXPECT_EQ(form->FPlayer->VolumeLeft(), 65535);
  EXPECT_EQ(form->FPlayer->VolumeRight(), 65535);
  Click(form->ButtonRecord);
  Click(form->ButtonStop);  // no input device: the open failed; Stop gets the window to Idle
  Errors.clear();
  Click(form->ButtonPlay);
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  // The left volume is in the low word and the right one in the high word; 65535 in both gives
  // 0xFFFFFFFF.
  EXPECT_EQ(v->Calls("waveOutSetVolume").back().Args[1], 0xFFFFFFFF);
}

// InputItem and OutputItem are box indexes, one higher than the device they select because Mapper
// comes first. They must lie within the lists of the same case.
struct TDeviceCase {
  const char* Name;
  std::vector<std::string> Inputs, Outputs;
  int InputItem, OutputItem;  // chosen in the boxes
};
void PrintTo(const TDeviceCase& C, std::ostream* Out) { *Out << C.Name; }

class DeviceBoxes : public WindowTest, public ::testing::WithParamInterface<TDeviceCase> {};

TEST_P(DeviceBoxes, ListMapperFirstThenDevicesAndChooseIndexMinusOne) {
  const TDeviceCase& c = GetParam();
  for (const auto& n : c.Inputs) v->AddInput({.Name = n});
  for (const auto& n : c.Outputs) v->AddOutput({.Name = n});
  Create();
  auto items = [](QComboBox* b) {
    std::vector<std::string> out;
    for (int i = 0; i < b->count(); ++i) out.push_back(b->itemText(i).toStdString());
    return out;
  };
  std::vector<std::string> inputs{"Mapper"}, outputs{"Mapper"};
  inputs.insert(inputs.end(), c.Inputs.begin(), c.Inputs.end());
  outputs.insert(outputs.end(), c.Outputs.begin(), c.Outputs.end());
  EXPECT_EQ(items(form->ComboBoxInput), inputs);
  EXPECT_EQ(items(form->ComboBoxOutput), outputs);
  EXPECT_EQ(form->ComboBoxInput->ItemIndex(), 0);
  EXPECT_EQ(form->ComboBoxOutput->ItemIndex(), 0);

  form->ComboBoxInput->SetItemIndex(c.InputItem);
  form->ComboBoxOutput->SetItemIndex(c.OutputItem);
  Click(form->ButtonRecord);
  Click(form->ButtonStop);
  Click(form->ButtonPlay);
  Click(form->ButtonStop);
  // This also holds for NoDevices: the open is tried and logged although there is nothing to open.
  ASSERT_FALSE(v->Calls("waveInOpen").empty());
  ASSERT_FALSE(v->Calls("waveOutOpen").empty());
  // Item 3 must open device 2, and item 0 gives -1, the value of WAVE_MAPPER.
  EXPECT_EQ(v->Calls("waveInOpen").back().Args[1], c.InputItem - 1);
  EXPECT_EQ(v->Calls("waveOutOpen").back().Args[1], c.OutputItem - 1);
}

INSTANTIATE_TEST_SUITE_P(Window, DeviceBoxes,
                         ::testing::Values(TDeviceCase{"NoDevices", {}, {}, 0, 0},
                                           TDeviceCase{"MapperChosen", {"Mic"}, {"Speakers"}, 0, 0},
                                           TDeviceCase{"LaterDevices", {"Mic", "Line", "Headset", "USB"},
                                                       {"Speakers", "Headphones", "HDMI"}, 3, 2}),
                         [](const auto& i) { return std::string(i.param.Name); });

TEST_F(WindowTest, ADeviceQueryFailingAtStartUpShowsItsMessageAndEndsWithOne) {
  v->AddInput({.Name = "Mic"});
  v->FailEveryCall("waveInGetDevCapsW", MMSYSERR_NODRIVER);
  v->SetErrorText(MMSYSERR_NODRIVER, "No driver for the input");
  toolkit::SetErrorPresenter([this](const std::string& m) { Errors.push_back(m); });
  EXPECT_EQ(RunMainWindow(), 1);
  EXPECT_EQ(Errors, std::vector<std::string>({"No driver for the input"}));
  EXPECT_EQ(FormMain, nullptr);
  EXPECT_EQ(Recording.Buffers, nullptr) << "nothing is left of the window";
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
              std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                           [](QWidget* w) { return w->isVisible(); }));
}

TEST_F(WindowTest, TheTimerClearsTheStatusAtItsFirstTick) {
  Create();
  form->Timer->start();
  EXPECT_EQ(form->LabelSamples->text(), "Samples: 0");
  EXPECT_TRUE(ProcessUntil([&] { return form->LabelSamples->text().isEmpty(); }));
}

// ---- toolkit ---------------------------------------------------------------------------------

TEST(TrackBar, ClampsReportsProgramChangesOnceLoadedAndNotTheSameValue) {
  toolkit::TTrackBar bar;
  bar.setMaximum(65535);
  // The lower-case setValue is Qt's integer setter, the way a drag moves the slider; SetValue
  // takes a float and keeps its fraction.
  bar.setValue(32767);
  int changes = 0;
  QObject::connect(&bar, &toolkit::TTrackBar::Change, [&] { ++changes; });
  EXPECT_EQ(bar.Value(), 32767.0f);
  bar.SetValue(100);
  EXPECT_EQ(changes, 0) << "not while the layout loads";
  bar.Loaded();
  // Changes is the running total. The first -1 clamps to 0 and moves the bar from 100, which
  // counts; the second stores 0 again and does not. NaN is stored as 0. The step from 0 to 0.4
  // counts although the whole-number position is the same.
  const struct {
    float Set, Stored;
    int Changes;
  } cases[] = {{-1, 0, 1}, {-1, 0, 1}, {70000, 65535, 2}, {32767.5f, 32767.5f, 3}, {32767.5f, 32767.5f, 3},
               {std::nanf(""), 0, 4}, {0.4f, 0.4f, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Set);
    bar.SetValue(c.Set);
    EXPECT_EQ(bar.Value(), c.Stored);
    EXPECT_EQ(changes, c.Changes);
  }
  bar.setValue(1234);  // a drag
  EXPECT_EQ(bar.Value(), 1234.0f);
  EXPECT_EQ(changes, 6);
}

// Halves go to the even neighbour: 32766.5 gives 32766 and 0.5 gives 0, where rounding halves up
// would give 32767 and 1. The odd cases 32767.5 and 1.5 go up, to 32768 and 2.
TEST_F(WindowTest, SlidersRoundHalvesToEvenIntoThePlayer) {
  Create();
  const struct {
    float Value;
    int32_t Volume;
  } cases[] = {{32767.5f, 32768}, {32766.5f, 32766}, {0.4f, 0}, {0.5f, 0}, {1.5f, 2}, {65535, 65535}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    form->TrackBarLeftVolume->SetValue(c.Value);
    form->TrackBarRightVolume->SetValue(c.Value);
    EXPECT_EQ(form->FPlayer->VolumeLeft(), c.Volume);
    EXPECT_EQ(form->FPlayer->VolumeRight(), c.Volume);
  }
}

// A filter is a row of description and pattern pairs split by bars. Patterns are added in brackets
// unless the description already shows them, and semicolons become the spaces Qt expects. An empty
// filter gives an empty list.
TEST(Toolkit, NameFiltersAreShownAsQtExpectsThem) {
  const struct {
    const char* Filter;
    QStringList Shown;
  } cases[] = {
      {"Wave files (*.wav)|*.wav", {"Wave files (*.wav)"}},
      {"Wave files|*.wav", {"Wave files (*.wav)"}},
      {"Sound|*.wav;*.au|All|*", {"Sound (*.wav *.au)", "All (*)"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(toolkit::NameFilters(c.Filter), c.Shown) << c.Filter;
}

TEST(Toolkit, StrToIntTakesDecimalIntegersOnly) {
  EXPECT_EQ(toolkit::StrToInt("44100"), 44100);
  EXPECT_EQ(toolkit::StrToInt("-7"), -7);
  EXPECT_EQ(toolkit::StrToInt("+8"), 8);
  // Nothing is trimmed or cut short: a leading space, a trailing letter, a second sign or a sign
  // without digits is an error, and so is 99999999999, which is beyond 32 bits.
  for (const char* bad : {"", "8k", " 8", "+-1", "99999999999", "+"}) {
    try {
      toolkit::StrToInt(bad);
      // Reached only when the conversion did not throw.
      ADD_FAILURE() << bad;
    } catch (const toolkit::EConvertError& e) {
      EXPECT_EQ(e.what(), "'" + std::string(bad) + "' is not a valid integer value");
    }
  }
}

// Guard does not return until its box is closed, so the checks on the open box are queued
// beforehand. The zero timer then fires inside the event loop that the box runs.
TEST(Toolkit, ErrorDisplayShowsOneBoxAtATime) {
  int boxes = 0;
  int nested = 0;
  // The real message box: while it is open a second error is raised, and no second box appears.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QMessageBox*>(w) && w->isVisible()) ++boxes;
    // This nested call must return at once without a box of its own, or the lines after it would
    // not run while the first box is still open.
    toolkit::Guard([] { throw std::runtime_error("second"); });
    ++nested;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        EXPECT_EQ(box->text(), "first");
        // Closes the first box, which lets the outer Guard return; without the click the test
        // would hang.
        box->button(QMessageBox::Ok)->click();
      }
  });
  bool after = false;
  toolkit::Guard([&] {
    throw std::runtime_error("first");
    after = true;
  });
  EXPECT_FALSE(after) << "the handler's remaining steps do not run";
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(nested, 1);
  // The mark has to be cleared when the box closes, or later errors would be taken for nested ones
  // and not be shown.
  EXPECT_FALSE(toolkit::ErrorShowing());
  EXPECT_EQ(toolkit::ExceptionMessage(std::make_exception_ptr(std::bad_alloc())), "Out of memory");
}

}  // namespace
}  // namespace tonvale::test
