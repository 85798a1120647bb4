// SPDX-License-Identifier: MIT
// tonvale-cli records FLAC from the private server's test source through the PipeWire driver:
// what flac decodes is what was fed, bit for bit, at 16 and 24 bits.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "alsa_home.h"
#include "server_fixture.h"

namespace tonvale::server {
namespace {

using testing::PatternBytes;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// Polls Ready every 5 ms until it holds or Seconds have passed.
bool PollUntil(const std::function<bool()>& Ready, int Seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (!Ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class PipeWireCliFlac : public ServerTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(PipeWireCliFlac, WhatFlacDecodesIsWhatWasFed) {
  const uint16_t bits = GetParam();
  const uint32_t align = 2u * bits / 8u;
  const auto data = PatternBytes(48000 * align, 48000 * 3 + bits);
  const std::string feed = FCurrent->PathOf("feed.raw"), take = FCurrent->PathOf("take.flac");
  WriteFileBytes(feed, data);
  const std::string reference = FCurrent->PathOf("source.wav");
  TChild witness = RecordSource(48000, 2, reference, bits);
  TChild recorder(
      {TONVALE_CLI, "--driver", "pipewire", "record", take, "-d", "Tonvale test source", "-b", std::to_string(bits)},
      FCurrent->PathOf("cli-record.log"));
  ASSERT_TRUE(PollUntil([&] { return ReadFileBytes(take).size() > 0 || !recorder.Running(); }, 10))
      << "the recording never began";
  ASSERT_TRUE(recorder.Running()) << recorder.LogText();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  TChild feeder = FCurrent->PlayIntoSource(feed, 48000, 2, bits);
  ASSERT_TRUE(feeder.Started());
  ASSERT_TRUE(PollUntil([&] { return !feeder.Running(); }, 15)) << "aplay never ended: " << feeder.LogText();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(recorder.Stop(SIGINT), 0) << recorder.LogText();
  EXPECT_NE(witness.Stop(SIGINT), -1) << witness.LogText();
  const std::string decoded = FCurrent->PathOf("decoded.raw");
  const std::string flac =
      "timeout 60 flac -s -d -f --force-raw-format --endian=little --sign=signed -o '" + decoded + "' '" + take + "'";
  ASSERT_EQ(std::system(flac.c_str()), 0);
  EXPECT_EQ(FedAudioVerdict(ReadFileBytes(decoded), data, reference), "") << feeder.LogText();
}

INSTANTIATE_TEST_SUITE_P(Bits, PipeWireCliFlac, ::testing::Values(uint16_t{16}, uint16_t{24}),
                         [](const auto& Info) { return std::to_string(Info.param) + "Bit"; });

}  // namespace
}  // namespace tonvale::server
