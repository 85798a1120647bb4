// SPDX-License-Identifier: MIT
#pragma once
// The names of the PipeWire devices: the full one (the node's description, else its nick, else
// its name) and the record's, which holds at most MAXPNAMELEN - 1 UTF-16 units and must tell
// the devices of one list apart.
#include <string>
#include <vector>

namespace tonvale::pw {

struct TNodeLabels {
  std::string Description;
  std::string Nick;
  std::string Name;
};

// The description, else the nick, else the name ("" when the node has none of them).
std::string FullNodeName(const TNodeLabels& Labels);

// The record names of one list, in its order. A full name that fits is kept (when no other
// device has it); a longer one becomes the nick (or the start of the full name) followed by the
// end that tells it from the others ("HDA Intel PCH Digital Stereo (IEC958)"), cut to fit; names
// still equal get " #2", " #3", ... at their end. Each fits in Room UTF-16 units and never ends
// in half a character.
std::vector<std::u16string> RecordNames(const std::vector<TNodeLabels>& Labels, size_t Room);

// The node name of a default in the server's "default" metadata ({ "name": "<node>" }); "" for
// a value that names none.
std::string DefaultNodeName(const std::string& Json);

}  // namespace tonvale::pw
