// SPDX-License-Identifier: MIT
#pragma once
// What both systems' file streams share: the full path of an error message, the errno text,
// the temporary name's cut.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tonvale {

// The name as the user would want to see it: absolute and without "." or ".." steps.
std::string FullPath(const std::string& FileName);
// The C library's text for the errno value Error.
std::string Reason(int Error);
// At most Limit bytes of Name, not ending inside a UTF-8 sequence.
std::string CutName(const std::string& Name, size_t Limit);
// Six characters of Alphabet from Seed and a count of the calls, for a temporary name.
std::string SuffixOf(uint64_t Seed, const std::string& Alphabet);

// Moves Count bytes in steps: Step(Done, Left, Error) moves up to Left bytes after the first Done
// and answers how many, 0 at the end of the file, or -1 with an errno value in Error (EINTR: the
// step is made again). Returns the bytes moved; the end before Count bytes returns early when
// EndEndsIt is set and raises E(0) otherwise; a failure raises E(Error).
template <typename E, typename TStep>
size_t MoveAll(size_t Count, bool EndEndsIt, TStep&& Step) {
  size_t done = 0;
  while (done < Count) {
    int error = 0;
    const int64_t moved = Step(done, Count - done, error);
    if (moved < 0 && error == EINTR) continue;
    if (moved < 0) throw E(error);
    if (moved == 0 && EndEndsIt) break;
    if (moved == 0) throw E(0);
    done += static_cast<size_t>(moved);
  }
  return done;
}

}  // namespace tonvale
