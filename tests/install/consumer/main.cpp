// SPDX-License-Identifier: MIT
// A library user's program: builds against the installed headers and package, records a tenth of
// a second from a virtual input through the recorder's buffer lending, and checks what came back.
#include <tonvale/audio.h>
#include <tonvale/virtual_driver.h>

#include <cstdio>
#include <vector>

namespace {

// The error class crosses the library's boundary with its code.
bool ErrorsWork() {
  try {
    tonvale::CheckError(4294967295u);
  } catch (const tonvale::EAudioError& e) {
    std::printf("%s (%d)\n", e.what(), e.ErrorCode);
    return e.ErrorCode == -1;
  }
  return false;
}

bool RecordingWorks() {
  auto driver = std::make_shared<tonvale::TVirtualDriver>();
  driver->AddInput({.Name = "Microphone", .Source = tonvale::VirtualPattern({1, 2, 3, 4})});
  tonvale::SetActiveWaveDriver(driver);
  std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(800), std::vector<uint8_t>(800)};
  int next = 0, released = 0;
  std::vector<uint8_t> recorded;
  tonvale::TFRecorder recorder;
  recorder.DataFormat()->SetChannels(1);  // 8000 samples of 16 bits per second: 16000 bytes
  recorder.SetOnBufferNeeded([&](tonvale::TObject*, void*& Buffer, uint32_t& Size) {
    if (next < 2) {
      Buffer = buffers[next].data();
      Size = static_cast<uint32_t>(buffers[next++].size());
    }
  });
  recorder.SetOnBufferReleased([&](tonvale::TObject*, void* Buffer, uint32_t Size) {
    auto* bytes = static_cast<uint8_t*>(Buffer);
    recorded.insert(recorded.end(), bytes, bytes + Size);
    ++released;
  });
  recorder.Open();
  recorder.Start();
  driver->AdvanceMs(100);  // 1600 bytes: both buffers filled
  while (released < 2 && tonvale::CheckSynchronize(1000)) {
  }
  std::printf("%zu bytes recorded from %s\n", recorded.size(), recorder.DeviceName(0).c_str());
  recorder.Close();
  return recorded.size() == 1600 && recorded[0] == 1 && recorded[5] == 2 && recorded[1599] == 4;
}

}  // namespace

int main() { return ErrorsWork() && RecordingWorks() ? 0 : 1; }
