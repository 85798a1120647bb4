// SPDX-License-Identifier: MIT
#include "recovery.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "tonvale/platform/exception.h"
#include "tonvale/platform/filestream.h"

namespace tonvale {

namespace {

// Keeps the current recording in a WAV file that outlasts the program, and finds such a file again
// at the next start. Claim takes a slot and hands back what an earlier window left there; Begin,
// Append and End write a recording into the slot's file, and Discard removes it. A slot belongs to
// whoever holds the flock behind FLock, which the system drops when the process dies, so a file
// left by a crash becomes free to claim. FWriter is set only while a recording is being written.
constexpr int kSlots = 64;

int Refusal = 0;  // testing::RefuseRecoveryWrites

// Whether a test refuses changes in the folder; errno is then the test's error.
bool WriteRefused() {
  if (Refusal != 0) errno = Refusal;
  return Refusal != 0;
}

bool Writable(const std::string& Path) { return !WriteRefused() && access(Path.c_str(), W_OK) == 0; }
int Remove(const std::string& Path) { return WriteRefused() ? -1 : unlink(Path.c_str()); }

std::string SlotName(int Slot, const char* Suffix) {
  return TRecovery::Folder() + "/recording-" + std::to_string(Slot) + Suffix;
}

// The lock of a slot, or -1 when another window holds it or it cannot be made; Refused keeps the
// first errno of a lock that could not be made. A folder that cannot be written may still hold
// a recording left behind: with ReadOnly, the lock that is there is taken through a read-only
// descriptor (flock does not care).
int LockSlot(int Slot, bool ReadOnly, int& Refused) {
  const std::string name = SlotName(Slot, ".lock");
  int fd = WriteRefused() ? -1 : open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (Refused == 0) Refused = errno;
    if (!ReadOnly || (fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) < 0) return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  close(fd);
  return -1;
}

// Uses lstat, so a dangling symbolic link also counts as a file in the way.
bool Exists(const std::string& Path) {
  struct stat st{};
  return lstat(Path.c_str(), &st) == 0;
}

// Little-endian, built from the last byte down: 44 AC 00 00 gives 0xAC44, which is 44100.
uint32_t Le(const unsigned char* P, int Bytes) {
  uint32_t v = 0;
  for (int i = Bytes - 1; i >= 0; --i) v = v << 8 | P[i];
  return v;
}

// The format of a WAV file as the writer lays it out (the 44-byte header); false otherwise.
bool ReadFormat(const std::string& Path, TRecoveredRecording& Out) {
  unsigned char h[44];
  const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read44 = pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
  close(fd);
  if (!read44 || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0 || Le(h + 16, 4) != 16 ||
      std::memcmp(h + 36, "data", 4) != 0)
    return false;
  // Out is written only after all the checks, so a false result leaves it unchanged.
  Out.Channels = static_cast<uint16_t>(Le(h + 22, 2));
  Out.SamplesPerSecond = Le(h + 24, 4);
  Out.BitsPerSample = static_cast<uint16_t>(Le(h + 34, 2));
  return true;
}

// Whether the file holds no audio: it is no longer than the writer's header and what it holds
// is the start of that header (nothing at all, say, when the header's write was refused).
bool HoldsNothing(const std::string& Path) {
  unsigned char h[45];
  const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = pread(fd, h, sizeof h, 0);
  close(fd);
  if (n < 0 || n > 44) return false;
  static constexpr struct {
    ssize_t At;
    const char* Id;
  } kIds[] = {{0, "RIFF"}, {8, "WAVE"}, {12, "fmt "}, {36, "data"}};
  for (const auto& id : kIds)
    if (n > id.At && std::memcmp(h + id.At, id.Id, static_cast<size_t>(std::min<ssize_t>(4, n - id.At))) != 0)
      return false;
  return true;
}

// A copy of Path under the temporary folder, for a repair that Path's folder refuses.
std::string CopyToTemporary(const std::string& Path) {
  std::string name = (std::filesystem::temp_directory_path() / "tonvale-recovered-XXXXXX.wav").string();
  const int fd = mkstemps(name.data(), 4);
  if (fd < 0) throw Exception("No copy of " + Path + " can be made: " + std::strerror(errno));
  close(fd);
  std::error_code ec;
  std::filesystem::copy_file(Path, name, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec || chmod(name.c_str(), 0600) != 0) {
    const std::string why = ec ? ec.message() : std::strerror(errno);
    unlink(name.c_str());
    throw Exception("No copy of " + Path + " can be made: " + why);
  }
  return name;
}

// A name beside Path that no file has yet, for a recording put aside.
std::string AsideName(const std::string& Path) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  // Path must end in a four-character suffix. The new name has more than digits after
  // "recording-", so SlotsWithFiles passes over it.
  const std::string stem = Path.substr(0, Path.size() - 4) + "-damaged-" + stamp;
  std::string name = stem + ".wav";
  for (int i = 2; Exists(name); ++i) name = stem + "-" + std::to_string(i) + ".wav";
  return name;
}

}  // namespace

