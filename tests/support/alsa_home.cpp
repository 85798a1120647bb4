// SPDX-License-Identifier: MIT
#if TONVALE_HAVE_ALSA
#include "alsa_home.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tonvale::testing {

namespace {

// libasound keeps its parsed configuration in a global cache; free it when the tests end so
// the leak checker sees a clean exit.
class TAlsaCacheEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { snd_config_update_free_global(); }
};
// GoogleTest takes ownership of the environment and deletes it. Registration has to come before
// RUN_ALL_TESTS, which an initializer at namespace scope achieves without a call in main.
const auto* const kAlsaEnvironment = ::testing::AddGlobalTestEnvironment(new TAlsaCacheEnvironment);

// Replaces each marker in turn, 5 being the length of "@DIR@". The search restarts at the
// beginning every time, so Dir must not contain the marker itself, or the loop would not end.
std::string ReplaceDir(std::string Text, const std::string& Dir) {
  for (size_t p; (p = Text.find("@DIR@")) != std::string::npos;) Text.replace(p, 5, Dir);
  return Text;
}

}  // namespace

TAlsaTestHome::TAlsaTestHome() {
  (void)kAlsaEnvironment;
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable string,
  // and tmpl holds the real name afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tonvale-alsa-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FDir = tmpl;
  // These values are read before Install() overwrites them; saved any later, the destructor would
  // put back the test's own paths.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "ALSA_CONFIG_PATH"}) {
    TSavedVariable v{name, false, {}};
    // Had tells an unset variable from one set to an empty string, so that the destructor knows
    // whether to set or unset it.
    if (const char* value = std::getenv(name)) v.Had = true, v.Value = value;
    FSaved.push_back(v);
  }
  Install();
}

TAlsaTestHome::~TAlsaTestHome() {
  for (const TSavedVariable& v : FSaved) {
    if (v.Had) setenv(v.Name, v.Value.c_str(), 1);
    else unsetenv(v.Name);
  }
  // The error_code overload reports a failed removal through ec instead of throwing, which a
  // destructor must not do.
  std::error_code ec;
  std::filesystem::remove_all(FDir, ec);
  // The cached configuration was parsed from the removed folder; the next libasound call parses
  // again under the restored environment.
  snd_config_update_free_global();
}

void TAlsaTestHome::PointEnvironmentHere() const {
  setenv("HOME", FDir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (FDir + "/.config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (FDir + "/.cache").c_str(), 1);
  setenv("ALSA_CONFIG_PATH", PathOf("alsa.conf").c_str(), 1);
  // Its devices are ALSA's, also where a PipeWire server answers (for programs it starts too).
  setenv("TONVALE_DRIVER", "alsa", 1);
}

// Only extends the text kept in FConfig; libasound sees the PCM after the next Install(). The name
// "take" gives the files take.in and take.out in the test's folder.
void TAlsaTestHome::AddFilePcm(const std::string& Name, const std::string& Description) {
  WriteFileBytes(PathOf(Name + ".in"), {});
  FConfig += "pcm." + Name + " {\n  type file\n  slave.pcm \"null\"\n  format \"raw\"\n";
  FConfig += "  file \"" + PathOf(Name + ".out") + "\"\n  infile \"" + PathOf(Name + ".in") + "\"\n";
  if (!Description.empty()) FConfig += "  hint { description \"" + Description + "\" }\n";
  FConfig += "}\n";
}

void TAlsaTestHome::AddConfig(const std::string& Text) { FConfig += ReplaceDir(Text, FDir) + "\n"; }

// Install() puts this text ahead of the hook that loads .asoundrc, so the user's definitions are
// read after it.
void TAlsaTestHome::AddSystemConfig(const std::string& Text) { FSystemConfig += ReplaceDir(Text, FDir) + "\n"; }

void TAlsaTestHome::AddPcmPlugin(const std::string& Type, const std::string& Library) {
  FSystemConfig += "pcm_type." + Type + " { lib \"" + Library + "\" }\n";
}

// Both files are rewritten whole from the collected text, so a test can add more and call this
// again. The constructor's call writes them with nothing added yet.
void TAlsaTestHome::Install() {
  // The system file: hints as a desktop's configuration gives them, the null PCM, what the
  // test added, then the user's file as libasound's own
  // configuration loads it.
  std::string system = "defaults.namehint.showall on\ndefaults.namehint.basic on\n";
  system += "pcm.null { type null }\n" + FSystemConfig;
  system += "@hooks [ { func load files [ \"" + PathOf(".asoundrc") + "\" ] errors false } ]\n";
  // The temporary streams close at the end of their statements, so both files are complete on disk
  // before the cache is dropped.
  std::ofstream(PathOf("alsa.conf"), std::ios::binary | std::ios::trunc) << system;
  std::ofstream(PathOf(".asoundrc"), std::ios::binary | std::ios::trunc) << FConfig;
  PointEnvironmentHere();
  snd_config_update_free_global();
}

// Does not write the files: text added since the last Install() stays unseen.
void TAlsaTestHome::Activate() {
  PointEnvironmentHere();
  snd_config_update_free_global();
}

void TAlsaTestHome::WriteInput(const std::string& Pcm, const std::vector<uint8_t>& Bytes) const {
  WriteFileBytes(PathOf(Pcm + ".in"), Bytes);
}

std::vector<uint8_t> TAlsaTestHome::ReadOutput(const std::string& Pcm) const {
  return ReadFileBytes(PathOf(Pcm + ".out"));
}

// Only the pointer to Name is kept, so it must outlive the object, as a string literal does.
TScopedEnv::TScopedEnv(const char* Name, const std::string& Value) : FName(Name) {
  if (const char* v = std::getenv(Name)) FHad = true, FOld = v;
  setenv(Name, Value.c_str(), 1);
}

TScopedEnv::~TScopedEnv() {
  if (FHad) setenv(FName, FOld.c_str(), 1);
  else unsetenv(FName);
}

// A xorshift generator on 32-bit unsigned arithmetic that wraps, so equal seeds give equal bytes
// on every run. Seed 0 starts x at 12345, and the first byte is 0xC6.
std::vector<uint8_t> PatternBytes(size_t Count, uint32_t Seed) {
  std::vector<uint8_t> out(Count);
  uint32_t x = Seed * 2654435761u + 12345u;
  for (size_t i = 0; i < Count; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    out[i] = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

std::vector<uint8_t> FloatPatternBytes(size_t Count, uint32_t Seed) {
  const std::vector<uint8_t> pattern = PatternBytes(Count, Seed);
  std::vector<uint8_t> out(Count / 4 * 4);
  for (size_t i = 0; i + 4 <= out.size(); i += 4) {
    const uint32_t bits = pattern[i] | pattern[i + 1] << 8 | pattern[i + 2] << 16;
    const float v = static_cast<float>(bits) / float{1 << 23} - 1.0f;  // 24 bits: exact in a float
    std::memcpy(&out[i], &v, 4);
  }
  return out;
}

void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// The stream-buffer iterators copy raw bytes without skipping whitespace. A file that cannot be
// opened gives an empty vector.
std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tonvale::testing
#endif
