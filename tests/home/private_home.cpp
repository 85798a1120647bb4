// SPDX-License-Identifier: MIT
// Linked into every test program: before main, HOME and the XDG folders point at a new folder of
// the process's own, removed at exit, so nothing a test runs (Qt's dialogs and settings, ALSA's
// user configuration, a program it starts) reads or writes the user's home. On Windows the
// profile folders (USERPROFILE, APPDATA, LOCALAPPDATA) go there too.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace {

#ifdef _WIN32
// A new folder under the temporary one, or an empty string.
std::string MakePrivateFolder() {
  std::error_code error;
  const auto base = std::filesystem::temp_directory_path(error);
  for (unsigned attempt = 0; attempt < 100 && !error; ++attempt) {
    const auto dir = base / ("tonvale-home-" + std::to_string(std::random_device{}()));
    if (std::filesystem::create_directory(dir, error)) return dir.string();
  }
  return {};
}
void SetVariable(const char* Name, const std::string& Value) { _putenv_s(Name, Value.c_str()); }
#else
std::string MakePrivateFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tonvale-home-XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}
void SetVariable(const char* Name, const std::string& Value) { setenv(Name, Value.c_str(), 1); }
#endif

struct TPrivateHome {
  std::string Dir;

  TPrivateHome() {
    Dir = MakePrivateFolder();
    if (Dir.empty()) {
      std::perror("tests: cannot make a private HOME");
      std::_Exit(2);
    }
    SetVariable("HOME", Dir);
    for (const auto& [name, sub] : {std::pair{"XDG_CONFIG_HOME", "/.config"}, {"XDG_STATE_HOME", "/.local/state"},
                                    {"XDG_CACHE_HOME", "/.cache"}, {"XDG_DATA_HOME", "/.local/share"},
                                    {"USERPROFILE", ""}, {"APPDATA", "/AppData/Roaming"},
                                    {"LOCALAPPDATA", "/AppData/Local"}}) {
      const std::string path = Dir + sub;
      std::error_code ignored;
      std::filesystem::create_directories(path, ignored);
      SetVariable(name, path);
    }
  }
  ~TPrivateHome() {
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
};

const TPrivateHome PrivateHome;

}  // namespace
