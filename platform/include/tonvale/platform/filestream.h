#pragma once
// Files as streams: create (exclusive, truncating), open (shared, read-only), read and write that
// fail on a short count, relative moves, 64-bit length and position. The file is always closed
// when the stream is destroyed.
//
// Sharing follows the Windows share modes the components were written for, with advisory locks
// (flock) that our own streams honour: a created file holds an exclusive lock, so while it is open
// no other stream may create or open it; an opened file holds a shared lock, so any number of
// streams may read it at once but none may create (and truncate) it meanwhile. Programs that take
// no locks are not kept out. Neither constructor waits for a lock: a file that is held fails at once
// with the system's reason ("Resource temporarily unavailable").
#include <cstdint>
#include <string>

#include "tonvale/platform/exception.h"

namespace tonvale {

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
// Cannot create file "/full/path". <strerror text>
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// Cannot open file "/full/path". <strerror text>
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EReadStreamError : public EStreamError {  // "Stream read error"
 public:
  EReadStreamError() : EStreamError("Stream read error") {}
};
class EWriteStreamError : public EStreamError {  // "Stream write error"
 public:
  EWriteStreamError() : EStreamError("Stream write error") {}
};

// A relative move that the system refuses (a position beyond the largest file offset).
class ESeekStreamError : public EStreamError {  // "Stream seek error"
 public:
  ESeekStreamError() : EStreamError("Stream seek error") {}
};

// Readies Size bytes of fresh memory at Buffer for one large read: asks the system to fault the
// range in at once (Linux 5.14+: MADV_POPULATE_WRITE), which costs less than one fault per page
// taken during the copy. (Huge pages were tried and dropped: with THP "madvise" defrag they stall
// in compaction.) Only advice: nothing happens where the system declines; content unchanged.
void PrepareLargeBuffer(void* Buffer, size_t Size) noexcept;

class TFileStream {
 public:
  enum class TMode { Create, OpenRead };
  TFileStream(const std::string& FileName, TMode Mode);
  ~TFileStream();
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  // Create: created if missing, opened read+write, locked exclusively, then truncated to empty.
  // OpenRead: must exist and not be a directory; opened read-only with a shared lock.
  // Failures raise EFCreateError or EFOpenError and leave no descriptor behind.

  // Reads or writes exactly Count bytes, or raises the read or write error. Interrupted calls and
  // partial counts are continued; the end of the file or a system error before Count bytes raises.
  // The position advances by the bytes actually moved, also when the call then raises.
  void ReadBuffer(void* Buffer, size_t Count);
  void WriteBuffer(const void* Buffer, size_t Count);
  // Moves by Offset bytes from the current position (may go past the end); returns the position.
  // Raises ESeekStreamError when the system refuses the move.
  int64_t Seek(int64_t Offset);
  int64_t Position() const { return FPosition; }
  int64_t Size() const;  // the file's length now (asked of the system on every call)
  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
  int FFd = -1;
  int64_t FPosition = 0;
};

}  // namespace tonvale
