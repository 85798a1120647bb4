// SPDX-License-Identifier: MIT
// The recording's two sinks, without a window: the store and the recovery file hold the same
// bytes after every block, stop, new recording and load, and a disk that refuses a block is told
// once per recording, the next one kept safe again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "recording.h"
#include "recovery.h"

namespace tonvale::test {
namespace {

constexpr uint32_t kFrame = 4;  // 8000 Hz, 16-bit, stereo
constexpr char kLost[] = "The recording is no longer kept safe on disk: ";

// Files written from here on stop at Bytes (a full disk, for the writer); SIGXFSZ is ignored so
// the write fails instead.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t Bytes) : FSignal(signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &FOld);
    struct rlimit limit = FOld;
    limit.rlim_cur = Bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    signal(SIGXFSZ, FSignal);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  struct rlimit FOld{};
  sighandler_t FSignal;
};

class RecordingSinks : public ::testing::Test {
 protected:
  void SetUp() override {
    r.Open();
    r.OnMessage = [this](const std::string& m) { Messages.push_back(m); };
  }
  void TearDown() override {
    r.Close();
    std::filesystem::remove_all(TRecovery::Folder());
  }
  void Start() {
    r.New();
    r.Begin(8000, 16, 2);
  }
  // One pass of the recorder: a block taken and given back with Bytes recorded into it.
  void Record(uint32_t Bytes) {
    void* buffer = nullptr;
    uint32_t size = 0;
    r.NewBlock(kFrame, buffer, size);
    ASSERT_NE(buffer, nullptr);
    ASSERT_LE(Bytes, size);
    for (uint32_t i = 0; i < Bytes; ++i) static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(Written++ % 251);
    r.Recorded(buffer, Bytes);
  }
  std::vector<uint8_t> Store() const { return r.Bytes(0, static_cast<size_t>(r.DataSize)); }
  // The recovery file's audio; none when there is no file.
  std::optional<std::vector<uint8_t>> File() const {
    std::ifstream in(r.FRecovery->FileName(), std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 44) return std::vector<uint8_t>{};
    return std::vector<uint8_t>(bytes.begin() + 44, bytes.end());
  }

  TRecording r;
  std::vector<std::string> Messages;
  uint64_t Written = 0;
};

TEST_F(RecordingSinks, BothHoldTheSameBytesAfterEveryBlockTheStopAndTheNextRecording) {
  Start();
  EXPECT_EQ(File(), Store()) << "begun: both empty";
  for (const uint32_t bytes : {BlockSize, 1000u, 0u}) {
    Record(bytes);
    EXPECT_EQ(File(), Store()) << "after a block of " << bytes;
  }
  r.End();
  EXPECT_EQ(r.DataSize, BlockSize + 1000);
  EXPECT_EQ(r.Buffers->size(), 3u) << "the last block came back empty";
  EXPECT_EQ(File(), Store()) << "stopped";
  Start();
  EXPECT_TRUE(r.Buffers->empty());
  EXPECT_EQ(File(), std::vector<uint8_t>{}) << "a new recording empties both";
  Record(BlockSize);
  EXPECT_EQ(File(), Store());
  EXPECT_TRUE(Messages.empty()) << Messages.front();
}

// A restored recording is its recovery file, which stays; a file loaded by the user replaces
// the recording, whose file then goes.
TEST_F(RecordingSinks, ALoadLeavesTheFileUntilTheRecordingIsDiscarded) {
  Start();
  Record(BlockSize);
  r.End();
  const std::vector<uint8_t> loaded(BlockSize + 8, 0x5A);
  r.Replace(BlocksOf(loaded), static_cast<int64_t>(loaded.size()), {true, 8000, 16, 2});
  EXPECT_EQ(Store(), loaded);
  EXPECT_EQ(File()->size(), BlockSize) << "the file is left as it was";
  r.DiscardRecovery();
  EXPECT_EQ(File(), std::nullopt);
  EXPECT_EQ(Store(), loaded);
  EXPECT_TRUE(Messages.empty()) << Messages.front();
}

TEST_F(RecordingSinks, ARefusedBlockIsToldOnceAndTheNextRecordingIsKeptSafeAgain) {
  Start();
  Record(BlockSize);
  {
    TFileSizeLimit full(44 + BlockSize + 100);
    Record(BlockSize);
    Record(BlockSize);
    r.End();
  }
  EXPECT_EQ(r.DataSize, 3 * BlockSize) << "the store takes every block";
  EXPECT_EQ(File(), r.Bytes(0, BlockSize)) << "the file keeps the blocks before the refusal";
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].rfind(kLost, 0), 0u) << Messages[0];

  Start();
  Record(BlockSize);
  EXPECT_EQ(File(), Store()) << "kept safe again";
  {
    TFileSizeLimit full(44 + BlockSize + 100);
    Record(BlockSize);
  }
  ASSERT_EQ(Messages.size(), 2u) << "a new recording's refusal is told again";
  EXPECT_EQ(Messages[1].rfind(kLost, 0), 0u) << Messages[1];
}

}  // namespace
}  // namespace tonvale::test
