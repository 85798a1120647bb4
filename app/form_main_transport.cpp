// SPDX-License-Identifier: MIT
// Transport buttons, volume sliders, the status timer and the format boxes.
#include <cmath>
#include <string>

#include "form_main.h"
#include "recording.h"
#include "toolkit/convert.h"

namespace tonvale {

float SliderVolume(int32_t Volume) { return Volume == -1 ? 65535.0f : static_cast<float>(Volume); }

namespace {

// Halves go to the even neighbour.
int32_t RoundVolume(float Value) { return static_cast<int32_t>(std::nearbyint(Value)); }

uint32_t BoxValue(const toolkit::TComboBox* Box, bool& Selected) {
  std::string text;
  Selected = Box->SelectedText(text);
  return Selected ? static_cast<uint32_t>(toolkit::StrToInt(text)) : 0;
}

}  // namespace

TStoredFormat SelectedFormat(const TFormMain& Form) {
  const TStoredFormat& loaded = Recording.LoadedFormat;
  TStoredFormat f{.Valid = true};
  bool selected = false;
  f.SamplesPerSecond = BoxValue(Form.ComboBoxSamplesPerSecond, selected);
  if (!selected) f.SamplesPerSecond = loaded.SamplesPerSecond;
  f.BitsPerSample = static_cast<uint16_t>(BoxValue(Form.ComboBoxBitsPerSample, selected));
  if (!selected) f.BitsPerSample = loaded.BitsPerSample;
  if (!selected) f.SampleType = loaded.SampleType;
  f.Channels = static_cast<uint16_t>(BoxValue(Form.ComboBoxChannels, selected));
  if (!selected) f.Channels = loaded.Channels;
  if (f.SamplesPerSecond == 0 || f.BitsPerSample == 0 || f.Channels == 0)
    throw Exception("Choose the samples per second, bits per sample and channels first");
  return f;
}

void TFormMain::ReadDataFormat(TDataFormat* Format) {
  const TStoredFormat f = SelectedFormat(*this);
  Format->SetSamplesPerSecond(f.SamplesPerSecond);
  Format->SetBitsPerSample(f.BitsPerSample);
  Format->SetChannels(f.Channels);
  Format->SetSampleType(f.SampleType);
}

void TFormMain::ShowDataFormat(uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels) {
  ComboBoxSamplesPerSecond->SetItemIndex(ComboBoxSamplesPerSecond->IndexOf(std::to_string(SamplesPerSecond)));
  ComboBoxBitsPerSample->SetItemIndex(ComboBoxBitsPerSample->IndexOf(std::to_string(BitsPerSample)));
  ComboBoxChannels->SetItemIndex(ComboBoxChannels->IndexOf(std::to_string(Channels)));
}

void TFormMain::StartTimer() {
  if (TimerRunsItself && !Timer->isActive()) Timer->start();
}

void TFormMain::ButtonRecordClick(QObject*) {
  StartTimer();
  ButtonRecord->setEnabled(false);
  ButtonPlay->setEnabled(false);
  ButtonStop->setEnabled(true);
  DisableFormatControls();
  // An end of playback still pending belongs to the playback that is gone.
  Stop = false;
  Recording.New();
  FRecorder->SetDevice(ComboBoxInput->ItemIndex() - 1);
  ReadDataFormat(FRecorder->DataFormat());
  FRecorder->Open();
  const TDataFormat* format = FRecorder->DataFormat();
  ShowDataFormat(format->SamplesPerSecond(), format->BitsPerSample(), format->Channels());
  Recording.Begin(format->SamplesPerSecond(), format->BitsPerSample(), format->Channels());
  FRecorder->Start();
}

void TFormMain::ButtonPlayClick(QObject*) {
  StartTimer();
  ButtonRecord->setEnabled(false);
  ButtonPlay->setEnabled(false);
  ButtonStop->setEnabled(true);
  ButtonPause->setEnabled(true);
  DisableFormatControls();
  Stop = false;
  Recording.Rewind();
  FPlayer->SetDevice(ComboBoxOutput->ItemIndex() - 1);
  ReadDataFormat(FPlayer->DataFormat());
  FPlayer->Open();
  TrackBarLeftVolume->SetValue(SliderVolume(FPlayer->VolumeLeft()));
  TrackBarRightVolume->SetValue(SliderVolume(FPlayer->VolumeRight()));
  FPlayer->Play();
}

void TFormMain::ButtonStopClick(QObject*) {
  if (FRecorder->Active()) FRecorder->SetActive(false);
  Recording.End();
  if (FPlayer->Active()) FPlayer->SetActive(false);
  ButtonRecord->setEnabled(true);
  ButtonPlay->setEnabled(true);
  ButtonStop->setEnabled(false);
  ButtonPause->setEnabled(false);
  ButtonResume->setEnabled(false);
  ButtonSave->setEnabled(Recording.DataSize > 0);
  EnableFormatControls();
  RefreshDeviceBoxes();
}

void TFormMain::ButtonPauseClick(QObject*) {
  FPlayer->Pause();
  ButtonPause->setEnabled(false);
  ButtonResume->setEnabled(true);
}

void TFormMain::ButtonResumeClick(QObject*) {
  FPlayer->Resume();
  ButtonPause->setEnabled(true);
  ButtonResume->setEnabled(false);
}

void TFormMain::TrackBarLeftVolumeChange(QObject*) { FPlayer->SetVolumeLeft(RoundVolume(TrackBarLeftVolume->Value())); }

void TFormMain::TrackBarRightVolumeChange(QObject*) {
  FPlayer->SetVolumeRight(RoundVolume(TrackBarRightVolume->Value()));
}

void TFormMain::TimerTimer(QObject*) {
  if (Stop) {
    ButtonStopClick(this);
    Stop = false;
  }
  if (Recording.RecordingEnd != TRecordingEnd::reNone) {
    const TRecordingEnd why = Recording.RecordingEnd;
    Recording.RecordingEnd = TRecordingEnd::reNone;
    if (FRecorder->Active()) {
      ButtonStopClick(this);
      LabelSamples->setText("");
      throw Exception(why == TRecordingEnd::reFull
                          ? "The recording is full: a WAV file holds at most 4294967259 bytes of sound. Recording "
                            "has stopped; everything recorded so far is kept and can be saved."
                          : "Out of memory: recording has stopped; everything recorded so far is kept and can be "
                            "saved.");
    }
  }
  if (FPlayer->Active()) {
    LabelSamples->setText("Samples: " + QString::number(FPlayer->PositionInSamples64()));
  } else if (FRecorder->Active()) {
    LabelSamples->setText("Samples: " + QString::number(FRecorder->PositionInSamples64()));
  } else {
    LabelSamples->setText("");
  }
  ShowLevels();
  // Idle: nothing to show until the next Record or Play, so the window sleeps.
  if (!FPlayer->Active() && !FRecorder->Active() && !Stop && Recording.RecordingEnd == TRecordingEnd::reNone) Timer->stop();
}

}  // namespace tonvale
