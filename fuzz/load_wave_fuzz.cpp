// SPDX-License-Identifier: MIT
// libFuzzer target for LoadWave, the streaming reader and RepairWave: every input is a file to
// read. Beyond what AddressSanitizer and UndefinedBehaviorSanitizer catch, it traps when one
// LoadWave allocates more than the file's size plus a small constant, so a size field can never
// make the reader claim memory the file does not back (the "data" size is checked against the
// bytes left). The streaming reader reads the file in pieces, from the file and through a pipe:
// whatever LoadWave loads it reads with the same format and bytes, and it refuses only with
// EWaveFileError. Then the file is repaired: a file that loaded must be left as it is, whatever
// the repair accepts must be read afterwards, and what it refuses must be left untouched.
#include <sanitizer/allocator_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "tonvale/audio.h"

namespace {

// Bytes one LoadWave may allocate besides the file's size: exception objects and message texts.
constexpr size_t AllowanceBytes = 1024;

thread_local bool Counting = false;
thread_local size_t Allocated = 0;
thread_local size_t Limit = 0;

void OnMalloc(const volatile void*, size_t Size) {
  if (!Counting) return;
  Allocated += Size;
  if (Allocated > Limit) {
    Counting = false;
    char Msg[160];
    int N = std::snprintf(Msg, sizeof Msg,
                          "==load_wave_fuzz== LoadWave allocated %zu bytes, more than the file's size + %zu (%zu)\n",
                          Allocated, AllowanceBytes, Limit);
    if (N > 0) (void)!write(2, Msg, static_cast<size_t>(N));
    std::abort();  // libFuzzer saves the input as a crash
  }
}
void OnFree(const volatile void*) {}

int Fd = -1;
std::string Path;

struct TRead {
  bool Read = false;
  uint32_t SamplesPerSecond = 0;
  uint16_t BitsPerSample = 0, Channels = 0;
  std::vector<uint8_t> Data;
  std::string Reason;  // of a refusal
};

// Reads Name with TWaveReader in pieces of Piece bytes; aborts on anything but a refusal.
TRead ReadInPieces(const std::string& Name, size_t Piece) {
  TRead result;
  try {
    tonvale::TWaveReader reader(Name);
    std::vector<uint8_t> piece(Piece);
    for (size_t got; (got = reader.Read(piece.data(), Piece)) != 0;)
      result.Data.insert(result.Data.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    result.SamplesPerSecond = reader.Info().SamplesPerSecond;
    result.BitsPerSample = reader.Info().BitsPerSample;
    result.Channels = reader.Info().Channels;
    result.Read = true;
  } catch (const tonvale::EWaveFileError& E) {
    if (E.ErrorCode != 0 || E.Reason.empty()) std::abort();
    result.Reason = E.Reason;
  }
  return result;
}

// The same input as a stream that cannot seek: written into a pipe (it fits its buffer) and read.
TRead ReadThroughPipe(const uint8_t* Bytes, size_t Size, size_t Piece) {
  int Ends[2];
  if (pipe(Ends) != 0) std::abort();
  if (Size && write(Ends[1], Bytes, Size) != static_cast<ssize_t>(Size)) std::abort();
  close(Ends[1]);
  TRead result = ReadInPieces("/dev/fd/" + std::to_string(Ends[0]), Piece);
  close(Ends[0]);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The input lives in memory, reached through a path as LoadWave needs one.
  Fd = memfd_create("load_wave_fuzz", MFD_CLOEXEC);
  if (Fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  Path = "/proc/self/fd/" + std::to_string(Fd);
  if (__sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) == 0) {
    std::fprintf(stderr, "load_wave_fuzz: cannot install the allocation hook\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Bytes, size_t Size) {
  if (ftruncate(Fd, 0) != 0 || (Size && pwrite(Fd, Bytes, Size, 0) != static_cast<ssize_t>(Size))) std::abort();

  uint32_t SamplesPerSecond = 0;
  uint16_t BitsPerSample = 0, Channels = 0;
  std::vector<uint8_t> Data;
  Allocated = 0;
  Limit = Size + AllowanceBytes;
  Counting = true;
  bool Loaded = false;
  try {
    tonvale::LoadWave(Path, SamplesPerSecond, BitsPerSample, Channels, Data);
    Counting = false;
    Loaded = true;
    // What was accepted has a data chunk inside the file.
    if (Data.size() + 44 > Size) std::abort();
  } catch (const tonvale::EAudioError& E) {
    Counting = false;
    if (E.ErrorCode != 0) std::abort();
  } catch (const tonvale::EReadStreamError&) {
    Counting = false;
  }
  // Anything else (an open error, a seek error, std::bad_alloc) escapes and is reported.
  Counting = false;

  const size_t Piece = 1 + (Size > 0 ? Bytes[Size - 1] % 61 : 0);
  const TRead Streamed = ReadInPieces(Path, Piece);
  if (Loaded && (!Streamed.Read || Streamed.Data != Data || Streamed.SamplesPerSecond != SamplesPerSecond ||
                 Streamed.BitsPerSample != BitsPerSample || Streamed.Channels != Channels))
    std::abort();  // the reader reads what LoadWave loads, the same way
  // Through a pipe it reads the same, though the data may run to the end of the stream there;
  // only data before the "fmt " chunk, which a stream cannot go back to, is refused.
  const TRead Piped = ReadThroughPipe(Bytes, Size, Piece);
  if (Loaded && !Piped.Read && Piped.Reason != "data chunk comes before the fmt chunk in a stream") std::abort();
  if (Loaded && Piped.Read &&
      (Piped.SamplesPerSecond != SamplesPerSecond || Piped.BitsPerSample != BitsPerSample ||
       Piped.Channels != Channels || Piped.Data.size() < Data.size() ||
       !std::equal(Data.begin(), Data.end(), Piped.Data.begin())))
    std::abort();

  bool Repaired = false;
  try {
    const tonvale::TWaveRepair R = tonvale::RepairWave(Path);
    if (Loaded && R.Changed) std::abort();  // a file that loads is never touched
    Repaired = true;
  } catch (const tonvale::EAudioError& E) {
    if (E.ErrorCode != 0) std::abort();
  } catch (const tonvale::EReadStreamError&) {
  }
  if (Repaired) {
    // Repaired, it loads; an extensible file (which LoadWave never reads) reads.
    if (!ReadInPieces(Path, Piece).Read) std::abort();
    if (!tonvale::ReadWaveInfo(Path).Extensible)
      tonvale::LoadWave(Path, SamplesPerSecond, BitsPerSample, Channels, Data);  // raises if not valid
  } else {
    std::vector<uint8_t> After(Size + 1);
    if (pread(Fd, After.data(), After.size(), 0) != static_cast<ssize_t>(Size) ||
        !std::equal(Bytes, Bytes + Size, After.begin()))
      std::abort();  // refused: untouched
  }
  return 0;
}
