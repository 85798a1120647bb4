// SPDX-License-Identifier: MIT
// WAV benchmark: writes and reads one large PCM WAV file through SaveWave and LoadWave and puts
// each throughput beside the same bytes moved by cp and cat (to /dev/null) and by sox, all in
// this one run on this machine, with a warm page cache. Prints ratios; asserts nothing.
//
// Usage: tonvale_wav_bench DIR [MiB=256] [repeats=5]
//   DIR must be an existing, empty-enough folder; the program leaves no file in it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sndfile.h>

#include "bench_util.h"
#include "tonvale/audio.h"

// POSIX wants the program itself to declare this variable. TimeProgram passes it on, so that the
// programs it starts see the same environment, PATH included.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs a program (no shell) with stdout to OutPath; returns seconds, or a negative value on failure.
double TimeProgram(const std::vector<std::string>& Argv, const char* OutPath = "/dev/null") {
  posix_spawn_file_actions_t Actions;
  // Standard input comes from /dev/null, so a program that reads it meets end of file instead of
  // waiting. The output is opened without O_CREAT, so OutPath has to exist already.
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, OutPath, O_WRONLY, 0);
  // Args only points into the strings of Argv, which outlive the spawn. The list must end with a
  // null pointer, as for any argv.
  std::vector<char*> Args;
  for (const auto& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);
  pid_t Pid = 0;
  // The clock starts before the spawn and stops after the exit is collected, so a program's time
  // includes its own start-up and teardown.
  auto Start = Clock::now();
  int Rc = posix_spawnp(&Pid, Args[0], &Actions, nullptr, Args.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  // posix_spawnp returns the error number itself and does not report through errno, hence
  // strerror(Rc).
  if (Rc != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", Args[0], std::strerror(Rc));
    return -1;
  }
  int Status = 0;
  // A signal can interrupt the wait before the child has ended. Without the retry, Status would
  // still be 0 and would read as a successful exit.
  while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  double Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", Args[0], Status);
    return -1;
  }
  return Seconds;
}

// An exception thrown by F passes straight through, and then no time is recorded.
double TimeCall(const std::function<void()>& F) {
  auto Start = Clock::now();
  F();
  return std::chrono::duration<double>(Clock::now() - Start).count();
}

// Between timed steps: dirty pages of the previous step written out, so that no step pays for
// another's write-back. Not timed.
void Settle() { sync(); }

// Keeps the fastest of the times added. A negative time stands for a failed run and marks the
// whole measure failed for good, whatever the other runs gave. Best starts far above any real
// time, so the first good run replaces it.
struct Measure {
  const char* Name;
  double Best = 1e30;
  bool Failed = false;
  void Add(double Seconds) {
    if (Seconds < 0)
      Failed = true;
    else
      Best = std::min(Best, Seconds);
  }
};

}  // namespace

// The peak memory of one LoadWave, measured in a process of its own: tonvale_wav_bench --load FILE.
int LoadOnce(const char* File) {
  uint32_t Rate = 0;
  uint16_t Bits = 0, Channels = 0;
  std::vector<uint8_t> Data;
  try {
    tonvale::LoadWave(File, Rate, Bits, Channels, Data);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "LoadWave %s: %s\n", File, E.what());
    return 1;
  }
  if (Data.empty()) return 1;
  // This process's own high-water mark (a spawned child's rusage would count its parent's memory).
  std::FILE* Status = std::fopen("/proc/self/status", "r");
  // VmHWM is the peak resident size in kB. Only the text after the six characters of the key is
  // printed, so a line "VmHWM: 270000 kB" leaves a number that main can read back with %ld.
  char Line[256];
  while (Status && std::fgets(Line, sizeof Line, Status))
    if (std::strncmp(Line, "VmHWM:", 6) == 0) std::fputs(Line + 6, stdout);
  if (Status) std::fclose(Status);
  return 0;
}

// What a C or C++ programmer would write with libsndfile: the raw data into a new buffer.
double SndfileLoad(const std::string& File, size_t N) {
  // libsndfile wants the format field zero when it opens a file for reading, except for headerless
  // data. The result is only 0 or -1, since the caller does the timing. A read shorter than N
  // bytes counts as a failure.
  SF_INFO Info{};
  SNDFILE* F = sf_open(File.c_str(), SFM_READ, &Info);
  if (!F) return -1;
  auto* P = static_cast<uint8_t*>(std::malloc(N));
  const bool Ok = P && sf_read_raw(F, P, static_cast<sf_count_t>(N)) == static_cast<sf_count_t>(N);
  std::free(P);
  sf_close(F);
  return Ok ? 0 : -1;
}
double SndfileSave(const std::string& File, const std::vector<uint8_t>& Data) {
  SF_INFO Info{};
  Info.samplerate = 48000;
  Info.channels = 2;
  Info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* F = sf_open(File.c_str(), SFM_WRITE, &Info);
  if (!F) return -1;
  const bool Ok = sf_write_raw(F, Data.data(), static_cast<sf_count_t>(Data.size())) ==
                  static_cast<sf_count_t>(Data.size());
  // sf_close stands first in the condition so that it runs even after a short write. Its own
  // failure fails the save too.
  return sf_close(F) == 0 && Ok ? 0 : -1;
}