TRecovery::TRecovery() = default;

TRecovery::~TRecovery() {
  FWriter.reset();
  RemoveCopy();
  if (FLock >= 0) close(FLock);
}

void TRecovery::RemoveCopy() {
  if (!FCopy.empty()) unlink(FCopy.c_str());
  FCopy.clear();
}

std::string TRecovery::Folder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative path is ignored here and for HOME, so the folder does not depend on the working
  // directory.
  if (state != nullptr && state[0] == '/') return std::string(state) + "/tonvale";
  const char* home = std::getenv("HOME");
  std::string base = home != nullptr && home[0] == '/' ? home : "";
  if (base.empty())
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) base = pw->pw_dir;
  return base + "/.local/state/tonvale";
}

namespace {

// The slots whose recording files are in the folder, in ascending order.
std::vector<int> SlotsWithFiles() {
  std::vector<int> slots;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(TRecovery::Folder(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("recording-", 0) != 0 || name.size() < 15 || name.substr(name.size() - 4) != ".wav") continue;
    // Ten characters of prefix and four of suffix come off: recording-12.wav has 16, which leaves
    // the two of "12". The limit of three digits below keeps stoi in range.
    const std::string number = name.substr(10, name.size() - 14);
    if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos) continue;
    slots.push_back(std::stoi(number));
  }
  // Directory order is unspecified; sorting makes TakeSlot try the lowest slot first.
  std::sort(slots.begin(), slots.end());
  return slots;
}

}  // namespace

// With LeftBehind, the first free slot that holds a recording wins over the first free one;
// without, only a slot with no file is taken.
void TRecovery::TakeSlot(bool LeftBehind) {
  if (FLock >= 0) return;
  const std::string folder = Folder();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec) && WriteRefused())
    ec.assign(errno, std::generic_category());
  else
    std::filesystem::create_directories(folder, ec);
  if (ec) throw Exception("No recovery file can be kept in " + folder + ": " + ec.message());
  // Private, without giving back a write that its owner took away.
  struct stat st{};
  if (stat(folder.c_str(), &st) == 0 && (st.st_mode & 077) != 0) chmod(folder.c_str(), st.st_mode & 0700);
  int refused = 0;
  if (LeftBehind) {
    for (int slot : SlotsWithFiles()) {
      if (slot < 1 || slot > kSlots) continue;
      const std::string wav = SlotName(slot, ".wav");
      if ((FLock = LockSlot(slot, true, refused)) >= 0) {
        FFileName = wav;
        return;
      }
    }
  }
  for (int slot = 1; slot <= kSlots; ++slot) {
    if (Exists(SlotName(slot, ".wav"))) continue;  // another window's, or one that stays
    if ((FLock = LockSlot(slot, false, refused)) >= 0) {
      FFileName = SlotName(slot, ".wav");
      return;
    }
  }
  throw Exception("No recovery file can be kept in " + folder + ": " +
                  (refused != 0 ? std::strerror(refused) : "every slot is in use"));
}

