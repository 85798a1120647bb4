// SPDX-License-Identifier: MIT
// File streams on POSIX descriptors. See filestream.h for the contract.
#include "tonvale/platform/filestream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "filestream_common.h"

namespace tonvale {

namespace {

// Takes an advisory lock without waiting. A file system without locks is not an error: the lock
// only keeps our own streams apart.
int LockWithoutWait(int Fd, int Operation) {
  while (flock(Fd, Operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return 0;
    return errno;
  }
  return 0;
}

// Follows symbolic links to the name of the file they lead to (or would create). A loop is left
// for the system to report.
std::string FollowLinks(const std::string& FileName) {
  std::string name = FileName;
  for (int i = 0; i < 40; ++i) {
    struct stat status{};
    if (lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return name;
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(name, error);
    if (error) return name;
    name = target.is_absolute() ? target.string() : (std::filesystem::path(name).parent_path() / target).string();
  }
  return name;
}

// Six letters or digits for a temporary name.
std::string RandomSuffix() {
  uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed))
    seed = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(clock());
  return SuffixOf(seed, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
}

// The descriptor a name stands for (/dev/stdin, /dev/fd/N, /proc/self/fd/N, ...), or -1.
int DescriptorOfName(const std::string& FileName) {
  static const char* const Standard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
  for (int fd = 0; fd < 3; ++fd)
    if (FileName == Standard[fd]) return fd;
  for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (FileName.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = FileName.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
  }
  return -1;
}

// The descriptor FileName names when it is open on a pipe, a socket or a device, which cannot be
// opened again by name; -1 for every other name (a regular file behind the name included).
int StreamDescriptorOfName(const std::string& FileName) {
  const int fd = DescriptorOfName(FileName);
  struct stat status{};
  if (fd < 0 || fstat(fd, &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return -1;
  return fd;
}

// A duplicate of the descriptor FileName names (see StreamDescriptorOfName), checked for the
// access asked; -1 with Error 0 where FileName is to be opened by its name.
int DuplicateNamedDescriptor(const std::string& FileName, bool Write, int& Error) {
  Error = 0;
  const int fd = StreamDescriptorOfName(FileName);
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFL);
  const int access = flags & O_ACCMODE;
  if (flags < 0 || (Write ? access == O_RDONLY : access == O_WRONLY)) {
    Error = EBADF;
    return -1;
  }
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) Error = errno;
  return copy;
}

// Opens FileName, repeating an open that a signal interrupted (a FIFO's open waits).
int OpenName(const std::string& FileName, int Flags, mode_t Mode = 0) {
  int fd = -1;
  do {
    fd = open(FileName.c_str(), Flags, Mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

void PrepareLargeBuffer(void* Buffer, size_t Size) noexcept {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<uintptr_t>(Buffer) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<uintptr_t>(Buffer) + Size) & ~(page - 1);
  if (end <= begin) return;
  void* start = reinterpret_cast<void*>(begin);
  const size_t length = end - begin;
#ifdef MADV_POPULATE_WRITE
  (void)madvise(start, length, MADV_POPULATE_WRITE);
#endif
  (void)start;
  (void)length;
}

TFileStream::TFileStream(const std::string& FileName, TMode Mode) : FFileName(FileName) {
  const bool create = Mode == TMode::Create || Mode == TMode::CreateNew;
  int shareError = 0;
  FFd = DuplicateNamedDescriptor(FileName, create || Mode == TMode::OpenReadWrite, shareError);
  if (shareError != 0) {
    if (create) throw EFCreateError::ForFile(FileName, shareError);
    throw EFOpenError::ForFile(FileName, shareError);
  }
  if (FFd >= 0) return;
  if (create) {
    // Created or opened without truncating; truncated only once the lock is ours, so a file that
    // another stream holds is left as it is.
    // A FIFO is opened for writing only, and before anything else: read and write would make us
    // a reader of our own FIFO (a reader that goes away would never be noticed), and a reader
    // that opened it while we held it so would see its end when we closed it again.
    const int exclusive = Mode == TMode::CreateNew ? O_EXCL : 0;
    struct stat status{};
    const bool fifo = exclusive == 0 && stat(FileName.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
    int fd = fifo ? OpenName(FileName, O_WRONLY | O_CLOEXEC | O_NOCTTY)
                  : OpenName(FileName, O_RDWR | O_CREAT | exclusive | O_CLOEXEC | O_NOCTTY, 0666);
    if (!fifo && fd >= 0 && fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) {  // made a FIFO meanwhile
      close(fd);
      fd = OpenName(FileName, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    }
    int error = fd < 0 ? errno : LockWithoutWait(fd, LOCK_EX);
    if (error == 0) {
      if (fstat(fd, &status) != 0)
        error = errno;
      else if (S_ISREG(status.st_mode) && status.st_size != 0 && ftruncate(fd, 0) != 0)
        error = errno;
    }
    if (error != 0) {
      if (fd >= 0) close(fd);
      throw EFCreateError::ForFile(FileName, error);
    }
    FFd = fd;
  } else {
    // O_NONBLOCK so that opening a FIFO does not hang; reads on a regular file ignore it.
    const bool writable = Mode == TMode::OpenReadWrite;
    int fd = open(FileName.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    int error = fd < 0 ? errno : 0;
    if (error == 0) {
      struct stat status{};
      if (fstat(fd, &status) != 0)
        error = errno;
      else if (S_ISDIR(status.st_mode))
        error = EISDIR;
      else if (int flags = fcntl(fd, F_GETFL); flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        error = errno;
      else if (Mode != TMode::OpenReadUnlocked)
        error = LockWithoutWait(fd, writable ? LOCK_EX : LOCK_SH);
    }
    if (error != 0) {
      if (fd >= 0) close(fd);
      throw EFOpenError::ForFile(FileName, error);
    }
    FFd = fd;
  }
}

TFileStream::~TFileStream() {
  // Closing also drops the lock. close() is not retried on EINTR: on Linux the descriptor is gone.
  if (FFd >= 0) close(FFd);
}

namespace {

// One step of MoveAll from a system call's answer.
int64_t Step(ssize_t Answer, int& Error) {
  if (Answer < 0) Error = errno;
  return Answer;
}

}  // namespace

size_t TFileStream::Read(void* Buffer, size_t Count) {
  auto* bytes = static_cast<uint8_t*>(Buffer);
  return MoveAll<EReadStreamError>(Count, true, [&](size_t Done, size_t Left, int& Error) {
    const int64_t got = Step(read(FFd, bytes + Done, Left), Error);
    FPosition += std::max<int64_t>(got, 0);
    return got;
  });
}

void TFileStream::ReadAt(int64_t Offset, void* Buffer, size_t Count) {
  auto* bytes = static_cast<uint8_t*>(Buffer);
  MoveAll<EReadStreamError>(Count, false, [&](size_t Done, size_t Left, int& Error) {
    return Step(pread(FFd, bytes + Done, Left, static_cast<off_t>(Offset + static_cast<int64_t>(Done))), Error);
  });
}

void TFileStream::WriteBuffer(const void* Buffer, size_t Count) {
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  // ENOSPC, EFBIG, EIO... after a short count
  MoveAll<EWriteStreamError>(Count, false, [&](size_t Done, size_t Left, int& Error) {
    const int64_t put = Step(write(FFd, bytes + Done, Left), Error);
    FPosition += std::max<int64_t>(put, 0);
    return put;
  });
}

void TFileStream::WriteAt(int64_t Offset, const void* Buffer, size_t Count) {
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  MoveAll<EWriteStreamError>(Count, false, [&](size_t Done, size_t Left, int& Error) {
    return Step(pwrite(FFd, bytes + Done, Left, static_cast<off_t>(Offset + static_cast<int64_t>(Done))), Error);
  });
}

void TFileStream::SetSize(int64_t Size) {
  while (ftruncate(FFd, static_cast<off_t>(Size)) != 0)
    if (errno != EINTR) throw EWriteStreamError(errno);
}

void TFileStream::Flush() {
  // Devices and pipes have nothing to put on a disk.
  while (fdatasync(FFd) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == EROFS) return;
    throw EWriteStreamError(errno);
  }
}

uint64_t TFileStream::Links() const {
  struct stat status{};
  if (fstat(FFd, &status) != 0) throw EReadStreamError(errno);
  return status.st_nlink;
}

int64_t TFileStream::Seek(int64_t Offset) {
  off_t result = lseek(FFd, static_cast<off_t>(Offset), SEEK_CUR);
  if (result < 0) throw ESeekStreamError();
  FPosition = result;
  return FPosition;
}

bool TFileStream::IsRegularFile() const {
  struct stat status{};
  return fstat(FFd, &status) == 0 && S_ISREG(status.st_mode);
}

bool TFileStream::HeldForWriting() const {
  int result = 0;
  while ((result = flock(FFd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0) return errno == EWOULDBLOCK;
  (void)flock(FFd, LOCK_UN);
  return false;
}

bool TFileStream::CanSeek() const { return lseek(FFd, 0, SEEK_CUR) >= 0; }

int64_t TFileStream::Size() const {
  struct stat status{};
  if (fstat(FFd, &status) != 0) throw EReadStreamError(errno);
  return status.st_size;
}

void TFileReplacement::Discard() noexcept {
  FStream.reset();
  if (!FTemporary.empty()) unlink(FTemporary.c_str());
  FTemporary.clear();
  if (FLockFd >= 0) close(FLockFd);
  FLockFd = -1;
}

void TFileReplacement::Open() {
  if (StreamDescriptorOfName(FFileName) >= 0) {  // a pipe or a device: the bytes go there
    FStream = std::make_unique<TFileStream>(FFileName, TFileStream::TMode::Create);
    return;
  }
  FTarget = FollowLinks(FFileName);
  struct stat status{};
  const bool exists = stat(FTarget.c_str(), &status) == 0;
  if (!exists && errno != ENOENT) throw EFCreateError::ForFile(FFileName, errno);
  const std::filesystem::path target(FTarget);
  if ((exists && S_ISDIR(status.st_mode)) || target.filename().empty()) throw EFCreateError::ForFile(FFileName, EISDIR);
  if (exists && !S_ISREG(status.st_mode)) {  // a device or a pipe takes the bytes as they come
    FStream = std::make_unique<TFileStream>(FFileName, TFileStream::TMode::Create);
    return;
  }
  if (exists) {
    FHaveOld = true;
    FOwner = status.st_uid;
    FGroup = status.st_gid;
    FMode = status.st_mode & 07777;
    // Opened for writing, as a created stream would open it: a file the user may not write is
    // refused ("Permission denied") rather than replaced behind its back.
    FLockFd = open(FTarget.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (int error = FLockFd < 0 ? errno : LockWithoutWait(FLockFd, LOCK_EX)) throw EFCreateError::ForFile(FFileName, error);
  }
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  const std::string prefix = folder + "/." + CutName(target.filename().string(), 100) + ".";
  // The stream first, so that nothing can fail between making the file and handing it over.
  std::unique_ptr<TFileStream> stream(new TFileStream(FFileName, -1));
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    std::string name = prefix + RandomSuffix() + ".tmp";
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      error = errno;
      continue;
    }
    stream->FFd = fd;
    FTemporary = std::move(name);
    FStream = std::move(stream);
    (void)LockWithoutWait(fd, LOCK_EX);  // new and ours alone
    if (FHaveOld) {
      // The old file's bits from the start, so a private recording is never readable meanwhile.
      // Its owner can be kept only by root (or when it is ours already).
      (void)fchown(fd, FOwner, FGroup);
      if (fchmod(fd, FMode) != 0) throw EFCreateError::ForFile(FFileName, errno);
    }
    return;
  }
  if ((error == EACCES || error == EPERM) && exists) {
    // No new file may go beside it, but the file itself may still be writable.
    if (FLockFd >= 0) close(FLockFd);  // the created stream takes the lock itself
    FLockFd = -1;
    FStream = std::make_unique<TFileStream>(FFileName, TFileStream::TMode::Create);
    return;
  }
  throw EFCreateError::ForFile(FFileName, error);
}

void TFileReplacement::Commit() {
  if (!FStream) return;  // done already
  FStream->Flush();
  if (!FTemporary.empty()) {
    if (rename(FTemporary.c_str(), FTarget.c_str()) != 0) throw EFCreateError::ForFile(FFileName, errno);
    FTemporary.clear();
  }
  FStream.reset();
  if (FLockFd >= 0) close(FLockFd);
  FLockFd = -1;
}

int RenameWithoutReplacing(const std::string& From, const std::string& To) {
  if (renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system that cannot refuse to replace: a second name (a link does refuse), then the
  // first one gone.
  if (link(From.c_str(), To.c_str()) != 0) return errno;
  return unlink(From.c_str()) == 0 ? 0 : errno;
}

void SyncFolder(const std::string& File) {
  const std::string folder = std::filesystem::path(File).parent_path().string();
  if (const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0)
    fsync(fd), close(fd);
}

}  // namespace tonvale
