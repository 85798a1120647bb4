#pragma once
// A private ALSA configuration for tests: a temporary HOME whose .asoundrc defines PCMs of type
// file over the null slave. Such a PCM writes what is played to <name>.out and records from
// <name>.in, as fast as it is fed; no sound card is needed.
#include <cstdint>
#include <string>
#include <vector>

namespace tonvale::testing {

class TAlsaTestHome {
 public:
  // Makes the directory and points HOME (and XDG_CONFIG_HOME) at it.
  TAlsaTestHome();
  // Restores the environment, removes the directory and drops libasound's cached
  // configuration.
  ~TAlsaTestHome();
  TAlsaTestHome(const TAlsaTestHome&) = delete;
  TAlsaTestHome& operator=(const TAlsaTestHome&) = delete;

  const std::string& Dir() const { return FDir; }
  std::string PathOf(const std::string& File) const { return FDir + "/" + File; }

  // A file-backed PCM (its input file starts empty). Description, when given, becomes its hint.
  void AddFilePcm(const std::string& Name, const std::string& Description = "");
  // Any other .asoundrc text; "@DIR@" is replaced by Dir().
  void AddConfig(const std::string& Text);
  // Writes .asoundrc and makes libasound read its configuration again.
  void Install();
  // Points HOME here again (another home may have been used meanwhile) and makes libasound
  // read the configuration again.
  void Activate();

  void WriteInput(const std::string& Pcm, const std::vector<uint8_t>& Bytes) const;
  std::vector<uint8_t> ReadOutput(const std::string& Pcm) const;

 private:
  std::string FDir;
  std::string FConfig;
  std::string FOldHome, FOldXdg;
  bool FHadHome = false, FHadXdg = false;
};

// Bytes that differ from their neighbours and from other seeds (no period a test could hide in).
std::vector<uint8_t> PatternBytes(size_t Count, uint32_t Seed);

void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& Path);

}  // namespace tonvale::testing
