// SPDX-License-Identifier: MIT
// Helpers the commands share: opening a device, waiting for a stream's writer, texts, loading a
// file, the level meter.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "tonvale/pcm_sample.h"
#include "tonvale/platform/console.h"
#include "transport.h"

namespace tonvale::cli {
namespace {
// Turns device state, errors and numbers into what the commands print or exit with.
// GuardStandardStreams is the one writer of Given and StandardStreamGiven its reader, so a query
// made before the guard has run reports every stream as given. The other helpers keep no state
// between calls.
bool Given[3] = {true, true, true};
}  // namespace

void GuardStandardStreams() {
  for (int fd = 0; fd < 3; ++fd) Given[fd] = console::GuardStandardStream(fd);
  console::PrepareStandardStreams();
}

bool StandardStreamGiven(int Fd) { return Fd < 0 || Fd > 2 || Given[Fd]; }

void FlushOutput() {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return;
  // An earlier write that failed may have left nothing to flush, and errno its own.
  const int error = errno;
  throw TCliError(ExitFailed, std::string("cannot write to standard output") +
                                  (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

TStreamWait::TStreamWait(const std::string& File) : FName(File) {
  if (File == "/dev/stdin") {
    FFd = console::Standard(0);
  } else {
    FFd = console::OpenFifo(File);
    FOwned = FFd != -1;
  }
  if (FFd == -1 || !console::IsPipe(FFd)) return;
  // A FIFO opened before any writer shows neither data nor a hang-up until one has come.
  constexpr int Header = 44;
  while (true) {
    if (!WaitReady(FFd, false)) {
      FStopped = true;
      return;
    }
    const int64_t queued = console::Queued(FFd);
    if (queued < 0 || queued >= Header || console::WriterGone(FFd)) break;
    console::Sleep(2);  // part of a header: the rest is on its way
  }
  if (const std::string name = FOwned ? console::NameOf(FFd) : std::string(); !name.empty()) FName = name;
}

TStreamWait::~TStreamWait() {
  if (FOwned) console::Close(FFd);
}

void OpenDevice(TFWaveComponent& Component, const char* Kind) {
  try {
    Component.Open();
  } catch (const EAudioError& e) {
    std::string what = "cannot open the " + std::string(Kind) + " device " + std::to_string(Component.Device()) +
                       ": " + e.what();
    // The driver's own words for why, under ours.
    const std::string native = Component.NativeError();
    if (!native.empty()) what += "\n  " + native;
    switch (e.ErrorCode) {
      case WAVERR_BADFORMAT:
        throw TCliError(ExitRefusedFormat, what);
      case MMSYSERR_BADDEVICEID:
      case MMSYSERR_NODRIVER:
        throw TCliError(ExitUnknownDevice, what);
      default:
        throw TCliError(ExitFailed, what);
    }
  }
}

std::string TimeText(double Seconds) {
  // Cuts to whole tenths rather than rounding: 3725.49 becomes 37254 tenths, shown as "1:02:05.4".
  // Negative times count as 0.
  const auto tenths = static_cast<uint64_t>(std::max(0.0, Seconds) * 10);
  const uint64_t s = tenths / 10, h = s / 3600, m = s / 60 % 60;
  char text[64];
  if (h > 0)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%llu", static_cast<unsigned long long>(h),
                  static_cast<unsigned long long>(m), static_cast<unsigned long long>(s % 60),
                  static_cast<unsigned long long>(tenths % 10));
  else
    std::snprintf(text, sizeof text, "%02llu:%02llu.%llu", static_cast<unsigned long long>(m),
                  static_cast<unsigned long long>(s % 60), static_cast<unsigned long long>(tenths % 10));
  return text;
}

std::string MsText(double Ms) {
  char text[64];
  std::snprintf(text, sizeof text, Ms < 1 ? "%.3g" : "%.1f", Ms);
  std::string shown = text;
  if (shown.ends_with(".0")) shown.resize(shown.size() - 2);
  return shown;
}

double PeakDb(const uint8_t* Data, size_t Size, uint16_t Bits, bool Float) {
  const uint32_t width = Bits / 8u;
  double peak = 0;
  for (size_t i = 0; width > 0 && i + width <= Size; i += width)
    peak = std::max(peak, pcm::SampleMagnitude(Data + i, width, Float));
  if (peak == 0) return -INFINITY;
  return 20 * std::log10(peak);
}

std::string LevelBar(double Db, int Width) {
  // -30 dB at Width 20 fills half, 10 marks; -inf fills none. The clamp keeps n within 0 to Width,
  // so neither string length goes negative.
  const double fill = std::isfinite(Db) ? std::clamp((Db + 60) / 60, 0.0, 1.0) : 0.0;
  const int n = static_cast<int>(std::lround(fill * Width));
  return std::string(n, '#') + std::string(Width - n, '-');
}

}  // namespace tonvale::cli
