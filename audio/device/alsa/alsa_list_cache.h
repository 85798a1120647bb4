// SPDX-License-Identifier: MIT
#pragma once
// The device lists kept between processes. Reading ALSA's hints costs a program that opens one
// device by number or by name more than the rest of its start (the whole configuration is read
// privately and every card slot tried); a program that finds the lists in its cache file, made
// from what is there now, opens the device without them.
//
// The file ($XDG_CACHE_HOME/tonvale/alsa-devices, else ~/.cache/tonvale/alsa-devices) holds the
// lists and a key of what they were made from: libasound's version, the ALSA_ and LIBASOUND_
// variables of the environment, the sound servers that answer, each card's control node, and
// the configuration files and folders, and every file of /etc/alsa/conf.d, the one a user edits
// (path, inode, size, modification time). A key that differs in anything, a file older than kListCacheMaxAge (files
// a configuration includes from elsewhere are not in the key) or one that cannot be read as
// written is no list: the hints are read, and the file written afresh (to a new file renamed over
// it, so a reader never sees half of one). A cache that cannot be written is no error.
#include <string>
#include <vector>

#include "alsa/alsa_device_list.h"
#include "sound_servers.h"

namespace tonvale::alsa {

constexpr int kListCacheMaxAgeSeconds = 600;

// The lists of both directions: [0] output, [1] input.
struct TAlsaLists {
  std::vector<TAlsaDeviceEntry> Output, Input;
  bool operator==(const TAlsaLists&) const = default;
};

// What the lists are made from now, as text.
std::string ListCacheKey(const TServerPresence& Servers);

// The cache file's path; empty when there is neither $XDG_CACHE_HOME nor $HOME.
std::string ListCachePath();

// The file's text for Key and Lists, and back (false for text that is not exactly that).
std::string FormatListCache(const std::string& Key, const TAlsaLists& Lists);
bool ParseListCache(const std::string& Text, const std::string& Key, TAlsaLists& Lists);

// Reads the lists kept for Key (false: none, another key, too old, damaged); writes them.
bool LoadListCache(const std::string& Key, TAlsaLists& Lists);
void SaveListCache(const std::string& Key, const TAlsaLists& Lists);

}  // namespace tonvale::alsa
