// SPDX-License-Identifier: MIT
#pragma once
// A private ALSA configuration for tests. libasound reads only a configuration file of the
// test's own (ALSA_CONFIG_PATH), which defines the null PCM, whatever the test adds to it, and
// loads the .asoundrc of a temporary HOME: the machine's plugins and card definitions are never
// loaded, so tests see the same devices on every machine.
//
// The usual device is a PCM of type file over the null slave: it writes what is played to
// <name>.out and records from <name>.in, as fast as it is fed; no sound card is needed.
#include <cstdint>
#include <string>
#include <vector>

namespace tonvale::testing {

class TAlsaTestHome {
 public:
  // Makes the directory and points HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and ALSA_CONFIG_PATH
  // at it.
  TAlsaTestHome();
  // Restores the environment, removes the directory and drops libasound's cached
  // configuration.
  ~TAlsaTestHome();
  TAlsaTestHome(const TAlsaTestHome&) = delete;
  TAlsaTestHome& operator=(const TAlsaTestHome&) = delete;

  const std::string& Dir() const { return FDir; }
  std::string PathOf(const std::string& File) const { return FDir + "/" + File; }

  // The user's own configuration (.asoundrc), whose PCMs the driver lists as the user's.
  // A file-backed PCM (its input file starts empty). Description, when given, becomes its hint.
  void AddFilePcm(const std::string& Name, const std::string& Description = "");
  // Any other .asoundrc text; "@DIR@" is replaced by Dir().
  void AddConfig(const std::string& Text);

  // The system's configuration, as a package would add to it (a sound server's PCM, the default
  // PCM); "@DIR@" is replaced by Dir().
  void AddSystemConfig(const std::string& Text);
  // Where libasound finds the plugin of a PCM type ("pipewire" and the path of
  // libasound_module_pcm_pipewire.so).
  void AddPcmPlugin(const std::string& Type, const std::string& Library);

  // Writes both files and makes libasound read its configuration again.
  void Install();
  // Points HOME here again (another home may have been used meanwhile) and makes libasound
  // read the configuration again.
  void Activate();

  void WriteInput(const std::string& Pcm, const std::vector<uint8_t>& Bytes) const;
  std::vector<uint8_t> ReadOutput(const std::string& Pcm) const;

 private:
  struct TSavedVariable {
    const char* Name;
    bool Had = false;
    std::string Value;
  };
  void PointEnvironmentHere() const;

  std::string FDir;
  std::string FConfig;
  std::string FSystemConfig;
  std::vector<TSavedVariable> FSaved;
};

// Sets an environment variable for the scope ($XDG_RUNTIME_DIR of a fake runtime folder, say).
class TScopedEnv {
 public:
  TScopedEnv(const char* Name, const std::string& Value);
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  const char* FName;
  bool FHad = false;
  std::string FOld;
};

// Bytes that differ from their neighbours and from other seeds (no period a test could hide in).
std::vector<uint8_t> PatternBytes(size_t Count, uint32_t Seed);
// The same as 32-bit float samples from -1 to 1 (none denormal, none NaN), Count / 4 of them.
std::vector<uint8_t> FloatPatternBytes(size_t Count, uint32_t Seed);

void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& Path);

}  // namespace tonvale::testing
