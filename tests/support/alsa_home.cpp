#if TONVALE_HAVE_ALSA
#include "alsa_home.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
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
const auto* const kAlsaEnvironment = ::testing::AddGlobalTestEnvironment(new TAlsaCacheEnvironment);

}  // namespace

TAlsaTestHome::TAlsaTestHome() {
  (void)kAlsaEnvironment;
  std::string tmpl = (std::filesystem::temp_directory_path() / "tonvale-alsa-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FDir = tmpl;
  if (const char* h = std::getenv("HOME")) FHadHome = true, FOldHome = h;
  if (const char* x = std::getenv("XDG_CONFIG_HOME")) FHadXdg = true, FOldXdg = x;
  setenv("HOME", FDir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (FDir + "/.config").c_str(), 1);
}

TAlsaTestHome::~TAlsaTestHome() {
  if (FHadHome) setenv("HOME", FOldHome.c_str(), 1); else unsetenv("HOME");
  if (FHadXdg) setenv("XDG_CONFIG_HOME", FOldXdg.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  std::error_code ec;
  std::filesystem::remove_all(FDir, ec);
  snd_config_update_free_global();
}

void TAlsaTestHome::AddFilePcm(const std::string& Name, const std::string& Description) {
  WriteFileBytes(PathOf(Name + ".in"), {});
  FConfig += "pcm." + Name + " {\n  type file\n  slave.pcm \"null\"\n  format \"raw\"\n";
  FConfig += "  file \"" + PathOf(Name + ".out") + "\"\n  infile \"" + PathOf(Name + ".in") + "\"\n";
  if (!Description.empty()) FConfig += "  hint { description \"" + Description + "\" }\n";
  FConfig += "}\n";
}

void TAlsaTestHome::AddConfig(const std::string& Text) {
  std::string t = Text;
  for (size_t p; (p = t.find("@DIR@")) != std::string::npos;) t.replace(p, 5, FDir);
  FConfig += t + "\n";
}

void TAlsaTestHome::Install() {
  std::ofstream(PathOf(".asoundrc"), std::ios::binary | std::ios::trunc) << FConfig;
  snd_config_update_free_global();
}

void TAlsaTestHome::Activate() {
  setenv("HOME", FDir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (FDir + "/.config").c_str(), 1);
  snd_config_update_free_global();
}

void TAlsaTestHome::WriteInput(const std::string& Pcm, const std::vector<uint8_t>& Bytes) const {
  WriteFileBytes(PathOf(Pcm + ".in"), Bytes);
}

std::vector<uint8_t> TAlsaTestHome::ReadOutput(const std::string& Pcm) const {
  return ReadFileBytes(PathOf(Pcm + ".out"));
}

std::vector<uint8_t> PatternBytes(size_t Count, uint32_t Seed) {
  std::vector<uint8_t> out(Count);
  uint32_t x = Seed * 2654435761u + 12345u;
  for (size_t i = 0; i < Count; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    out[i] = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tonvale::testing
#endif