std::optional<TRecoveredRecording> TRecovery::Claim() {
  TakeSlot(true);
  if (!Exists(FFileName)) return std::nullopt;
  return Examine(FFileName);
}

void TRecovery::Leave() {
  FWriter.reset();
  RemoveCopy();
  if (FLock >= 0) close(FLock);
  FLock = -1;
  FFileName.clear();
}

std::optional<TRecoveredRecording> TRecovery::Examine(const std::string& FileName) {
  RemoveCopy();
  if (HoldsNothing(FileName)) {
    Remove(FileName);  // where the folder refuses, it stays and is found empty again
    return std::nullopt;
  }
  TRecoveredRecording found;
  found.FileName = FileName;
  struct stat st{};
  if (stat(FileName.c_str(), &st) == 0) found.Time = st.st_mtime;
  try {
    if (Writable(FileName)) {
      found.DataSize = RepairWave(FileName).DataSize;
    } else {
      // Read as it is when its header covers it exactly, else repaired in a copy.
      std::optional<TWaveInfo> info;
      try {
        info = ReadWaveInfo(FileName);
      } catch (const std::exception&) {
      }
      if (info && info->SizeKnown && info->DataOffset + static_cast<int64_t>(info->DataSize) == st.st_size) {
        found.DataSize = info->DataSize;
      } else {
        FCopy = CopyToTemporary(FileName);
        found.FileName = FCopy;
        found.DataSize = RepairWave(FCopy).DataSize;
      }
    }
    if (!ReadFormat(found.FileName, found)) {
      std::vector<uint8_t> data;
      LoadWave(found.FileName, found.SamplesPerSecond, found.BitsPerSample, found.Channels, data);
    }
  } catch (const std::exception& e) {
    RemoveCopy();
    found.FileName = FileName;
    found.Damage = e.what();
    found.KeptAs = AsideName(FileName);
    // Put aside, so that the slot's next recording cannot replace it; failing that, made
    // read-only, so that it cannot be replaced either.
    if (WriteRefused() || std::rename(FileName.c_str(), found.KeptAs.c_str()) != 0) {
      found.KeptAs = FileName;
      chmod(FileName.c_str(), 0400);
      Leave();
    }
    return found;
  }
  if (found.DataSize == 0) {
    RemoveCopy();
    Remove(FileName);
    return std::nullopt;
  }
  return found;
}

void TRecovery::Begin(uint32_t SamplesPerSecond, uint16_t BitsPerSample, uint16_t Channels) {
  FWriter.reset();
  RemoveCopy();
  TakeSlot(false);
  if (WriteRefused()) throw EFCreateError::ForFile(FFileName, errno);
  try {
    FWriter = std::make_unique<TWaveWriter>(FFileName, SamplesPerSecond, BitsPerSample, Channels);
  } catch (...) {
    if (HoldsNothing(FFileName)) unlink(FFileName.c_str());
    throw;
  }
}

void TRecovery::Append(const void* Data, size_t Count) {
  if (!FWriter) return;
  try {
    FWriter->Append(Data, Count);
  } catch (...) {
    FWriter.reset();
    if (HoldsNothing(FFileName)) unlink(FFileName.c_str());
    throw;
  }
}

void TRecovery::End() {
  if (!FWriter) return;
  // Moved out first, so that Writing is false even when Close raises.
  std::unique_ptr<TWaveWriter> writer = std::move(FWriter);
  writer->Close();
}

void TRecovery::Discard() {
  FWriter.reset();
  RemoveCopy();
  if (FFileName.empty() || Remove(FFileName) == 0 || errno == ENOENT) return;
  const int error = errno;
  const std::string name = FFileName;
  Leave();
  throw Exception("The recovery file " + name + " cannot be removed: " + std::strerror(error));
}

namespace testing {
void RefuseRecoveryWrites(int Error) { Refusal = Error; }
}  // namespace testing

}  // namespace tonvale
