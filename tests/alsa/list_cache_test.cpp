// SPDX-License-Identifier: MIT
// The device lists kept between processes: a new driver (as in a new process) takes them from
// the cache file without reading ALSA's hints while nothing they were made from changed, and
// reads the hints again for a changed configuration, a damaged or old file, or none at all.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "alsa/alsa_driver.h"
#include "alsa/alsa_list_cache.h"
#include "alsa_home.h"

// Every hint listing of this program passes here and is counted.
namespace {
// Tests the device list cache at two levels: its text form alone, and whole drivers working with a
// cache file in a private home. A replacement for snd_device_name_hint counts each call before
// passing it on, so a test can tell whether a list came from the hints or from the file. Each
// ListAfresh creates and drops a driver, leaving the file as what carries over from one to the
// next. The counter lasts for the whole process, so tests compare its value before and after a
// step.
std::atomic<int> gHintReads{0};
}

// Defined in the program itself, this symbol is found before libasound's when calls are bound at
// load time, so the driver's calls arrive here too. C linkage keeps the name the same.
extern "C" int snd_device_name_hint(int Card, const char* Iface, void*** Hints) {
  using THint = int (*)(int, const char*, void***);
  // RTLD_NEXT finds the definition after this one, the library's own; a plain lookup could return
  // this function and recurse without end. It is resolved once, on the first call.
  static const auto real = reinterpret_cast<THint>(dlsym(RTLD_NEXT, "snd_device_name_hint"));
  gHintReads.fetch_add(1);
  return real(Card, Iface, Hints);
}

namespace tonvale::alsa {
namespace {

using testing::TAlsaTestHome;

// Entries with the characters that could break a line-based, tab-separated text: quotes, tabs, a
// backslash, a newline and UTF-8, besides empty card fields. The replacements in the test below
// search for pieces of these entries, so change both together.
TAlsaLists Awkward() {
  return {{{TAlsaDeviceKind::Server, "pipewire", "PipeWire Sound Server", ""},
           {TAlsaDeviceKind::Card, "plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog", "PCH"}},
          {{TAlsaDeviceKind::User, "tonvale:A=\"x\ty\"", "Tab\there, back\\slash, line\nend, \xc3\xa9", ""}}};
}

TEST(AlsaListCacheText, ReadsBackWhatItWroteAndNothingElse) {
  // The key spans two lines, so the reader has to match it whole and not just a first line.
  const std::string key = "libasound 1.2.8\n/etc/asound.conf -";
  const std::string text = FormatListCache(key, Awkward());
  TAlsaLists read;
  ASSERT_TRUE(ParseListCache(text, key, read));
  EXPECT_EQ(read, Awkward());
  // Empty lists are a valid content and must not be taken for a failed read.
  ASSERT_TRUE(ParseListCache(FormatListCache(key, {}), key, read));
  EXPECT_EQ(read, TAlsaLists{});

  auto replaced = [&](const std::string& From, const std::string& To) {
    std::string t = text;
    const size_t at = t.find(From);
    // Without this check, a piece no longer found would leave the text intact, and the case would
    // test nothing.
    EXPECT_NE(at, std::string::npos) << From;
    return at == std::string::npos ? t : t.replace(at, From.size(), To);
  };
  const struct {
    const char* What;
    std::string Text;
  } refused[] = {
      {"another key", replaced("1.2.8", "1.2.9")},
      {"another format", replaced("lists 1", "lists 2")},
      {"cut short", text.substr(0, text.size() / 2)},
      {"no end", replaced("end\n", "")},
      {"more after the end", text + "input\tuser\tx\tx\t\n"},
      {"an unknown kind", replaced("\tserver\t", "\tghost\t")},
      {"an unknown direction", replaced("input\t", "sideways\t")},
      {"a field too many", replaced("\tPCH\n", "\tPCH\tmore\n")},
      {"an unknown escape", replaced("\\t", "\\q")},
      {"an escape cut off", replaced("\t\nend", "\t\\\nend")},
      {"an empty PCM name", replaced("\tpipewire\t", "\t\t")},
      {"nothing", ""},
  };
  for (const auto& c : refused) {
    // Filled beforehand to show that a refused text leaves the caller's lists as they were.
    TAlsaLists untouched = Awkward();
    EXPECT_FALSE(ParseListCache(c.Text, key, untouched)) << c.What;
    EXPECT_EQ(untouched, Awkward()) << c.What;
  }
}

class AlsaListCache : public ::testing::Test {
 protected:
  AlsaListCache() {
    FHome.AddFilePcm("tonvale_one");
    FHome.Install();
  }
  // A new driver, as a new process has, and its output list.
  std::vector<std::string> ListAfresh() {
    // The driver is destroyed on return, so the next call cannot draw on lists it held in memory.
    std::shared_ptr<TWaveDriver> driver = CreateAlsaDriver();
    std::vector<std::string> names;
    for (uint32_t i = 0, n = driver->DeviceCount(TWaveDirection::Output); i < n; ++i)
      names.push_back(driver->DeviceName(TWaveDirection::Output, static_cast<int32_t>(i)));
    return names;
  }
  // Counts the hint listings made while Body runs.
  int HintReads(const std::function<void()>& Body) {
    const int before = gHintReads.load();
    Body();
    return gHintReads.load() - before;
  }
  std::string CacheFile() const { return ListCachePath(); }

