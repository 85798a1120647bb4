// SPDX-License-Identifier: MIT
#include "alsa/alsa_device_list.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string_view>

#include "alsa/alsa_text.h"

namespace tonvale::alsa {

namespace {

// Turns ALSA's PCM hints into the list of devices offered for one direction. ReadAlsaHints and
// ReadUserPcmNames gather the raw hints and the names from the user's files, and FilterAlsaHints
// works on those results alone. It splits each hint's name into a base and arguments, sorts it by
// them into servers, cards or user PCMs, and uses sets of names and card/device pairs to drop
// repeats.
struct TParsedName {
  std::string Base;                         // "plughw"
  std::map<std::string, std::string> Args;  // CARD -> PCH, DEV -> 0
};

// Removes one pair of equal quotes. The length check keeps a lone quote, which is both first and
// last character, from being taken for a pair.
std::string Unquote(std::string_view V) {
  if (V.size() >= 2 && (V.front() == '"' || V.front() == '\'') && V.back() == V.front())
    V = V.substr(1, V.size() - 2);
  return std::string(V);
}

// "sysdefault:CARD=PCH" gives the base "sysdefault" and CARD -> PCH. Items without "=" are
// skipped, so "hw:0,0" has a base but no arguments. When a key is repeated, the last value stays.
TParsedName ParseName(const std::string& Name) {
  TParsedName p;
  size_t colon = Name.find(':');
  p.Base = Name.substr(0, colon);
  if (colon == std::string::npos) return p;
  std::string_view rest(Name);
  rest.remove_prefix(colon + 1);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos)
      p.Args[std::string(item.substr(0, eq))] = Unquote(item.substr(eq + 1));
    // Needed to end the loop: npos + 1 wraps to 0, which would remove nothing and parse the last
    // item forever.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return p;
}

bool Matches(const TAlsaHint& Hint, TWaveDirection Direction) {
  if (Hint.IoId.empty()) return true;
  return Direction == TWaveDirection::Output ? Hint.IoId == "Output" : Hint.IoId == "Input";
}

std::string ReadableName(const TAlsaHint& Hint, const std::string& Fallback) {
  std::string n = FirstLine(Hint.Description);
  return n.empty() ? Fallback : n;
}

}  // namespace

std::vector<TAlsaDeviceEntry> FilterAlsaHints(const std::vector<TAlsaHint>& Hints,
                                              const std::set<std::string>& UserPcms,
                                              TWaveDirection Direction, const TServerPresence& Servers) {
  std::vector<TAlsaDeviceEntry> servers, cards, users;
  std::set<std::string> seenPcms;
  std::set<std::pair<std::string, std::string>> seenPairs;
  std::set<std::string> cardsWithDevices;

  // Cards that have hw/plughw entries in this direction are listed by those; the others
  // fall back to their sysdefault PCM.
  for (const TAlsaHint& h : Hints) {
    if (!Matches(h, Direction)) continue;
    TParsedName p = ParseName(h.Name);
    if ((p.Base == "hw" || p.Base == "plughw") && p.Args.count("CARD") && p.Args.count("DEV"))
      cardsWithDevices.insert(p.Args["CARD"]);
  }

  // Needs the finished set from the first pass, since a sysdefault hint may come before the hw
  // hints of its card.
  for (const TAlsaHint& h : Hints) {
    if (!Matches(h, Direction) || h.Name.empty()) continue;
    TParsedName p = ParseName(h.Name);
    // Only the bare sysdefault is dropped here; one with arguments goes on to the card rules.
    if (p.Base == "default" || (p.Base == "sysdefault" && p.Args.empty())) continue;
    // Tested before servers and cards, so a PCM the user defines under a server's name is listed
    // as the user's, whether or not that server is present.
    if (UserPcms.count(p.Base)) {
      if (seenPcms.insert(h.Name).second)
        users.push_back({TAlsaDeviceKind::User, h.Name, ReadableName(h, h.Name), {}});
      continue;
    }
    if (TSoundServer server; SoundServerOf(p.Base, server)) {
      if (Servers.Has(server) && seenPcms.insert(h.Name).second)
        servers.push_back({TAlsaDeviceKind::Server, h.Name, ReadableName(h, h.Name), {}});
      // A hint for an absent server ends here too and never reaches the card rules.
      continue;
    }
    auto card = p.Args.find("CARD");
    if (card == p.Args.end()) continue;
    if (p.Base == "hw" || p.Base == "plughw") {
      auto dev = p.Args.find("DEV");
      if (dev == p.Args.end()) continue;
      // "hw:CARD=PCH,DEV=0" and "plughw:CARD=PCH,DEV=0" both give the pair PCH/0. The first one
      // seen supplies the readable name, and the PCM is the plughw form either way.
      if (!seenPairs.insert({card->second, dev->second}).second) continue;
      std::string pcm = "plughw:CARD=" + card->second + ",DEV=" + dev->second;
      seenPcms.insert(pcm);
      cards.push_back({TAlsaDeviceKind::Card, pcm,
                       ReadableName(h, card->second + " device " + dev->second), card->second});
    } else if (p.Base == "sysdefault" && !cardsWithDevices.count(card->second)) {
      // The empty device half stands for the whole card, so a card gets one sysdefault entry.
      if (!seenPairs.insert({card->second, {}}).second) continue;
      seenPcms.insert(h.Name);
      cards.push_back({TAlsaDeviceKind::Card, h.Name, ReadableName(h, card->second), card->second});
    }
  }

  std::vector<TAlsaDeviceEntry> out = std::move(servers);
  out.insert(out.end(), cards.begin(), cards.end());
  out.insert(out.end(), users.begin(), users.end());
  return out;
}

