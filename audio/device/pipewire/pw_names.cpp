// SPDX-License-Identifier: MIT
#include "pipewire/pw_names.h"

#include <algorithm>

#include "tonvale/platform/text.h"

namespace tonvale::pw {

namespace {

// At most Room units of Text, without trailing blanks.
std::u16string Cut(const std::u16string& Text, size_t Room) {
  std::u16string t = TruncateUtf16(Text, Room);
  while (!t.empty() && t.back() == u' ') t.pop_back();
  return t;
}

// At most Room units of Text, ending after a whole word when there is one to end after.
std::u16string CutAtWord(const std::u16string& Text, size_t Room) {
  if (Text.size() <= Room) return Text;
  std::u16string t = TruncateUtf16(Text, Room);
  if (Text[t.size()] != u' ') {
    const size_t blank = t.rfind(u' ');
    if (blank != std::u16string::npos) t.erase(blank);
  }
  return Cut(t, Room);
}

// Units of the longest prefix of whole words that A and B share (up to a blank in both).
size_t SharedWords(const std::u16string& A, const std::u16string& B) {
  size_t n = 0, words = 0;
  while (n < A.size() && n < B.size() && A[n] == B[n]) {
    if (A[n] == u' ') words = n + 1;
    ++n;
  }
  if (n == A.size() && n < B.size() && B[n] == u' ') words = n;  // A is a word prefix of B
  return words;
}

// The shortened form of Full, which the others share a start with: Nick, then what follows the
// shared words.
std::u16string Shortened(const std::u16string& Full, const std::u16string& Nick,
                         const std::vector<std::u16string>& Others, size_t Room) {
  size_t shared = 0;
  for (const std::u16string& o : Others) shared = std::max(shared, SharedWords(Full, o));
  std::u16string end = Full.substr(shared);
  while (!end.empty() && end.front() == u' ') end.erase(0, 1);
  if (shared == 0 || end.empty()) return Cut(Full, Room);
  if (Nick.empty() || Nick == Full) return Cut(end, Room);
  if (end.size() + 1 >= Room) return Cut(end, Room);
  const std::u16string nick = CutAtWord(Nick, Room - end.size() - 1);
  return nick.empty() ? end : nick + u" " + end;
}

}  // namespace

std::string FullNodeName(const TNodeLabels& Labels) {
  if (!Labels.Description.empty()) return Labels.Description;
  if (!Labels.Nick.empty()) return Labels.Nick;
  return Labels.Name;
}

std::vector<std::u16string> RecordNames(const std::vector<TNodeLabels>& Labels, size_t Room) {
  std::vector<std::u16string> full;
  for (const TNodeLabels& l : Labels) full.push_back(Utf8ToUtf16(FullNodeName(l)));
  std::vector<std::u16string> names;
  for (size_t i = 0; i < full.size(); ++i) {
    const bool unique = std::count(full.begin(), full.end(), full[i]) == 1;
    if (full[i].size() <= Room && unique) {
      names.push_back(full[i]);
      continue;
    }
    std::vector<std::u16string> others;
    for (size_t j = 0; j < full.size(); ++j)
      if (j != i && full[j] != full[i]) others.push_back(full[j]);
    names.push_back(Shortened(full[i], Utf8ToUtf16(Labels[i].Nick), others, Room));
  }
  // Names still equal are numbered from the second on.
  for (size_t i = 0; i < names.size(); ++i) {
    int seen = 1;
    for (size_t j = 0; j < i; ++j)
      if (names[j] == names[i]) ++seen;
    if (seen == 1) continue;
    for (;; ++seen) {
      const std::u16string tag = u" #" + Utf8ToUtf16(std::to_string(seen));
      std::u16string candidate = Cut(names[i], Room > tag.size() ? Room - tag.size() : 0) + tag;
      if (std::find(names.begin(), names.end(), candidate) == names.end()) {
        names[i] = candidate;
        break;
      }
    }
  }
  return names;
}

std::string DefaultNodeName(const std::string& Json) {
  size_t at = Json.find("\"name\"");
  if (at == std::string::npos) return {};
  at = Json.find_first_not_of(" \t\n", at + 6);
  if (at == std::string::npos || Json[at] != ':') return {};
  at = Json.find_first_not_of(" \t\n", at + 1);
  if (at == std::string::npos || Json[at] != '"') return {};
  std::string name;
  for (size_t i = at + 1; i < Json.size(); ++i) {
    if (Json[i] == '"') return name;
    if (Json[i] == '\\' && ++i == Json.size()) break;
    name += Json[i];
  }
  return {};
}

}  // namespace tonvale::pw
