// SPDX-License-Identifier: MIT
// Plays a file's bytes, or records a count of bytes into a file, through a device of the winmm
// driver chosen by its name, in the PCM format given, with the buffers lent and given back as a
// player's are.
//   bytes_probe play DEVICE RATE BITS CHANNELS IN.raw
//   bytes_probe record DEVICE RATE BITS CHANNELS BYTES OUT.raw
// Exit 0 when every byte went through; the reason otherwise.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tonvale/wave_driver.h"

using namespace tonvale;

namespace {

constexpr size_t kPiece = 16384;
constexpr int kTimeoutMs = 30000;

int32_t DeviceNamed(TWaveDirection Direction, const std::string& Name) {
  const std::shared_ptr<TWaveDriver> driver = ActiveWaveDriver();
  for (uint32_t d = 0; d < driver->DeviceCount(Direction); ++d)
    if (driver->DeviceName(Direction, static_cast<int32_t>(d)) == Name) return static_cast<int32_t>(d);
  return -1;
}

bool Done(WAVEHDR& H) { return (std::atomic_ref(H.dwFlags).load() & WHDR_DONE) != 0; }

// Waits for every header; false when the deadline came first.
bool AwaitAll(std::vector<WAVEHDR>& Headers) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  for (WAVEHDR& h : Headers)
    while (!Done(h))
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return true;
}

int Fail(const std::string& Why) {
  std::printf("%s\n", Why.c_str());
  return 1;
}

// The headers over Data, a piece each.
std::vector<WAVEHDR> Pieces(std::vector<uint8_t>& Data, uint32_t Align) {
  const size_t piece = kPiece / Align * Align;
  std::vector<WAVEHDR> headers;
  for (size_t at = 0; at < Data.size(); at += piece) {
    WAVEHDR h{};
    h.lpData = reinterpret_cast<decltype(h.lpData)>(Data.data() + at);
    h.dwBufferLength = static_cast<uint32_t>(std::min(piece, Data.size() - at));
    headers.push_back(h);
  }
  return headers;
}

int Play(int32_t Device, const WAVEFORMATEX& Format, const char* In) {
  std::ifstream file(In, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  tonvale::HWAVEOUT out = 0;
  if (waveOutOpen(&out, Device, &Format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return Fail("open failed");
  std::vector<WAVEHDR> headers = Pieces(data, Format.nBlockAlign);
  for (WAVEHDR& h : headers)
    if (waveOutPrepareHeader(out, &h, sizeof h) != MMSYSERR_NOERROR || waveOutWrite(out, &h, sizeof h) != MMSYSERR_NOERROR)
      return Fail("write failed");
  if (!AwaitAll(headers)) return Fail("the buffers did not come back");
  for (WAVEHDR& h : headers) waveOutUnprepareHeader(out, &h, sizeof h);
  return waveOutClose(out) == MMSYSERR_NOERROR ? 0 : Fail("close failed");
}

int Record(int32_t Device, const WAVEFORMATEX& Format, size_t Bytes, const char* Out) {
  std::vector<uint8_t> data(Bytes);
  tonvale::HWAVEIN in = 0;
  if (waveInOpen(&in, Device, &Format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return Fail("open failed");
  std::vector<WAVEHDR> headers = Pieces(data, Format.nBlockAlign);
  for (WAVEHDR& h : headers)
    if (waveInPrepareHeader(in, &h, sizeof h) != MMSYSERR_NOERROR || waveInAddBuffer(in, &h, sizeof h) != MMSYSERR_NOERROR)
      return Fail("add buffer failed");
  if (waveInStart(in) != MMSYSERR_NOERROR) return Fail("start failed");
  if (!AwaitAll(headers)) return Fail("the buffers did not come back");
  size_t recorded = 0;
  for (WAVEHDR& h : headers) recorded += h.dwBytesRecorded, waveInUnprepareHeader(in, &h, sizeof h);
  waveInReset(in);
  if (waveInClose(in) != MMSYSERR_NOERROR) return Fail("close failed");
  if (recorded != Bytes) return Fail("recorded " + std::to_string(recorded) + " bytes");
  std::ofstream(Out, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(Bytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool play = argc == 7 && std::strcmp(argv[1], "play") == 0;
  if (!play && !(argc == 8 && std::strcmp(argv[1], "record") == 0)) return Fail("usage: see the source");
  const uint32_t rate = std::stoul(argv[3]);
  const auto bits = static_cast<uint16_t>(std::stoul(argv[4]));
  const auto channels = static_cast<uint16_t>(std::stoul(argv[5]));
  const auto align = static_cast<uint16_t>(bits / 8 * channels);
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
  const int32_t device = DeviceNamed(play ? TWaveDirection::Output : TWaveDirection::Input, argv[2]);
  if (device < 0) return Fail(std::string("no device called ") + argv[2]);
  return play ? Play(device, format, argv[6]) : Record(device, format, std::stoul(argv[6]), argv[7]);
}