  TAlsaTestHome FHome;
};

TEST_F(AlsaListCache, ANewDriverListsFromTheCacheUntilTheConfigurationChanges) {
  EXPECT_EQ(HintReads([&] { EXPECT_EQ(ListAfresh(), std::vector<std::string>{"tonvale_one"}); }), 1);
  EXPECT_EQ(CacheFile(), FHome.PathOf(".cache/tonvale/alsa-devices"));
  EXPECT_TRUE(std::filesystem::is_regular_file(CacheFile()));
  // Only the owner may read or write the file, mode 0600.
  EXPECT_EQ(std::filesystem::status(CacheFile()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(HintReads([&] { EXPECT_EQ(ListAfresh(), std::vector<std::string>{"tonvale_one"}); }), 0);

  FHome.AddFilePcm("tonvale_two");
  // Installing again changes the configuration the cached lists were made from, so the next driver
  // must read the hints once and then store the new lists.
  FHome.Install();
  EXPECT_EQ(HintReads([&] { EXPECT_EQ(ListAfresh(), (std::vector<std::string>{"tonvale_one", "tonvale_two"})); }), 1);
  EXPECT_EQ(HintReads([&] { EXPECT_EQ(ListAfresh(), (std::vector<std::string>{"tonvale_one", "tonvale_two"})); }), 0);
}

TEST_F(AlsaListCache, ADamagedOrOldFileIsReadAgainFromTheHints) {
  ListAfresh();
  // The format line and the end are right but the key is not, so the file must be refused although
  // it looks whole.
  std::ofstream(CacheFile(), std::ios::trunc) << "tonvale alsa device lists 1\nnot the key\nend\n";
  EXPECT_EQ(HintReads([&] { EXPECT_EQ(ListAfresh(), std::vector<std::string>{"tonvale_one"}); }), 1);
  EXPECT_EQ(HintReads([&] { ListAfresh(); }), 0) << "the damaged file was written afresh";

  // Access and modification time, both five seconds past the allowed age. The contents stay valid,
  // so age alone causes the new reading.
  const timespec old[2] = {{std::time(nullptr) - kListCacheMaxAgeSeconds - 5, 0},
                           {std::time(nullptr) - kListCacheMaxAgeSeconds - 5, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, CacheFile().c_str(), old, 0), 0);
  EXPECT_EQ(HintReads([&] { EXPECT_EQ(ListAfresh(), std::vector<std::string>{"tonvale_one"}); }), 1);
}

TEST_F(AlsaListCache, NoPlaceToKeepItListsAllTheSame) {
  // The cache folder's place is a file: nothing can be written, every driver reads the hints.
  std::ofstream(FHome.PathOf("not-a-folder")) << "x";
  testing::TScopedEnv cache("XDG_CACHE_HOME", FHome.PathOf("not-a-folder"));
  EXPECT_EQ(HintReads([&] { EXPECT_EQ(ListAfresh(), std::vector<std::string>{"tonvale_one"}); }), 1);
  // A second reading shows that nothing was kept, while the list is still right.
  EXPECT_EQ(HintReads([&] { EXPECT_EQ(ListAfresh(), std::vector<std::string>{"tonvale_one"}); }), 1);
  // A relative cache home is not used; HOME's .cache is.
  testing::TScopedEnv relative("XDG_CACHE_HOME", "relative/cache");
  EXPECT_EQ(CacheFile(), FHome.PathOf(".cache/tonvale/alsa-devices"));
}

}  // namespace
}  // namespace tonvale::alsa
