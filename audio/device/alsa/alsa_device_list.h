// SPDX-License-Identifier: MIT
#pragma once
// The device list: which of ALSA's PCM hints a user gets to pick from.
#include <set>
#include <string>
#include <vector>

#include "sound_servers.h"
#include "tonvale/wave_driver.h"

namespace tonvale::alsa {

// One entry of ALSA's name hints (snd_device_name_hint): NAME, DESC and IOID ("Input",
// "Output", or empty for both directions).
struct TAlsaHint {
  std::string Name;
  std::string Description;
  std::string IoId;
};

enum class TAlsaDeviceKind { Server, Card, User };

struct TAlsaDeviceEntry {
  TAlsaDeviceKind Kind = TAlsaDeviceKind::User;
  std::string Pcm;   // what snd_pcm_open is given
  std::string Name;  // readable name, UTF-8 (shortened to the record's width later)
  std::string Card;  // card id for Card entries ("PCH"), else empty
  bool operator==(const TAlsaDeviceEntry&) const = default;
};

// The PCM that device -1 (the mapper) opens.
inline constexpr const char* kMapperPcm = "default";

// Picks the devices of one direction from a hint list, opening nothing:
// - sound servers (pipewire, pulse, jack) when hinted and present in Servers (a server's PCM
//   is defined wherever its plugin is installed, whether the server runs or not);
// - each physical card/device pair once, whatever hw/plughw/front/... variants name it, as
//   its plughw PCM (conversions to the component's formats); a card that is hinted only as
//   sysdefault:CARD=x gets that PCM;
// - PCMs the user's own configuration defines (UserPcms holds their names);
// - never "default"/"sysdefault" (the mapper covers them), channel-layout variants
//   (front, surround*, hdmi, iec958, ...), sharing plugins (dmix, dsnoop) or plugin aliases.
// Order: servers, cards in hint order, then the user's PCMs in hint order.
std::vector<TAlsaDeviceEntry> FilterAlsaHints(const std::vector<TAlsaHint>& Hints,
                                              const std::set<std::string>& UserPcms,
                                              TWaveDirection Direction, const TServerPresence& Servers);

// Reads ALSA's hints for PCMs (updating ALSA's configuration first). Opens no PCM. False when
// they cannot be read (the configuration cannot be loaded: descriptors or memory used up).
bool ReadAlsaHints(std::vector<TAlsaHint>& Hints);

// Names of the PCMs defined in the user's own configuration files ($HOME/.asoundrc and
// $XDG_CONFIG_HOME/alsa/asoundrc, or ~/.config/alsa/asoundrc). False when a file that exists
// cannot be read now (descriptors used up); a missing file is no error.
bool ReadUserPcmNames(std::set<std::string>& Names);
// Those files' paths.
std::vector<std::string> UserConfigPaths();

}  // namespace tonvale::alsa