int main(int Argc, char** Argv) {
  // This must come before the normal argument handling: main starts this same program again with
  // --load to measure the memory of one load.
  if (Argc == 3 && std::strcmp(Argv[1], "--load") == 0) return LoadOnce(Argv[2]);
  if (Argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [MiB=256] [repeats=5]\n", Argv[0]);
    return 2;
  }
  const std::string Dir = Argv[1];
  const size_t MiB = Argc > 2 ? std::strtoul(Argv[2], nullptr, 10) : 256;
  const int Repeats = Argc > 3 ? std::atoi(Argv[3]) : 5;
  // A shift by 20 turns MiB into bytes: 256 gives 268435456.
  const size_t N = MiB << 20;
  const std::string Src = Dir + "/src.wav", Ours = Dir + "/saved.wav", CpOut = Dir + "/cp.wav",
                    SoxOut = Dir + "/sox.wav", SfOut = Dir + "/sndfile.wav";

  // 16-bit stereo at 48 kHz, filled with a cheap non-constant pattern.
  std::vector<uint8_t> Data(N);
  // The seed must not be zero, because the shifts and XORs below would then yield zero for ever.
  // Being fixed, it gives the same data in every run.
  uint32_t X = 2463534242u;
  for (size_t I = 0; I < N; I += 4) {
    X ^= X << 13;
    X ^= X >> 17;
    X ^= X << 5;
    std::memcpy(&Data[I], &X, std::min<size_t>(4, N - I));
  }
  try {
    tonvale::SaveWave(Src, 48000, 16, 2, Data);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "SaveWave %s: %s\n", Src.c_str(), E.what());
    return 1;
  }
  // The 44 bytes are the header of a plain PCM WAV file: 12 for RIFF, 24 for the format chunk and
  // 8 for the data chunk's head. ReadAll skips the same 44.
  const double Bytes = static_cast<double>(N + 44);
  // Warm the page cache with the source file.
  TimeProgram({"cat", Src});

  Measure Save{"SaveWave"}, Cp{"cp"}, Load{"LoadWave"}, Cat{"cat > /dev/null"}, SoxConvert{"sox in.wav out.wav"},
      SoxRead{"sox in.wav -n (read only)"}, ReadReused{"read(2) into a reused array"},
      ReadFresh{"read(2) into a new array"}, ReadHuge{"the same, huge pages advised"}, SfLoad{"libsndfile sf_read_raw"}, SfSave{"libsndfile sf_write_raw"};
  // What any reader that hands back the data as one array pays: floors for LoadWave, not targets.
  std::vector<uint8_t> Reused(N, 1);
  // Close-on-exec keeps this descriptor out of the programs started in the rounds.
  const int Fd = open(Src.c_str(), O_RDONLY | O_CLOEXEC);
  // Fills To with the N data bytes. pread takes an explicit offset and leaves the file position
  // alone, so every call starts again right after the header. One call may return less than asked
  // for, hence the loop; end of file before N bytes is a failure.
  auto ReadAll = [&](uint8_t* To) {
    size_t Done = 0;
    while (Done < N) {
      ssize_t Got = pread(Fd, To + Done, N - Done, static_cast<off_t>(44 + Done));
      if (Got <= 0) return -1.0;
      Done += static_cast<size_t>(Got);
    }
    return 0.0;
  };
  for (int R = 0; R < Repeats; ++R) {
    // Each writer has to create its file anew. Overwriting the file of the round before would be
    // different work from the first round's.
    std::filesystem::remove(Ours);
    std::filesystem::remove(CpOut);
    std::filesystem::remove(SoxOut);
    std::filesystem::remove(SfOut);
    Settle();
    Save.Add(TimeCall([&] { tonvale::SaveWave(Ours, 48000, 16, 2, Data); }));
    Settle();
    Cp.Add(TimeProgram({"cp", Src, CpOut}));
    Settle();
    {
      uint32_t Rate = 0;
      uint16_t BitsPerSample = 0, Channels = 0;
      std::vector<uint8_t> Back;
      // Back is new in every round, so LoadWave has to obtain its memory each time. The comparison
      // with Data stays outside the timed call.
      Load.Add(TimeCall([&] { tonvale::LoadWave(Src, Rate, BitsPerSample, Channels, Back); }));
      if (Back.size() != N || std::memcmp(Back.data(), Data.data(), N) != 0) {
        std::fprintf(stderr, "LoadWave returned other data\n");
        return 1;
      }
    }
    // No Settle is needed from here to the end of the plain reads, as none of these steps writes
    // to a file on disk.
    Cat.Add(TimeProgram({"cat", Src}));
    double Failed = 0;
    ReadReused.Add(TimeCall([&] { Failed += ReadAll(Reused.data()); }));
    ReadFresh.Add(TimeCall([&] {
      // malloc does not fill the array, so this read shows the cost of new memory without that of
      // a zero-fill. Allocation and release are both timed.
      auto* P = static_cast<uint8_t*>(std::malloc(N));
      if (!P) std::abort();
      tonvale::PrepareLargeBuffer(P, N);
      Failed += ReadAll(P);
      std::free(P);
    }));
    // Transparent huge pages asked for the fresh array before it is filled (2 MiB aligned).
    ReadHuge.Add(TimeCall([&] {
      constexpr size_t Huge = size_t{2} << 20;
      // aligned_alloc is given a size that is a multiple of the alignment, so N is rounded up: 3
      // MiB becomes 4 MiB. The madvise call is only a hint, and its result is ignored.
      void* P = std::aligned_alloc(Huge, (N + Huge - 1) / Huge * Huge);
      if (!P) std::abort();
      (void)madvise(P, (N + Huge - 1) / Huge * Huge, MADV_HUGEPAGE);
      Failed += ReadAll(static_cast<uint8_t*>(P));
      std::free(P);
    }));
    // A failed read adds -1 to the sum. Marking ReadReused also drops the breakdown printed after
    // the ratios.
    if (Failed < 0) ReadReused.Add(-1);
    Settle();
    SoxConvert.Add(TimeProgram({"sox", Src, SoxOut}));
    SoxRead.Add(TimeProgram({"sox", Src, "-n"}));
    SfLoad.Add(TimeCall([&] { Failed += SndfileLoad(Src, N); }) + (Failed < 0 ? -1e9 : 0));
    Settle();
    SfSave.Add(TimeCall([&] { Failed += SndfileSave(SfOut, Data); }) + (Failed < 0 ? -1e9 : 0));
  }
  const std::string PeakOut = Dir + "/peak.txt";
  // A fresh process is needed because this one already holds Data and Reused, N bytes each, which
  // would hide what a single LoadWave takes.
  const bool PeakOk = tonvale::bench::RunProgram({"/proc/self/exe", "--load", Src}, PeakOut.c_str()).Ok;
  long PeakKiB = 0;
  if (std::FILE* F = std::fopen(PeakOut.c_str(), "r")) {
    if (std::fscanf(F, "%ld", &PeakKiB) != 1) PeakKiB = 0;
    std::fclose(F);
  }
  std::filesystem::remove(PeakOut);
  close(Fd);
  std::filesystem::remove(Ours);
  std::filesystem::remove(CpOut);
  std::filesystem::remove(SoxOut);
  std::filesystem::remove(SfOut);
  // The source goes last: the child started with --load reads it too.
  std::filesystem::remove(Src);

  std::printf("WAV benchmark: %zu MiB of 16-bit stereo data, best of %d runs, warm page cache, in %s\n\n", MiB,
              Repeats, Dir.c_str());
  std::printf("  %-28s %10s %12s\n", "", "time", "throughput");
  for (const Measure* M : {&Save, &Cp, &Load, &Cat, &SoxConvert, &SoxRead, &ReadReused, &ReadFresh, &ReadHuge, &SfLoad, &SfSave}) {
    if (M->Failed)
      std::printf("  %-28s %10s\n", M->Name, "failed");
    else
      std::printf("  %-28s %7.1f ms %8.2f GB/s\n", M->Name, M->Best * 1e3, Bytes / M->Best / 1e9);
  }

  bool AllMet = true;
  std::printf("\n  Throughput ratios (ours / reference; > 1 means we are faster):\n");
  // Both sides move the same data, so the throughput ratio is the inverse of the time ratio: 100
  // ms for the reference and 80 ms for ours give 1.25. A failed side prints n/a and counts as a
  // missed target. Each call updates AllMet, so all of them must come before the summary line.
  auto Ratio = [&](const char* Label, const Measure& Ours_, const Measure& Ref, double Target, const char* Goal) {
    if (Ours_.Failed || Ref.Failed) {
      std::printf("  %-32s %8s\n", Label, "n/a");
      AllMet = false;
      return;
    }
    double R = Ref.Best / Ours_.Best;
    bool Met = R >= Target;
    AllMet = AllMet && Met;
    std::printf("  %-32s %8.2f   target %s: %s\n", Label, R, Goal, Met ? "met" : "MISSED");
  };
  Ratio("SaveWave vs cp", Save, Cp, 0.8, ">= 0.80");
  Ratio("LoadWave vs cat > /dev/null", Load, Cat, 0.8, ">= 0.80");
  Ratio("SaveWave vs sox in.wav out.wav", Save, SoxConvert, 1.0, "> 1");
  Ratio("LoadWave vs sox in.wav out.wav", Load, SoxConvert, 1.0, "> 1");
  Ratio("LoadWave vs sox in.wav -n", Load, SoxRead, 1.0, "> 1");
  Ratio("LoadWave vs libsndfile", Load, SfLoad, 1.0, ">= 1");
  Ratio("SaveWave vs libsndfile", Save, SfSave, 1.0, ">= 1");
  std::printf("\n  %s\n", AllMet ? "All targets met." : "Some targets MISSED.");
  std::printf("\n  Where LoadWave's time goes (shares of cat's throughput; not targets):\n");
  // All four times are needed, as each share divides cat's time by another: 50 ms for cat and 100
  // ms for a read give 0.50.
  if (!Cat.Failed && !ReadReused.Failed && !ReadFresh.Failed && !Load.Failed) {
    std::printf("  %-44s %5.2f\n", "read(2) of the data into a reused array", Cat.Best / ReadReused.Best);
    std::printf("  %-44s %5.2f\n", "the same into a new array (no zero-fill)", Cat.Best / ReadFresh.Best);
    std::printf("  %-44s %5.2f\n", "LoadWave (new std::vector: zero-fill + read)", Cat.Best / Load.Best);
    std::printf("  cat reuses one small buffer; an array of the whole data must be faulted in and written.\n");
  }
  using tonvale::bench::Fixed;
  using tonvale::bench::Row;
  // Prints one table row from two measures, with throughputs in units of 1e9 bytes per second:
  // 268435500 bytes in 0.1 s are 2.68 GB/s. If either side failed, the ratio passed on is -1.
  auto Speed = [&](const char* Label, const Measure& Ours_, const Measure& Ref, const std::string& RefName,
                   double Target) {
    const bool Ok = !Ours_.Failed && !Ref.Failed;
    Row(Label, Ok ? Fixed(Bytes / Ours_.Best / 1e9, "GB/s") : "failed",
        RefName + " " + (Ref.Failed ? std::string("failed") : Fixed(Bytes / Ref.Best / 1e9, "GB/s")),
        Ok ? Ref.Best / Ours_.Best : -1, Target, false);
  };
  const std::string Size = " (" + std::to_string(MiB) + " MiB)";
  // The joined label is a temporary string that lives until the call returns, so its c_str() stays
  // valid inside Speed.
  Speed(("SaveWave throughput" + Size).c_str(), Save, Cp, "cp", 0.8);
  Speed(("SaveWave throughput" + Size).c_str(), Save, SoxConvert, "sox in.wav out.wav", 1.0);
  Speed(("SaveWave throughput" + Size).c_str(), Save, SfSave, "libsndfile sf_write_raw", 1.0);
  Speed(("LoadWave throughput" + Size).c_str(), Load, Cat, "cat > /dev/null", 0.8);
  Speed(("LoadWave throughput" + Size).c_str(), Load, ReadFresh, "read(2) into a new array", 0.8);
  Speed(("LoadWave throughput" + Size).c_str(), Load, ReadHuge, "read(2) into a new array, huge pages", 0.8);
  Speed(("LoadWave throughput" + Size).c_str(), Load, SoxRead, "sox in.wav -n", 1.0);
  Speed(("LoadWave throughput" + Size).c_str(), Load, SfLoad, "libsndfile sf_read_raw", 1.0);
  // Both figures are brought to MiB before they are divided, PeakKiB by 1024 and the file's bytes
  // by 1048576. A peak of 270000 KiB is 263.7 MiB, which for a 256 MiB file gives a ratio of 1.03.
  const double FileMiB = Bytes / (1 << 20), PeakMiB = static_cast<double>(PeakKiB) / 1024;
  Row("LoadWave peak memory" + Size, PeakOk && PeakKiB > 0 ? Fixed(PeakMiB, "MiB", 1) : "failed",
      "file " + Fixed(FileMiB, "MiB", 1), PeakOk && PeakKiB > 0 ? PeakMiB / FileMiB : -1, 1.05, true);
  return 0;
}
