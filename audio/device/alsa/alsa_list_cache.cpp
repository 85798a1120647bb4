// SPDX-License-Identifier: MIT
#include "alsa/alsa_list_cache.h"

#include <alsa/asoundlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>

// Keeps the ALSA device lists in a text file under the user's cache folder, tied to a key that
// describes the system they were made from. ListCacheKey builds that key from stamps of files,
// environment variables and server presence; SaveListCache writes key and lists through
// FormatListCache, and LoadListCache hands them back only if ParseListCache finds the same key.
// Callers should take the key before reading the lists, so that a change in between makes the
// saved file miss next time. No state is held in memory between calls.
extern char** environ;

namespace tonvale::alsa {

namespace {

constexpr std::string_view kMagic = "tonvale alsa device lists 1";
constexpr off_t kMaxFileSize = 1 << 20;

// Tabs separate fields and newlines end records, so neither may appear raw in a value. Doubling
// the backslash keeps the result reversible. The key, whose items are joined by newlines, becomes
// a single line this way.
std::string Escape(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// The reverse of Escape. An unknown escape or a lone backslash at the end fails, and Out then
// holds only the part decoded so far.
bool Unescape(std::string_view Text, std::string& Out) {
  Out.clear();
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '\\') {
      Out += Text[i];
      continue;
    }
    if (++i == Text.size()) return false;
    switch (Text[i]) {
      case '\\': Out += '\\'; break;
      case 't': Out += '\t'; break;
      case 'n': Out += '\n'; break;
      default: return false;
    }
  }
  return true;
}

// Gives one part more than there are separators, empty ones included: "a::b" yields "a", "" and
// "b". The parts are views into Text, which must outlive them.
std::vector<std::string_view> Split(std::string_view Text, char Separator) {
  std::vector<std::string_view> parts;
  for (size_t at; (at = Text.find(Separator)) != std::string_view::npos; Text.remove_prefix(at + 1))
    parts.push_back(Text.substr(0, at));
  parts.push_back(Text);
  return parts;
}

// "path inode size modified-ns", or "path -" for what is not there.
std::string Stamp(const std::string& Path) {
  struct stat st {};
  // A missing file still gets an entry, so creating it later changes the key.
  if (::stat(Path.c_str(), &st) != 0) return Path + " -";
  return Path + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
         std::to_string(int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec);
}

// The names in a folder that Keep accepts, sorted.
template <class TKeep>
std::vector<std::string> Entries(const std::string& Folder, TKeep&& Keep) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(Folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string_view name = e->d_name; name != "." && name != ".." && Keep(name)) names.emplace_back(name);
    ::closedir(d);
  }
  // readdir promises no order; without sorting, the same folder could give two different keys.
  std::sort(names.begin(), names.end());
  return names;
}

// A folder's stamp and those of everything in it.
void AddFolder(const std::string& Folder, std::vector<std::string>& Key) {
  Key.push_back(Stamp(Folder));
  for (const std::string& name : Entries(Folder, [](std::string_view) { return true; }))
    Key.push_back(Stamp(Folder + "/" + name));
}

std::string CacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // A relative path is passed over, as it would depend on the working directory; HOME is then
  // tried under the same condition.
  if (cache != nullptr && *cache == '/') return std::string(cache) + "/tonvale";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') return std::string(home) + "/.cache/tonvale";
  return {};
}

// These words are the file format: ParseKind must accept each one written here, or saved lists no
// longer load.
const char* KindText(TAlsaDeviceKind Kind) {
  return Kind == TAlsaDeviceKind::Server ? "server" : Kind == TAlsaDeviceKind::Card ? "card" : "user";
}

bool ParseKind(std::string_view Text, TAlsaDeviceKind& Kind) {
  if (Text == "server") Kind = TAlsaDeviceKind::Server;
  else if (Text == "card") Kind = TAlsaDeviceKind::Card;
  else if (Text == "user") Kind = TAlsaDeviceKind::User;
  else return false;
  return true;
}

