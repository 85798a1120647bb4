// File streams on POSIX descriptors. See filestream.h for the contract.
#include "tonvale/platform/filestream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace tonvale {

namespace {

// The name as the user would want to see it: absolute and without "." or ".." steps.
std::string FullPath(const std::string& FileName) {
  try {
    return std::filesystem::absolute(FileName).lexically_normal().string();
  } catch (...) {  // no current directory, or no memory for the path: show what we were given
    return FileName;
  }
}

std::string Reason(int Error) { return std::generic_category().message(Error); }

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
  std::string Name = FileName;
  for (int I = 0; I < 40; ++I) {
    struct stat St{};
    if (lstat(Name.c_str(), &St) != 0 || !S_ISLNK(St.st_mode)) return Name;
    std::error_code Ec;
    std::filesystem::path Target = std::filesystem::read_symlink(Name, Ec);
    if (Ec) return Name;
    Name = Target.is_absolute() ? Target.string() : (std::filesystem::path(Name).parent_path() / Target).string();
  }
  return Name;
}

// Six letters or digits for a temporary name.
std::string RandomSuffix() {
  static const char Alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> Counter{0};
  uint64_t Bits = 0;
  if (getrandom(&Bits, sizeof Bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof Bits))
    Bits = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(clock());
  Bits ^= Counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull;
  std::string Out(6, 'x');
  for (char& C : Out) {
    C = Alphabet[Bits % (sizeof Alphabet - 1)];
    Bits /= sizeof Alphabet - 1;
  }
  return Out;
}

