// SPDX-License-Identifier: MIT
// Records a few seconds into memory, plays them back and saves them as a WAV file: the lending
// protocol of the Tonvale components from end to end.
//
//   record_play SECONDS FILE.wav [INPUT [OUTPUT]]     (devices by number; -1, the default, is
//                                                      the system's default device)
//
// The components never own audio memory. A component asks its owner for a buffer through
// OnBufferNeeded, lends it to the device, and gives it back through OnBufferReleased once the
// device is done with it: with the bytes recorded into it (recorder) or the length it was given
// (player). At most two buffers are lent at a time. Until a buffer is back, the owner keeps it
// alive and leaves it alone. Stop, Reset and Close give back every buffer still lent.
//
// The events run on the main thread, inside CheckSynchronize: a program without a toolkit calls
// it in its own loop (a Qt program hooks it into its event loop with SetWakeMainThread).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <tonvale/audio.h>

namespace {

constexpr uint32_t kBlockSize = 16384;

// The owner's memory: one block per buffer the components borrow, kept in recording order.
struct TRecording {
  std::deque<std::vector<uint8_t>> Blocks;
  std::vector<uint32_t> Filled;  // bytes recorded into each block
  uint64_t Total = 0;
  size_t Next = 0;  // the next block to play
  size_t Played = 0;
};

// Serves the components' events until Done() holds; a device that stops answering ends the wait
// after Limit.
template <typename F>
void ServeUntil(F Done, std::chrono::seconds Limit, const char* What) {
  const auto deadline = std::chrono::steady_clock::now() + Limit;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(std::string(What) + " timed out");
    tonvale::CheckSynchronize(100);
  }
}

int Run(int Seconds, const std::string& File, int32_t Input, int32_t Output) {
  TRecording rec;

  tonvale::TFRecorder recorder;
  recorder.SetDevice(Input);
  recorder.DataFormat()->SetSamplesPerSecond(8000);
  recorder.DataFormat()->SetBitsPerSample(16);
  recorder.DataFormat()->SetChannels(1);
  const uint64_t wanted = uint64_t{recorder.DataFormat()->WaveFormat()->nAvgBytesPerSec} * Seconds;

  // Lend a fresh block each time the recorder asks...
  recorder.SetOnBufferNeeded([&](tonvale::TObject*, void*& Buffer, uint32_t& Size) {
    auto& block = rec.Blocks.emplace_back(kBlockSize);
    rec.Filled.push_back(0);
    Buffer = block.data();
    Size = kBlockSize;
  });
  // ... and take it back with what was recorded into it. Buffers come back in lending order.
  size_t returned = 0;
  recorder.SetOnBufferReleased([&](tonvale::TObject*, void*, uint32_t Size) {
    rec.Filled[returned++] = Size;
    rec.Total += Size;
  });

  std::printf("Recording %d s from \"%s\"\n", Seconds, recorder.DeviceName(Input).c_str());
  recorder.Open();
  recorder.Start();
  const auto limit = std::chrono::seconds(2 * Seconds + 10);
  ServeUntil([&] { return rec.Total >= wanted; }, limit, "Recording");
  recorder.Close();  // hands back the block being filled and the one not begun

  // Play the blocks back in order, each with the bytes it holds.
  tonvale::TFPlayer player;
  player.SetDevice(Output);
  player.DataFormat()->SetSamplesPerSecond(8000);
  player.DataFormat()->SetBitsPerSample(16);
  player.DataFormat()->SetChannels(1);
  player.SetOnBufferNeeded([&](tonvale::TObject*, void*& Buffer, uint32_t& Size) {
    while (rec.Next < rec.Blocks.size() && rec.Filled[rec.Next] == 0) ++rec.Next;
    if (rec.Next == rec.Blocks.size()) return;  // nothing more: decline
    Buffer = rec.Blocks[rec.Next].data();
    Size = rec.Filled[rec.Next];
    ++rec.Next;
  });
  player.SetOnBufferReleased([&](tonvale::TObject*, void*, uint32_t Size) { rec.Played += Size; });
  std::printf("Playing %llu bytes to \"%s\"\n", static_cast<unsigned long long>(rec.Total),
              player.DeviceName(Output).c_str());
  player.Open();
  player.Play();
  ServeUntil([&] { return rec.Played >= rec.Total; }, limit, "Playback");
  player.Close();

  // Join the blocks and save them.
  std::vector<uint8_t> data;
  data.reserve(rec.Total);
  for (size_t i = 0; i < rec.Blocks.size(); ++i)
    data.insert(data.end(), rec.Blocks[i].begin(), rec.Blocks[i].begin() + rec.Filled[i]);
  tonvale::SaveWave(File, 8000, 16, 1, data);
  std::printf("Saved %s\n", File.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s SECONDS FILE.wav [INPUT [OUTPUT]]\n", argv[0]);
    return 2;
  }
  const int seconds = std::atoi(argv[1]);
  if (seconds <= 0 || seconds > 3600) {
    std::fprintf(stderr, "%s: SECONDS must be 1 to 3600\n", argv[0]);
    return 2;
  }
  const int32_t input = argc > 3 ? std::atoi(argv[3]) : -1;
  const int32_t output = argc > 4 ? std::atoi(argv[4]) : -1;
  try {
    return Run(seconds, argv[2], input, output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}
