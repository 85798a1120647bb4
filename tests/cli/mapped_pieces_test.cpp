// SPDX-License-Identifier: MIT
// The pieces play lends straight from a mapped file: the file's own bytes, memory bounded
// whatever the length, and a file cut short under them plays zeros instead of ending the program.
#include "mapped_pieces.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alsa_home.h"

namespace tonvale::cli {
namespace {

class MappedPiecesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = (std::filesystem::temp_directory_path() /
            ("tonvale-pieces-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    data = testing::PatternBytes(size_t{11} << 20, 7);  // several windows
    testing::WriteFileBytes(path, data);
    fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
    std::filesystem::remove(path);
  }
  // Mappings of the file in this process now.
  int Mappings() const {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);) n += line.find(path) != std::string::npos;
    return n;
  }
  std::string path;
  std::vector<uint8_t> data;
  int fd = -1;
};

// Pieces of odd offsets and sizes, two lent at a time as the player holds them, given back in
// order: each holds the file's bytes, and no more than two windows are ever mapped.
TEST_F(MappedPiecesTest, PiecesAreTheFilesBytesInBoundedMemory) {
  TMappedPieces pieces(fd);
  const size_t piece = 1000 * 1047;  // whole 6-byte samples, no page's multiple
  std::vector<std::pair<const uint8_t*, size_t>> held;
  int most = 0;
  for (size_t at = 44; at < data.size(); at += piece) {
    const size_t n = std::min(piece, data.size() - at);
    const uint8_t* p = pieces.Map(static_cast<int64_t>(at), n);
    ASSERT_NE(p, nullptr) << at;
    ASSERT_TRUE(pieces.Holds(p));
    ASSERT_TRUE(std::equal(p, p + n, data.begin() + static_cast<std::ptrdiff_t>(at))) << at;
    held.emplace_back(p, n);
    most = std::max(most, Mappings());
    if (held.size() == 2) {
      EXPECT_TRUE(pieces.Unmap(held.front().first));
      EXPECT_FALSE(pieces.Holds(held.front().first));
      held.erase(held.begin());
    }
  }
  EXPECT_LE(most, 2);
  for (const auto& h : held) EXPECT_TRUE(pieces.Unmap(h.first));
  EXPECT_EQ(pieces.Out(), 0u);
  EXPECT_EQ(Mappings(), 1) << "the window pieces were last cut from stays until the pieces go";
  EXPECT_FALSE(pieces.Unmap(data.data())) << "not a piece";
}

// The file cut under a lent piece: touching its pages past the new end gives zeros (a device
// would play silence), the bytes before it are intact, and giving it back says it was cut. A
// piece wholly before the cut, in another window, is still whole.
TEST_F(MappedPiecesTest, AFileCutShortUnderAPieceReadsZerosThereAndSaysSo) {
  TMappedPieces pieces(fd);
  const uint8_t* early = pieces.Map(100, 4096);
  const size_t at = size_t{6} << 20, n = size_t{1} << 20;
  const uint8_t* late = pieces.Map(static_cast<int64_t>(at), n);
  ASSERT_NE(early, nullptr);
  ASSERT_NE(late, nullptr);
  const size_t cut = at + 300000;
  const int writer = open(path.c_str(), O_WRONLY);
  ASSERT_EQ(ftruncate(writer, static_cast<off_t>(cut)), 0);
  close(writer);
  std::vector<uint8_t> seen(late, late + n);  // touches every page, past the end too
  EXPECT_TRUE(std::equal(seen.begin(), seen.begin() + (cut - at), data.begin() + static_cast<std::ptrdiff_t>(at)));
  EXPECT_TRUE(std::all_of(seen.begin() + (cut - at), seen.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(pieces.Unmap(late));
  EXPECT_TRUE(pieces.Unmap(early));
  // Lent again past the new end (a caller asks the file's size first, but a file may be cut at any
  // time): zeros again, and cut.
  const uint8_t* again = pieces.Map(static_cast<int64_t>(cut + 5000), 70000);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[69999], 0);
  EXPECT_FALSE(pieces.Unmap(again));
}

// Play reads a file its file system will not map (as /proc's) instead of mapping it.
TEST_F(MappedPiecesTest, FilesThatCannotBeMappedAreToldApart) {
  EXPECT_TRUE(TMappedPieces::CanMap(fd));
  const int proc = open("/proc/self/status", O_RDONLY);
  ASSERT_GE(proc, 0);
  EXPECT_FALSE(TMappedPieces::CanMap(proc));
  close(proc);
}

// Only a piece's pages are mended: any other SIGBUS still ends the program as it would have.
TEST_F(MappedPiecesTest, ASigbusElsewhereKeepsItsDefault) {
  TMappedPieces pieces(fd);
  ASSERT_NE(pieces.Map(0, 4096), nullptr);  // the handler is in
  const auto killed = [](int Status) {
    // Under a sanitizer, its own handler (what SIGBUS did before) reports the fault and aborts.
    if (WIFSIGNALED(Status)) return WTERMSIG(Status) == SIGBUS || WTERMSIG(Status) == SIGABRT;
    return WEXITSTATUS(Status) != 0;
  };
  EXPECT_EXIT(
      {
        void* other = mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, fd, 0);
        if (ftruncate(open(path.c_str(), O_WRONLY), 0) != 0) _exit(0);
        _exit(static_cast<const volatile uint8_t*>(other)[4096] == 0 ? 0 : 0);
      },
      killed, "");
  EXPECT_EXIT(raise(SIGBUS); _exit(0), killed, "");
}

}  // namespace
}  // namespace tonvale::cli