bool ReadAll(int Fd, off_t Size, std::string& Text) {
  Text.resize(static_cast<size_t>(Size));
  size_t done = 0;
  while (done < Text.size()) {
    const ssize_t n = ::read(Fd, Text.data() + done, Text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the size fstat gave, so the text is incomplete.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int Fd, std::string_view Text) {
  while (!Text.empty()) {
    const ssize_t n = ::write(Fd, Text.data(), Text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    Text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string ListCacheKey(const TServerPresence& Servers) {
  std::vector<std::string> key;
  key.push_back(std::string("libasound ") + snd_asoundlib_version());
  std::vector<std::string> variables;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (v.rfind("ALSA_", 0) == 0 || v.rfind("LIBASOUND_", 0) == 0) variables.emplace_back(v);
  }
  // The order of variables in the environment has no bearing on the lists, so it must not alter
  // the key.
  std::sort(variables.begin(), variables.end());
  key.insert(key.end(), variables.begin(), variables.end());
  key.push_back(std::string("servers ") + (Servers.PipeWire ? "pipewire " : "") + (Servers.Pulse ? "pulse " : "") +
                (Servers.Jack ? "jack" : ""));
  for (const std::string& node : Entries("/dev/snd", [](std::string_view n) { return n.rfind("controlC", 0) == 0; }))
    key.push_back(Stamp("/dev/snd/" + node));
  const char* path = std::getenv("ALSA_CONFIG_PATH");
  // An empty variable counts as unset. A set one may name several files separated by colons, and
  // each gets its own stamp.
  std::string_view list = path != nullptr && *path != '\0' ? path : "/usr/share/alsa/alsa.conf";
  for (std::string_view file : Split(list, ':')) key.push_back(Stamp(std::string(file)));
  // Packages add and replace files (the folder's time changes); a user edits them in place.
  for (const char* folder : {"/usr/share/alsa/alsa.conf.d", "/usr/share/alsa/cards", "/usr/share/alsa/pcm"})
    key.push_back(Stamp(folder));
  AddFolder("/etc/alsa/conf.d", key);
  key.push_back(Stamp("/etc/asound.conf"));
  for (const std::string& file : UserConfigPaths()) key.push_back(Stamp(file));
  std::string text;
  for (const std::string& item : key) {
    if (!text.empty()) text += '\n';
    text += item;
  }
  return text;
}

std::string ListCachePath() {
  const std::string folder = CacheFolder();
  return folder.empty() ? std::string() : folder + "/alsa-devices";
}

std::string FormatListCache(const std::string& Key, const TAlsaLists& Lists) {
  std::string text = std::string(kMagic) + "\n" + Escape(Key) + "\n";
  for (const auto& [direction, list] : {std::pair{"output", &Lists.Output}, std::pair{"input", &Lists.Input}})
    for (const TAlsaDeviceEntry& e : *list)
      text += std::string(direction) + "\t" + KindText(e.Kind) + "\t" + Escape(e.Pcm) + "\t" + Escape(e.Name) + "\t" +
              Escape(e.Card) + "\n";
  return text + "end\n";
}

bool ParseListCache(const std::string& Text, const std::string& Key, TAlsaLists& Lists) {
  // With no devices at all the text still splits into four parts, so two empty lists are a valid
  // result.
  std::vector<std::string_view> lines = Split(Text, '\n');
  // The magic, the key, the entries, "end" and the empty rest after the last newline.
  if (lines.size() < 4 || lines[0] != kMagic || lines[1] != Escape(Key) || lines[lines.size() - 2] != "end" ||
      !lines.back().empty())
    return false;
  // Filled separately, so that Lists stays untouched when a later line turns out to be malformed.
  TAlsaLists read;
  // Stops before the last two parts, "end" and the empty rest: of five parts only index 2 is an
  // entry.
  for (size_t i = 2; i + 2 < lines.size(); ++i) {
    const std::vector<std::string_view> fields = Split(lines[i], '\t');
    TAlsaDeviceEntry e;
    if (fields.size() != 5 || !ParseKind(fields[1], e.Kind) || !Unescape(fields[2], e.Pcm) ||
        !Unescape(fields[3], e.Name) || !Unescape(fields[4], e.Card) || e.Pcm.empty())
      return false;
    if (fields[0] == "output") read.Output.push_back(std::move(e));
    else if (fields[0] == "input") read.Input.push_back(std::move(e));
    else return false;
  }
  Lists = std::move(read);
  return true;
}

bool LoadListCache(const std::string& Key, TAlsaLists& Lists) {
  const std::string path = ListCachePath();
  if (path.empty()) return false;
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps open from
  // waiting if the path is a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  std::string text;
  const time_t now = std::time(nullptr);
  // Checked on the open descriptor, so the answers concern the very file that is read. The size
  // limit comes before ReadAll, which allocates that much. A file may be dated one second ahead;
  // an age of 600 seconds is accepted, 601 is not.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size > 0 &&
                  st.st_size <= kMaxFileSize && st.st_mtime <= now + 1 &&
                  now - st.st_mtime <= kListCacheMaxAgeSeconds && ReadAll(fd, st.st_size, text);
  ::close(fd);
  return ok && ParseListCache(text, Key, Lists);
}

void SaveListCache(const std::string& Key, const TAlsaLists& Lists) {
  const std::string folder = CacheFolder();
  if (folder.empty()) return;
  // The cache folder's parent (~/.cache) too, as a user's first program to cache anything would.
  const std::string parent = folder.substr(0, folder.rfind('/'));
  ::mkdir(parent.c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  // Created in the destination folder because rename cannot cross file systems. mkostemp
  // overwrites the X characters in place, hence the mutable string.
  std::string temporary = folder + "/alsa-devices.XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  // The mkdir results go unchecked since the folders usually exist already; a folder that is
  // really missing shows up here.
  if (fd < 0) return;
  const bool written = WriteAll(fd, FormatListCache(Key, Lists));
  // Closed in its own statement so that the descriptor is released even after a failed write. An
  // error reported only on close also keeps the file from being put in place.
  const bool closed = ::close(fd) == 0;
  // Renames only after a complete write and close; if any step failed, the temporary file is
  // removed and the previous cache stays.
  if (!(written && closed && ::rename(temporary.c_str(), ListCachePath().c_str()) == 0)) ::unlink(temporary.c_str());
}

}  // namespace tonvale::alsa
