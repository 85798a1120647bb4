// SPDX-License-Identifier: MIT
// Linked into every test program: before main, HOME and the XDG folders point at a new folder of
// the process's own, removed at exit, so nothing a test runs (Qt's dialogs and settings, ALSA's
// user configuration, a program it starts) reads or writes the user's home.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct TPrivateHome {
  std::string Dir;

  TPrivateHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tonvale-home-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("tests: cannot make a private HOME");
      std::_Exit(2);
    }
    Dir = pattern;
    setenv("HOME", Dir.c_str(), 1);
    for (const auto& [name, sub] : {std::pair{"XDG_CONFIG_HOME", "/.config"}, {"XDG_STATE_HOME", "/.local/state"},
                                    {"XDG_CACHE_HOME", "/.cache"}, {"XDG_DATA_HOME", "/.local/share"}}) {
      const std::string path = Dir + sub;
      std::error_code ignored;
      std::filesystem::create_directories(path, ignored);
      setenv(name, path.c_str(), 1);
    }
  }
  ~TPrivateHome() {
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
};

const TPrivateHome PrivateHome;

}  // namespace