// At most Limit bytes of Name, not ending inside a UTF-8 sequence.
std::string CutName(const std::string& Name, size_t Limit) {
  if (Name.size() <= Limit) return Name;
  size_t N = Limit;
  while (N > 0 && (static_cast<unsigned char>(Name[N]) & 0xC0) == 0x80) --N;
  return Name.substr(0, N);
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

EFCreateError EFCreateError::ForFile(const std::string& FileName, int Error) {
  return EFCreateError("Cannot create file \"" + FullPath(FileName) + "\". " + Reason(Error), Error);
}

EFOpenError EFOpenError::ForFile(const std::string& FileName, int Error) {
  return EFOpenError("Cannot open file \"" + FullPath(FileName) + "\". " + Reason(Error), Error);
}

EWriteStreamError EWriteStreamError::ForFile(const std::string& FileName, int Error) {
  return EWriteStreamError(
      "Cannot write file \"" + FullPath(FileName) + "\". " + (Error != 0 ? Reason(Error) : "Nothing was written"),
      Error);
}

void PrepareLargeBuffer(void* Buffer, size_t Size) noexcept {
  const auto Page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto Begin = (reinterpret_cast<uintptr_t>(Buffer) + Page - 1) & ~(Page - 1);
  const auto End = (reinterpret_cast<uintptr_t>(Buffer) + Size) & ~(Page - 1);
  if (End <= Begin) return;
  void* P = reinterpret_cast<void*>(Begin);
  const size_t Length = End - Begin;
#ifdef MADV_POPULATE_WRITE
  (void)madvise(P, Length, MADV_POPULATE_WRITE);
#endif
  (void)P;
  (void)Length;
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
    const int Exclusive = Mode == TMode::CreateNew ? O_EXCL : 0;
    int Fd = OpenName(FileName, O_RDWR | O_CREAT | Exclusive | O_CLOEXEC | O_NOCTTY, 0666);
    struct stat St{};
    if (Fd >= 0 && fstat(Fd, &St) == 0 && S_ISFIFO(St.st_mode)) {
      // Read and write would make us a reader of our own FIFO: a reader that goes away would
      // never be noticed.
      close(Fd);
      Fd = OpenName(FileName, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    }
    int Error = Fd < 0 ? errno : LockWithoutWait(Fd, LOCK_EX);
    if (Error == 0) {
      if (fstat(Fd, &St) != 0)
        Error = errno;
      else if (S_ISREG(St.st_mode) && St.st_size != 0 && ftruncate(Fd, 0) != 0)
        Error = errno;
    }
    if (Error != 0) {
      if (Fd >= 0) close(Fd);
      throw EFCreateError::ForFile(FileName, Error);
    }
    FFd = Fd;
  } else {
    // O_NONBLOCK so that opening a FIFO does not hang; reads on a regular file ignore it.
    const bool Write = Mode == TMode::OpenReadWrite;
    int Fd = open(FileName.c_str(), (Write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    int Error = Fd < 0 ? errno : 0;
    if (Error == 0) {
      struct stat St{};
      if (fstat(Fd, &St) != 0)
        Error = errno;
      else if (S_ISDIR(St.st_mode))
        Error = EISDIR;
      else if (int Flags = fcntl(Fd, F_GETFL); Flags < 0 || fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK) < 0)
        Error = errno;
      else if (Mode != TMode::OpenReadUnlocked)
        Error = LockWithoutWait(Fd, Write ? LOCK_EX : LOCK_SH);
    }
    if (Error != 0) {
      if (Fd >= 0) close(Fd);
      throw EFOpenError::ForFile(FileName, Error);
    }
    FFd = Fd;
  }
}

TFileStream::~TFileStream() {
  // Closing also drops the lock. close() is not retried on EINTR: on Linux the descriptor is gone.
  if (FFd >= 0) close(FFd);
}

void TFileStream::ReadBuffer(void* Buffer, size_t Count) {
  if (Read(Buffer, Count) != Count) throw EReadStreamError();  // the end of the file before Count bytes
}

size_t TFileStream::Read(void* Buffer, size_t Count) {
  auto* next = static_cast<uint8_t*>(Buffer);
  size_t done = 0;
  while (done < Count) {
    const ssize_t got = read(FFd, next + done, Count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EReadStreamError(errno);
    if (got == 0) break;
    done += static_cast<size_t>(got);
    FPosition += got;
  }
  return done;
}

void TFileStream::ReadAt(int64_t Offset, void* Buffer, size_t Count) {
  auto* next = static_cast<uint8_t*>(Buffer);
  while (Count > 0) {
    const ssize_t got = pread(FFd, next, Count, static_cast<off_t>(Offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw EReadStreamError(got < 0 ? errno : 0);
    next += got;
    Count -= static_cast<size_t>(got);
    Offset += got;
  }
}

void TFileStream::WriteBuffer(const void* Buffer, size_t Count) {
  const auto* P = static_cast<const uint8_t*>(Buffer);
  while (Count > 0) {
    ssize_t Put = write(FFd, P, Count);
    if (Put < 0 && errno == EINTR) continue;
    if (Put <= 0) throw EWriteStreamError(Put < 0 ? errno : 0);  // ENOSPC, EFBIG, EIO... after a short count
    P += Put;
    Count -= static_cast<size_t>(Put);
    FPosition += Put;
  }
}

void TFileStream::WriteAt(int64_t Offset, const void* Buffer, size_t Count) {
  const auto* P = static_cast<const uint8_t*>(Buffer);
  while (Count > 0) {
    ssize_t Put = pwrite(FFd, P, Count, static_cast<off_t>(Offset));
    if (Put < 0 && errno == EINTR) continue;
    if (Put <= 0) throw EWriteStreamError(Put < 0 ? errno : 0);
    P += Put;
    Count -= static_cast<size_t>(Put);
    Offset += Put;
  }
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
  struct stat St{};
  if (fstat(FFd, &St) != 0) throw EReadStreamError(errno);
  return St.st_nlink;
}

int64_t TFileStream::Seek(int64_t Offset) {
  off_t Result = lseek(FFd, static_cast<off_t>(Offset), SEEK_CUR);
  if (Result < 0) throw ESeekStreamError();
  FPosition = Result;
  return FPosition;
}

bool TFileStream::CanSeek() const { return lseek(FFd, 0, SEEK_CUR) >= 0; }

int64_t TFileStream::Size() const {
  struct stat St{};
  if (fstat(FFd, &St) != 0) throw EReadStreamError(errno);
  return St.st_size;
}

TFileReplacement::TFileReplacement(const std::string& FileName) : FFileName(FileName) {
  try {
    Open();
  } catch (...) {  // also memory running out: no descriptor and no file is left behind
    Discard();
    throw;
  }
}

TFileReplacement::~TFileReplacement() { Discard(); }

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
  struct stat St{};
  const bool Exists = stat(FTarget.c_str(), &St) == 0;
  if (!Exists && errno != ENOENT) throw EFCreateError::ForFile(FFileName, errno);
  const std::filesystem::path Target(FTarget);
  if ((Exists && S_ISDIR(St.st_mode)) || Target.filename().empty()) throw EFCreateError::ForFile(FFileName, EISDIR);
  if (Exists && !S_ISREG(St.st_mode)) {  // a device or a pipe takes the bytes as they come
    FStream = std::make_unique<TFileStream>(FFileName, TFileStream::TMode::Create);
    return;
  }
  if (Exists) {
    FHaveOld = true;
    FOwner = St.st_uid;
    FGroup = St.st_gid;
    FMode = St.st_mode & 07777;
    // Opened for writing, as a created stream would open it: a file the user may not write is
    // refused ("Permission denied") rather than replaced behind its back.
    FLockFd = open(FTarget.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (int Error = FLockFd < 0 ? errno : LockWithoutWait(FLockFd, LOCK_EX)) throw EFCreateError::ForFile(FFileName, Error);
  }
  const std::string Folder = Target.has_parent_path() ? Target.parent_path().string() : std::string(".");
  const std::string Prefix = Folder + "/." + CutName(Target.filename().string(), 100) + ".";
  // The stream first, so that nothing can fail between making the file and handing it over.
  std::unique_ptr<TFileStream> Stream(new TFileStream(FFileName, -1));
  int Error = EEXIST;
  for (int Attempt = 0; Attempt < 100 && Error == EEXIST; ++Attempt) {
    std::string Name = Prefix + RandomSuffix() + ".tmp";
    int Fd = open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (Fd < 0) {
      Error = errno;
      continue;
    }
    Stream->FFd = Fd;
    FTemporary = std::move(Name);
    FStream = std::move(Stream);
    (void)LockWithoutWait(Fd, LOCK_EX);  // new and ours alone
    if (FHaveOld) {
      // The old file's bits from the start, so a private recording is never readable meanwhile.
      // Its owner can be kept only by root (or when it is ours already).
      (void)fchown(Fd, FOwner, FGroup);
      if (fchmod(Fd, FMode) != 0) throw EFCreateError::ForFile(FFileName, errno);
    }
    return;
  }
  if ((Error == EACCES || Error == EPERM) && Exists) {
    // No new file may go beside it, but the file itself may still be writable.
    if (FLockFd >= 0) close(FLockFd);  // the created stream takes the lock itself
    FLockFd = -1;
    FStream = std::make_unique<TFileStream>(FFileName, TFileStream::TMode::Create);
    return;
  }
  throw EFCreateError::ForFile(FFileName, Error);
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

}  // namespace tonvale
