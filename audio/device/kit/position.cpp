// SPDX-License-Identifier: MIT
#include "kit/position.h"

namespace tonvale::kit {

namespace {

bool IsDerived(uint32_t Type) { return Type == TIME_SMPTE || Type == TIME_MIDI || Type == TIME_TICKS; }

void FillSmpte(MMTIME& Time, uint64_t Frames, uint64_t Rate) {
  const uint64_t seconds = Frames / Rate;
  Time.u.smpte.hour = static_cast<uint8_t>(seconds / 3600);
  Time.u.smpte.min = static_cast<uint8_t>(seconds / 60 % 60);
  Time.u.smpte.sec = static_cast<uint8_t>(seconds % 60);
  Time.u.smpte.frame = static_cast<uint8_t>(Frames % Rate * 30 / Rate);
  Time.u.smpte.fps = 30;
}

void FillFrames(MMTIME& Time, uint32_t Type, uint64_t Frames, uint64_t Rate) {
  switch (Type) {
    case TIME_MS: Time.u.ms = static_cast<uint32_t>(Frames * 1000 / Rate); break;
    case TIME_SAMPLES: Time.u.sample = static_cast<uint32_t>(Frames); break;
    case TIME_SMPTE: FillSmpte(Time, Frames, Rate); break;
    case TIME_MIDI: Time.u.midi.songptrpos = static_cast<uint32_t>(Frames * 8 / Rate); break;
    default: Time.u.ticks = static_cast<uint32_t>(Frames * 192 / Rate); break;
  }
}

}  // namespace

void FillPosition(MMTIME& Time, uint64_t Bytes, const WAVEFORMATEX& Format, TTimeFormats Formats) {
  uint32_t type = Formats.Forced != 0 ? Formats.Forced : Time.wType;
  const bool answered = type == TIME_MS || type == TIME_SAMPLES || (Formats.Derived && IsDerived(type));
  Time = MMTIME{};
  if (answered) {
    FillFrames(Time, type, Bytes / Format.nBlockAlign, Format.nSamplesPerSec);
  } else {
    type = TIME_BYTES;
    Time.u.cb = static_cast<uint32_t>(Bytes);
  }
  Time.wType = type;
}

TWavePosition Position64(uint64_t Bytes, const WAVEFORMATEX& Format) { return {Bytes / Format.nBlockAlign, Bytes}; }

}  // namespace tonvale::kit
