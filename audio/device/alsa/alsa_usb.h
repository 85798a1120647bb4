// SPDX-License-Identifier: MIT
#pragma once
// USB vendor and product ids of a sound card, where the system exposes them.
#include <cstdint>
#include <string>
#include <string_view>

namespace tonvale::alsa {

// Parses "046d:0a44" (the form of /proc/asound/cardN/usbid). False for anything else.
bool ParseUsbId(std::string_view Text, uint16_t& Vendor, uint16_t& Product);

// Looks the card up by its id ("Headset") through /proc/asound/cardN/usbid, then sysfs
// (/sys/class/sound/cardN/device/../idVendor, idProduct). False when none says.
bool ReadCardUsbIds(const std::string& CardId, uint16_t& Vendor, uint16_t& Product);

}  // namespace tonvale::alsa
