// SPDX-License-Identifier: MIT
#include "form_main.h"

#include <cmath>

#include "recording.h"
#include "tonvale/wave_driver.h"  // the device the mapper stands for
#include "toolkit/error_display.h"

namespace tonvale {

// Builds the main window, wires its controls, player, recorder and timer to their handlers, and
// takes it all down again. The constructor runs FormCreate last, when the components and
// connections exist, and the destructor runs FormDestroy while the components still do. Buffers,
// the block store created and deleted here, is shared with the buffer handlers and the meter, so
// both components must be closed before it is freed. The device boxes are filled by FormCreate or
// by a later ListDevices call, and brought up to date when the window is activated or a box drops
// down.
TFormMain* FormMain = nullptr;

namespace {

// The five device and format boxes, in this order.
void EnableBoxes(TFormMain& Form, bool Enabled) {
  for (QWidget* w : {static_cast<QWidget*>(Form.ComboBoxInput), static_cast<QWidget*>(Form.ComboBoxOutput),
                     static_cast<QWidget*>(Form.ComboBoxSamplesPerSecond),
                     static_cast<QWidget*>(Form.ComboBoxBitsPerSample), static_cast<QWidget*>(Form.ComboBoxChannels)})
    w->setEnabled(Enabled);
}

// Item 0 stays "Mapper"; the device it stands for now is its note.
void NoteMappedDevices(TFormMain& Form) {
  Form.ComboBoxInput->SetItemNote(0, waveInGetMappedDeviceName());
  Form.ComboBoxOutput->SetItemNote(0, waveOutGetMappedDeviceName());
}

}  // namespace

std::vector<std::string> DeviceItems(const TFWaveComponent& Component) {
  std::vector<std::string> items{WAVE_MAPPER_NAME};
  for (int32_t d = 0; d < Component.DeviceCount(); ++d) {
    Component.DeviceName(d);  // a failed query raises, as at start-up
    items.push_back(Component.FullDeviceName(d));
  }
  return items;
}

// A failed query leaves the boxes as they were: the lists are only brought up to date here.
void TFormMain::RefreshDeviceBoxes() {
  if (FRecorder->Active() || FPlayer->Active()) return;
  try {
    std::vector<std::string> inputs = DeviceItems(*FRecorder);
    std::vector<std::string> outputs = DeviceItems(*FPlayer);
    ComboBoxInput->SetItems(inputs);
    ComboBoxOutput->SetItems(outputs);
    NoteMappedDevices(*this);
  } catch (const std::exception&) {
  }
}

TFormMain::TFormMain(QWidget* Parent, bool ListDevicesLater) : TForm(Parent), FListDevicesLater(ListDevicesLater) {
  setupUi(this);
  FPlayer = std::make_unique<TFPlayer>();
  FPlayer->SetName("FPlayer");
  FRecorder = std::make_unique<TFRecorder>();
  FRecorder->SetName("FRecorder");
  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setInterval(100);
  OpenDialog = new toolkit::TFileDialog(toolkit::TFileDialog::fdOpen, this);
  OpenDialog->setObjectName("OpenDialog");
  SaveDialog = new toolkit::TFileDialog(toolkit::TFileDialog::fdSave, this);
  SaveDialog->setObjectName("SaveDialog");
  // The Wave filter first and the default; the other types after it.
  SaveDialog->SetFilter("Wave files (*.wav)|*.wav|FLAC files (*.flac)|*.flac|Ogg Opus files (*.opus)|*.opus");
  OpenDialog->SetFilter(
      "Wave files (*.wav)|*.wav|FLAC files (*.flac)|*.flac|Ogg Opus files (*.opus)|*.opus|"
      "Ogg Vorbis files (*.ogg *.oga)|*.ogg;*.oga|MP3 files (*.mp3)|*.mp3|"
      "Sound files (*.wav *.flac *.opus *.ogg *.oga *.mp3)|*.wav;*.flac;*.opus;*.ogg;*.oga;*.mp3");
  for (toolkit::TFileDialog* d : {OpenDialog, SaveDialog}) d->SetDefaultExt(".wav");

  using toolkit::Guarded;
  FPlayer->SetOnBufferNeeded([this](TObject* s, void*& b, uint32_t& n) { FPlayerBufferNeeded(s, b, n); });
  FPlayer->SetOnBufferReleased([this](TObject* s, void* b, uint32_t n) { FPlayerBufferReleased(s, b, n); });
  FRecorder->SetOnBufferNeeded([this](TObject* s, void*& b, uint32_t& n) { FRecorderBufferNeeded(s, b, n); });
  FRecorder->SetOnBufferReleased([this](TObject* s, void* b, uint32_t n) { FRecorderBufferReleased(s, b, n); });
  connect(ButtonRecord, &QPushButton::clicked, this, Guarded([this] { ButtonRecordClick(ButtonRecord); }));
  connect(ButtonPlay, &QPushButton::clicked, this, Guarded([this] { ButtonPlayClick(ButtonPlay); }));
  connect(ButtonStop, &QPushButton::clicked, this, Guarded([this] { ButtonStopClick(ButtonStop); }));
  connect(ButtonPause, &QPushButton::clicked, this, Guarded([this] { ButtonPauseClick(ButtonPause); }));
  connect(ButtonResume, &QPushButton::clicked, this, Guarded([this] { ButtonResumeClick(ButtonResume); }));
  connect(ButtonLoad, &QPushButton::clicked, this, Guarded([this] { ButtonLoadClick(ButtonLoad); }));
  connect(ButtonSave, &QPushButton::clicked, this, Guarded([this] { ButtonSaveClick(ButtonSave); }));
  connect(TrackBarLeftVolume, &toolkit::TTrackBar::Change, this,
          Guarded([this] { TrackBarLeftVolumeChange(TrackBarLeftVolume); }));
  connect(TrackBarRightVolume, &toolkit::TTrackBar::Change, this,
          Guarded([this] { TrackBarRightVolumeChange(TrackBarRightVolume); }));
  connect(Timer, &QTimer::timeout, this, Guarded([this] { TimerTimer(Timer); }));
  OnClose = [this] { FormClose(this); };
  OnActivate = [this] { RefreshDeviceBoxes(); };
  for (toolkit::TComboBox* box : {ComboBoxInput, ComboBoxOutput})
    connect(box, &toolkit::TComboBox::PopupAboutToShow, this, [this] { RefreshDeviceBoxes(); });
  EndLayout();
  Timer->start();

  try {
    FormCreate(this);
  } catch (...) {
    Timer->stop();
    Recording.Close();
    throw;
  }
  SetDevicesChangedHandler([this](uint32_t) { RefreshDeviceBoxes(); });
}

void TFormMain::ListDevices() {
  ComboBoxInput->SetItems(DeviceItems(*FRecorder));
  ComboBoxOutput->SetItems(DeviceItems(*FPlayer));
  NoteMappedDevices(*this);
}

TFormMain::~TFormMain() {
  SetDevicesChangedHandler({});
  Timer->stop();
  toolkit::Guard([this] { FormDestroy(this); });
}

void TFormMain::FormCreate(QObject*) {
  Recording.Open();
  // The recording's messages are shown from the event loop.
  Recording.OnMessage = [this](const std::string& Message) {
    QTimer::singleShot(0, this, [Message] { toolkit::ShowErrorMessage(Message); });
  };
  ComboBoxInput->SetItems({WAVE_MAPPER_NAME});
  ComboBoxOutput->SetItems({WAVE_MAPPER_NAME});
  if (!FListDevicesLater) ListDevices();
  ComboBoxInput->SetItemIndex(0);
  ComboBoxOutput->SetItemIndex(0);
  TrackBarLeftVolume->SetValue(SliderVolume(FPlayer->VolumeLeft()));
  TrackBarRightVolume->SetValue(SliderVolume(FPlayer->VolumeRight()));
}

// Closing the window only stops what is running; the store stays until the destructor, which
// RunMainWindow reaches after the event loop has ended.
void TFormMain::FormClose(QObject*) { ButtonStopClick(this); }

// A failed stop must not leave a component holding blocks that are about to be freed: each one
// still active is closed on its own before the store goes.
void TFormMain::FormDestroy(QObject*) {
  toolkit::Guard([this] { ButtonStopClick(this); });
  for (TFWaveComponent* c : {static_cast<TFWaveComponent*>(FRecorder.get()), static_cast<TFWaveComponent*>(FPlayer.get())})
    if (c->Active()) toolkit::Guard([c] { c->SetActive(false); });
  Recording.OnMessage = {};
  Recording.Close();
}

void TFormMain::DisableFormatControls() { EnableBoxes(*this, false); }

void TFormMain::EnableFormatControls() { EnableBoxes(*this, true); }

}  // namespace tonvale
