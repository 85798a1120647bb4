// File streams on POSIX descriptors. See filestream.h for the contract.
#include "tonvale/platform/filestream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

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
  if (Mode == TMode::Create) {
    // Created or opened without truncating; truncated only once the lock is ours, so a file that
    // another stream holds is left as it is.
    int Fd = open(FileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    int Error = Fd < 0 ? errno : LockWithoutWait(Fd, LOCK_EX);
    if (Error == 0) {
      struct stat St{};
      if (fstat(Fd, &St) != 0)
        Error = errno;
      else if (S_ISREG(St.st_mode) && St.st_size != 0 && ftruncate(Fd, 0) != 0)
        Error = errno;
    }
    if (Error != 0) {
      if (Fd >= 0) close(Fd);
      throw EFCreateError("Cannot create file \"" + FullPath(FileName) + "\". " + Reason(Error));
    }
    FFd = Fd;
  } else {
    // O_NONBLOCK so that opening a FIFO does not hang; reads on a regular file ignore it.
    int Fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    int Error = Fd < 0 ? errno : 0;
    if (Error == 0) {
      struct stat St{};
      if (fstat(Fd, &St) != 0)
        Error = errno;
      else if (S_ISDIR(St.st_mode))
        Error = EISDIR;
      else if (int Flags = fcntl(Fd, F_GETFL); Flags < 0 || fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK) < 0)
        Error = errno;
      else
        Error = LockWithoutWait(Fd, LOCK_SH);
    }
    if (Error != 0) {
      if (Fd >= 0) close(Fd);
      throw EFOpenError("Cannot open file \"" + FullPath(FileName) + "\". " + Reason(Error));
    }
    FFd = Fd;
  }
}

TFileStream::~TFileStream() {
  // Closing also drops the lock. close() is not retried on EINTR: on Linux the descriptor is gone.
  if (FFd >= 0) close(FFd);
}

void TFileStream::ReadBuffer(void* Buffer, size_t Count) {
  auto* P = static_cast<uint8_t*>(Buffer);
  while (Count > 0) {
    ssize_t Got = read(FFd, P, Count);
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) throw EReadStreamError();  // error or end of file before Count bytes
    P += Got;
    Count -= static_cast<size_t>(Got);
    FPosition += Got;
  }
}

void TFileStream::WriteBuffer(const void* Buffer, size_t Count) {
  const auto* P = static_cast<const uint8_t*>(Buffer);
  while (Count > 0) {
    ssize_t Put = write(FFd, P, Count);
    if (Put < 0 && errno == EINTR) continue;
    if (Put <= 0) throw EWriteStreamError();  // error (ENOSPC, EFBIG, EIO...) after a short count
    P += Put;
    Count -= static_cast<size_t>(Put);
    FPosition += Put;
  }
}

int64_t TFileStream::Seek(int64_t Offset) {
  off_t Result = lseek(FFd, static_cast<off_t>(Offset), SEEK_CUR);
  if (Result < 0) throw ESeekStreamError();
  FPosition = Result;
  return FPosition;
}

int64_t TFileStream::Size() const {
  struct stat St{};
  if (fstat(FFd, &St) != 0) throw EReadStreamError();
  return St.st_size;
}

}  // namespace tonvale
