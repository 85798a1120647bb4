// SPDX-License-Identifier: MIT
// Helpers the commands share: opening a device, waiting for a stream's writer, texts, loading a
// file, the level meter.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "tonvale/pcm_sample.h"
#include "transport.h"

namespace tonvale::cli {
namespace {
bool Given[3] = {true, true, true};
}  // namespace

void GuardStandardStreams() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    Given[fd] = false;
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) dup2(null, fd), close(null);
  }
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
  struct stat st {};
  if (File == "/dev/stdin") {
    FFd = STDIN_FILENO;
  } else if (stat(File.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    // Without waiting for a writer; one that comes finds a reader and opens at once.
    FFd = open(File.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    FOwned = FFd >= 0;
  }
  if (FFd < 0 || fstat(FFd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
  // A FIFO opened before any writer shows neither data nor a hang-up until one has come.
  constexpr int Header = 44;
  while (true) {
    if (!WaitReady(FFd, false)) {
      FStopped = true;
      return;
    }
    int queued = 0;
    pollfd end{FFd, POLLIN | POLLRDHUP, 0};  // a socket's writer that shut down shows as POLLRDHUP
    if (ioctl(FFd, FIONREAD, &queued) != 0 || queued >= Header || poll(&end, 1, 0) < 0 ||
        (end.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0)
      break;
    (void)poll(nullptr, 0, 2);  // part of a header: the rest is on its way
  }
  // The reader's reads wait for data; it shares this descriptor's open file.
  const int flags = fcntl(FFd, F_GETFL);
  if (FOwned && flags >= 0 && fcntl(FFd, F_SETFL, flags & ~O_NONBLOCK) == 0) FName = "/dev/fd/" + std::to_string(FFd);
}

TStreamWait::~TStreamWait() {
  if (FOwned) close(FFd);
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
  const double fill = std::isfinite(Db) ? std::clamp((Db + 60) / 60, 0.0, 1.0) : 0.0;
  const int n = static_cast<int>(std::lround(fill * Width));
  return std::string(n, '#') + std::string(Width - n, '-');
}

}  // namespace tonvale::cli
