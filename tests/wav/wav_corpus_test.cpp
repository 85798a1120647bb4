// SPDX-License-Identifier: MIT
// The broken files kept in fuzz/corpus (found by the fuzzers): each is refused with a clean error
// or read (by LoadWave, and by the streaming reader the same), and the repair either leaves it as
// it was, makes it readable, or refuses and changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tonvale/audio.h"

namespace tonvale {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Contents(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Loads(const std::string& Path, std::vector<uint8_t>* Data = nullptr) {
  uint32_t rate = 0;
  uint16_t bits = 0, channels = 0;
  std::vector<uint8_t> data;
  try {
    LoadWave(Path, rate, bits, channels, data);
  } catch (const std::exception&) {
    return false;
  }
  if (Data != nullptr) *Data = std::move(data);
  return true;
}

// Whether the streaming reader reads Path; its data goes to Data.
bool Reads(const std::string& Path, std::vector<uint8_t>& Data) {
  try {
    TWaveReader reader(Path);
    Data.resize(reader.Info().DataSize);
    Data.resize(reader.Read(Data.data(), Data.size()));
    return true;
  } catch (const EWaveFileError& e) {
    EXPECT_EQ(e.ErrorCode, 0);
    return false;
  }
}

TEST(WavCorpus, EveryKeptFileIsReadOrRefusedCleanlyAndRepairsSoundly) {
  const char* source = std::getenv("TONVALE_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const fs::path corpus = fs::path(source) / "fuzz" / "corpus";
  const fs::path work = fs::temp_directory_path() / ("tonvale-corpus-" + std::to_string(std::random_device{}()));
  fs::create_directories(work);
  size_t files = 0, loaded = 0, repaired = 0, refused = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    const fs::path copy = work / "case.wav";
    fs::copy_file(entry.path(), copy, fs::copy_options::overwrite_existing);
    const std::vector<uint8_t> before = Contents(copy);
    std::vector<uint8_t> data, streamed;
    const bool loadedBefore = Loads(copy.string(), &data);
    loaded += loadedBefore;
    if (loadedBefore) {
      EXPECT_TRUE(Reads(copy.string(), streamed)) << "the streaming reader reads what loads";
      EXPECT_EQ(streamed, data);
    }
    try {
      const TWaveRepair r = RepairWave(copy.string());
      // A repaired file loads; an extensible one (which LoadWave never reads) reads.
      EXPECT_TRUE(Loads(copy.string()) || (Reads(copy.string(), streamed) && ReadWaveInfo(copy.string()).Extensible))
          << "a repaired file is read";
      if (loadedBefore) {
        EXPECT_FALSE(r.Changed) << "a file that loads is left as it is";
        EXPECT_EQ(Contents(copy), before);
      }
      repaired += r.Changed;
    } catch (const std::exception& e) {
      EXPECT_FALSE(loadedBefore) << "refused a file that loads: " << e.what();
      EXPECT_EQ(Contents(copy), before) << "a refused file is left untouched";
      ++refused;
    }
  }
  fs::remove_all(work);
  EXPECT_GE(files, 20u) << "the corpus is there";
  std::printf("corpus: %zu files, %zu loaded as kept, %zu repaired, %zu refused\n", files, loaded, repaired, refused);
}

}  // namespace
}  // namespace tonvale
