// libFuzzer target for LoadWave and RepairWave: every input is a file to read. Beyond what
// AddressSanitizer and UndefinedBehaviorSanitizer catch, it traps when one LoadWave allocates more
// than the file's size plus a small constant, so a size field can never make the reader claim
// memory the file does not back (the "data" size is checked against the bytes left). Then the
// file is repaired: a file that loaded must be left as it is, whatever the repair accepts must
// load afterwards, and what it refuses must be left untouched.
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
    tonvale::LoadWave(Path, SamplesPerSecond, BitsPerSample, Channels, Data);  // raises if not valid
  } else {
    std::vector<uint8_t> After(Size + 1);
    if (pread(Fd, After.data(), After.size(), 0) != static_cast<ssize_t>(Size) ||
        !std::equal(Bytes, Bytes + Size, After.begin()))
      std::abort();  // refused: untouched
  }
  return 0;
}
