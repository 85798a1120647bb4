// SPDX-License-Identifier: MIT
#pragma once
// The Tonvale window: the controls of its layout (form_main.ui), the player and the recorder it
// owns, and its handlers, in form_main*.cpp. The recording the handlers fill, play, save and load
// is recording.h; the toolkit behaviour the window relies on is toolkit/.
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/file_dialog.h"
#include "toolkit/form.h"
#include "tonvale/audio.h"
#include "ui_form_main.h"

namespace tonvale {

class TFormMain : public toolkit::TForm, public Ui::FormMain {
  Q_OBJECT

 public:
  // Builds the layout and the components, binds the events, then runs FormCreate; an error
  // there leaves nothing behind and is raised again.
  // ListDevicesLater: FormCreate puts only "Mapper" in the device boxes and ListDevices adds the
  // devices once the window is on the screen (the program's start-up).
  explicit TFormMain(QWidget* Parent = nullptr, bool ListDevicesLater = false);
  // FormDestroy, then the components.
  ~TFormMain() override;

  std::unique_ptr<TFPlayer> FPlayer;
  std::unique_ptr<TFRecorder> FRecorder;
  QTimer* Timer = nullptr;
  toolkit::TFileDialog* OpenDialog = nullptr;
  toolkit::TFileDialog* SaveDialog = nullptr;

  // Playback has given back all recorded bytes; the timer acts on it.
  bool Stop = false;
  // The timer runs while recording or playing and stops itself once idle; tests that tick by
  // hand clear this.
  bool TimerRunsItself = true;

  // Start-up and shutdown (form_main.cpp).
  void FormCreate(QObject* Sender);
  void FormClose(QObject* Sender);
  void FormDestroy(QObject* Sender);
  void DisableFormatControls();
  void EnableFormatControls();
  // While nothing is open, the device boxes follow the driver's lists, keeping the selected
  // device by name ("Mapper" when it went away), with the device the Mapper stands for as item
  // 0's tooltip and accessible description; run when the devices change (the library's event),
  // when the window is activated, when a box drops down and after Stop.
  void RefreshDeviceBoxes();
  // The devices into the boxes; a failed device query raises.
  void ListDevices();

  // The buffer handlers, on the recording (form_main_buffers.cpp).
  void FRecorderBufferNeeded(TObject* Sender, void*& Buffer, uint32_t& Size);
  void FRecorderBufferReleased(TObject* Sender, void* Buffer, uint32_t Size);
  void FPlayerBufferNeeded(TObject* Sender, void*& Buffer, uint32_t& Size);
  void FPlayerBufferReleased(TObject* Sender, void* Buffer, uint32_t Size);

  // Transport, volume and status (form_main_transport.cpp).
  void ButtonRecordClick(QObject* Sender);
  void ButtonPlayClick(QObject* Sender);
  void ButtonStopClick(QObject* Sender = nullptr);
  void ButtonPauseClick(QObject* Sender);
  void ButtonResumeClick(QObject* Sender);
  void TrackBarLeftVolumeChange(QObject* Sender);
  void TrackBarRightVolumeChange(QObject* Sender);
  void TimerTimer(QObject* Sender);
  void ReadDataFormat(TDataFormat* Format);
  // The level meter and the clock, at each tick (form_main_meter.cpp).
  void ShowLevels();
  void ShowDataFormat(uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels);

  // Saving and loading (form_main_files.cpp).
  void ButtonSaveClick(QObject* Sender);
  void ButtonLoadClick(QObject* Sender);
  // Load...'s steps after the dialog: the file replaces the recording, and the window is Idle.
  void LoadRecording(const std::string& FileName);

  // At start: a recording left unsaved by an earlier window is offered back, before the window
  // takes input; true when it was restored (form_main_recovery.cpp).
  bool OfferRecovery();

 private:
  bool FListDevicesLater = false;
  // The last frame the meter has shown; -1 when it starts afresh.
  int64_t FMeterEnd = -1;
  void StartTimer();
};

struct TStoredFormat;

// The format the window's three boxes show; a box without a selection gives the loaded file's
// value, and the samples are float when the bits box has none and the loaded file's were
// (form_main_transport.cpp).
TStoredFormat SelectedFormat(const TFormMain& Form);

// A device box's items: the mapper, then each device by the component's full name.
std::vector<std::string> DeviceItems(const TFWaveComponent& Component);

// The player's volume as the sliders show it: "not set" (-1) is full scale.
float SliderVolume(int32_t Volume);

// The one window of the program.
extern TFormMain* FormMain;

}  // namespace tonvale
