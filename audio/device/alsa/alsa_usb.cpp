// SPDX-License-Identifier: MIT
#include "alsa/alsa_usb.h"

#include <alsa/asoundlib.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace tonvale::alsa {

namespace {

bool ParseHex16(std::string_view Text, uint16_t& Value) {
  // Exactly four digits are required, so the value fits 16 bits and the later cast loses nothing.
  if (Text.size() != 4) return false;
  uint32_t v = 0;
  for (char c : Text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // "0a44" goes through 0, 10, 164 and 2628, which is 0x0a44.
    v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
  }
  Value = static_cast<uint16_t>(v);
  return true;
}

std::string ReadLine(const std::string& Path) {
  std::ifstream in(Path);
  std::string line;
  // A file that cannot be opened gives an empty line, which both parsers reject by its length.
  if (in) std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

}  // namespace

bool ParseUsbId(std::string_view Text, uint16_t& Vendor, uint16_t& Product) {
  while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.back()))) Text.remove_suffix(1);
  if (Text.size() != 9 || Text[4] != ':') return false;
  // Both halves are parsed into locals first, so a bad product id leaves the caller's values
  // untouched.
  uint16_t v, p;
  if (!ParseHex16(Text.substr(0, 4), v) || !ParseHex16(Text.substr(5), p)) return false;
  Vendor = v, Product = p;
  return true;
}

bool ReadCardUsbIds(const std::string& CardId, uint16_t& Vendor, uint16_t& Product) {
  int index = snd_card_get_index(CardId.c_str());
  if (index < 0) return false;
  const std::string card = std::to_string(index);
  if (ParseUsbId(ReadLine("/proc/asound/card" + card + "/usbid"), Vendor, Product)) return true;
  // For a USB card, the device link leads to the USB interface, and the folder above it is the USB
  // device that carries the ids.
  const std::string dev = "/sys/class/sound/card" + card + "/device/../";
  uint16_t v, p;
  if (ParseHex16(ReadLine(dev + "idVendor"), v) && ParseHex16(ReadLine(dev + "idProduct"), p)) {
    Vendor = v, Product = p;
    return true;
  }
  return false;
}

}  // namespace tonvale::alsa
