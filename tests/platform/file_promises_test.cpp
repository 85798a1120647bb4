// SPDX-License-Identifier: MIT
// The file streams' promises in the terms of the stream alone, so that they hold on every system
// (the POSIX locks and the Windows share modes alike): bytes exactly as written, one writer at a
// time, a reader of a growing file, a replacement that leaves the old file until it is complete,
// UTF-8 names and 64-bit offsets.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tonvale/platform/filestream.h"

namespace tonvale {
namespace {

using Mode = TFileStream::TMode;
namespace fs = std::filesystem;

class FilePromises : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("tonvale-files-" + std::to_string(std::random_device{}()));
    ASSERT_TRUE(fs::create_directory(Dir));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }
  // The UTF-8 name of Name in the folder.
  std::string P(const std::string& Name) const {
    const std::u8string full = (Dir / fs::path(std::u8string(Name.begin(), Name.end()))).u8string();
    return std::string(full.begin(), full.end());
  }
  static void Put(const std::string& Name, const std::string& Text) {
    TFileStream(Name, Mode::Create).WriteBuffer(Text.data(), Text.size());
  }
  // The file's bytes, read without a lock (a replacement holds the old file meanwhile).
  static std::string Get(const std::string& Name) {
    TFileStream s(Name, Mode::OpenReadUnlocked);
    std::string out(static_cast<size_t>(s.Size()), '\0');
    s.ReadBuffer(out.data(), out.size());
    return out;
  }
  fs::path Dir;
};

// An open that fails as a held file does: at once, with the system's "try again".
template <typename E>
void ExpectRefusedAsHeld(const std::string& Name, Mode M) {
  try {
    TFileStream s(Name, M);
    ADD_FAILURE() << "the held file opened";
  } catch (const E& e) {
    EXPECT_EQ(e.SystemError, EAGAIN) << e.what();
  }
}

TEST_F(FilePromises, BytesComeBackExactlyWithoutTextModeTranslation) {
  const std::string bytes("a\r\nb\nc\x1A" "d\0e\r", 10);
  Put(P("binary.bin"), bytes);
  EXPECT_EQ(Get(P("binary.bin")), bytes);
  TFileStream s(P("binary.bin"), Mode::OpenRead);
  EXPECT_EQ(s.Size(), 10);
}

TEST_F(FilePromises, AWriterHoldsTheFileAgainstWritersAndLockedReaders) {
  TFileStream writer(P("held.wav"), Mode::Create);
  writer.WriteBuffer("RIFF", 4);
  ExpectRefusedAsHeld<EFCreateError>(P("held.wav"), Mode::Create);
  ExpectRefusedAsHeld<EFOpenError>(P("held.wav"), Mode::OpenRead);
  ExpectRefusedAsHeld<EFOpenError>(P("held.wav"), Mode::OpenReadWrite);
  TFileStream reader(P("held.wav"), Mode::OpenReadUnlocked);
  EXPECT_TRUE(reader.HeldForWriting());
  EXPECT_EQ(reader.Size(), 4) << "the refused opens emptied the file";
}

TEST_F(FilePromises, ReadersShareTheFileAndKeepWritersOut) {
  Put(P("shared.wav"), "kept");
  TFileStream first(P("shared.wav"), Mode::OpenRead);
  TFileStream second(P("shared.wav"), Mode::OpenRead);
  ExpectRefusedAsHeld<EFCreateError>(P("shared.wav"), Mode::Create);
  char text[4];
  first.ReadBuffer(text, 4);
  EXPECT_EQ(std::string(text, 4), "kept");
}

TEST_F(FilePromises, AnUnlockedReaderSeesTheFileGrow) {
  TFileStream writer(P("growing.wav"), Mode::Create);
  TFileStream reader(P("growing.wav"), Mode::OpenReadUnlocked);
  for (int step = 1; step <= 3; ++step) {
    writer.WriteBuffer("0123", 4);
    ASSERT_EQ(reader.Size(), 4 * step);
    char got[4];
    reader.ReadBuffer(got, 4);
    EXPECT_EQ(std::string(got, 4), "0123");
  }
  EXPECT_EQ(reader.Read(nullptr, 0), 0u);
}

TEST_F(FilePromises, AReplacementWithoutCommitLeavesTheOldFileAndNoOther) {
  Put(P("take.wav"), "old");
  {
    TFileReplacement replacement(P("take.wav"));
    replacement.Stream().WriteBuffer("new and longer", 14);
  }
  EXPECT_EQ(Get(P("take.wav")), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
}

TEST_F(FilePromises, ACommittedReplacementTakesThePlaceWhole) {
  Put(P("take.wav"), "old");
  TFileReplacement replacement(P("take.wav"));
  replacement.Stream().WriteBuffer("new and longer", 14);
  EXPECT_EQ(Get(P("take.wav")), "old") << "replaced before the commit";
  replacement.Commit();
  EXPECT_EQ(Get(P("take.wav")), "new and longer");
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
}

TEST_F(FilePromises, AReplacementOfAHeldFileIsRefusedAndChangesNothing) {
  Put(P("take.wav"), "old");
  auto writer = std::make_unique<TFileStream>(P("take.wav"), Mode::OpenReadWrite);
  try {
    TFileReplacement replacement(P("take.wav"));
    ADD_FAILURE() << "a held file was taken for replacement";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.SystemError, EAGAIN) << e.what();
  }
  writer.reset();
  EXPECT_EQ(Get(P("take.wav")), "old");
}

TEST_F(FilePromises, Utf8NamesReachTheFileSystemAsTheyAre) {
  const std::string name = "Aufnahme \xC3\xBC \xE2\x82\xAC \xE5\x90\x8D.wav";  // ü € 名
  Put(P(name), "x");
  const auto found = fs::directory_iterator(Dir)->path().filename().u8string();
  EXPECT_EQ(std::string(found.begin(), found.end()), name);
  EXPECT_EQ(Get(P(name)), "x");
}

TEST_F(FilePromises, OffsetsPastFourGibibytes) {
  constexpr int64_t far = (int64_t{5} << 30) + 3;
  TFileStream s(P("large.bin"), Mode::Create);
  s.SetSize(far + 4);
  EXPECT_EQ(s.Size(), far + 4);
  s.WriteAt(far, "tail", 4);
  EXPECT_EQ(s.Seek(far), far);
  char got[4];
  s.ReadBuffer(got, 4);
  EXPECT_EQ(std::string(got, 4), "tail");
  EXPECT_EQ(s.Position(), far + 4);
}

TEST_F(FilePromises, ErrorsNameTheFileAndTheSystemsReason) {
  try {
    TFileStream s(P("missing.wav"), Mode::OpenRead);
    FAIL() << "a missing file opened";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.SystemError, ENOENT);
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("Cannot open file \"", 0), 0u) << text;
    EXPECT_NE(text.find("missing.wav\". "), std::string::npos) << text;
    EXPECT_GT(text.size(), text.find("\". ") + 3) << "no reason given: " << text;
  }
}

}  // namespace
}  // namespace tonvale