bool ReadAlsaHints(std::vector<TAlsaHint>& Out) {
  Out.clear();
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return false;
  // The returned string is allocated for the caller, hence the free. An absent hint becomes an
  // empty string, which for IOID means both directions.
  auto get = [](void* h, const char* id) {
    char* v = snd_device_name_get_hint(h, id);
    std::string s = v ? v : "";
    free(v);
    return s;
  };
  for (void** h = hints; *h != nullptr; ++h) Out.push_back({get(*h, "NAME"), get(*h, "DESC"), get(*h, "IOID")});
  snd_device_name_free_hint(hints);
  return true;
}

namespace {

// Adds to Names without clearing it, so several files can share one set.
bool CollectPcmNames(const std::string& Path, std::set<std::string>& Names) {
  snd_input_t* in = nullptr;
  // A path that does not exist counts as success with no names; other errors, such as having no
  // descriptor left, return false.
  if (int err = snd_input_stdio_open(&in, Path.c_str(), "r"); err < 0) return err == -ENOENT || err == -ENOTDIR;
  snd_config_t* top = nullptr;
  if (snd_config_top(&top) >= 0) {
    if (snd_config_load(top, in) >= 0) {
      snd_config_t* pcms = nullptr;
      // A definition such as "pcm.music { ... }" is a child of the "pcm" compound with the id
      // "music".
      if (snd_config_search(top, "pcm", &pcms) >= 0 && snd_config_get_type(pcms) == SND_CONFIG_TYPE_COMPOUND) {
        snd_config_iterator_t i, next;
        snd_config_for_each(i, next, pcms) {
          const char* id = nullptr;
          if (snd_config_get_id(snd_config_iterator_entry(i), &id) >= 0 && id != nullptr) Names.insert(id);
        }
      }
    }
    // The ids belong to this tree; the set already holds its own copies.
    snd_config_delete(top);
  }
  snd_input_close(in);
  return true;
}

}  // namespace

// An empty variable counts as unset. XDG_CONFIG_HOME replaces only the second path; without it and
// HOME the list is empty.
std::vector<std::string> UserConfigPaths() {
  std::vector<std::string> paths;
  const char* home = std::getenv("HOME");
  const bool haveHome = home != nullptr && *home != '\0';
  if (haveHome) paths.push_back(std::string(home) + "/.asoundrc");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0')
    paths.push_back(std::string(xdg) + "/alsa/asoundrc");
  else if (haveHome)
    paths.push_back(std::string(home) + "/.config/alsa/asoundrc");
  return paths;
}

bool ReadUserPcmNames(std::set<std::string>& Names) {
  Names.clear();
  bool ok = true;
  // The &= does not short-circuit: after a failed file the next is still read, so Names may be
  // partly filled when the result is false.
  for (const std::string& path : UserConfigPaths()) ok &= CollectPcmNames(path, Names);
  return ok;
}

}  // namespace tonvale::alsa
