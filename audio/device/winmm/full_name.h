// SPDX-License-Identifier: MIT
#pragma once
// The name of a system device: its endpoint's name where that is longer and begins with the whole
// of the caps record's (which holds at most MAXPNAMELEN - 1 units of it), else the record's, so a
// listed device keeps the system's name for its number. In UTF-16, as both come: a record cut
// between the two halves of a surrogate pair still begins the endpoint's name. No system header.
#include <string>
#include <string_view>

namespace tonvale::winmm {

inline std::u16string FullName(std::u16string_view Record, std::u16string_view Endpoint) {
  const bool carriesOn = Endpoint.size() > Record.size() && Endpoint.substr(0, Record.size()) == Record;
  return std::u16string(carriesOn ? Endpoint : Record);
}

}  // namespace tonvale::winmm
