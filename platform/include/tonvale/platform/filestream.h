// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// Files as streams: create (exclusive, truncating), open (shared, read-only), read and write that
/// fail on a short count, relative moves, 64-bit length and position. The file is always closed
/// when the stream is destroyed.
///
/// Sharing follows the Windows share modes the components were written for, with advisory locks
/// (flock) that our own streams honour: a created file holds an exclusive lock, so while it is open
/// no other stream may create or open it; an opened file holds a shared lock, so any number of
/// streams may read it at once but none may create (and truncate) it meanwhile. Programs that take
/// no locks are not kept out. Neither constructor waits for a lock: a file that is held fails at once
/// with the system's reason ("Resource temporarily unavailable").
#include <cstdint>
#include <memory>
#include <string>

#include "tonvale/platform/exception.h"
#include "tonvale/platform/export.h"

namespace tonvale {

/// The base of the file stream errors.
class TONVALE_API EStreamError : public Exception {
 public:
  /// An error with the message Msg and no system error.
  using Exception::Exception;
  /// An error with the message Msg and the errno ASystemError behind it.
  EStreamError(std::string Msg, int ASystemError) : Exception(std::move(Msg)), SystemError(ASystemError) {}
  int SystemError = 0;  ///< the errno behind the failure; 0 when the system gave none
};
/// A file that cannot be created: Cannot create file "/full/path". followed by the system's text.
class TONVALE_API EFCreateError : public EStreamError {
 public:
  /// An error with the message Msg and the errno behind it.
  using EStreamError::EStreamError;
  /// The error for FileName (made absolute in the message) and the errno Error.
  static EFCreateError ForFile(const std::string& FileName, int Error);
};
/// A file that cannot be opened: Cannot open file "/full/path". followed by the system's text.
class TONVALE_API EFOpenError : public EStreamError {
 public:
  /// An error with the message Msg and the errno behind it.
  using EStreamError::EStreamError;
  /// The error for FileName (made absolute in the message) and the errno Error.
  static EFOpenError ForFile(const std::string& FileName, int Error);
};
/// A read that fails or ends early: "Stream read error".
class TONVALE_API EReadStreamError : public EStreamError {
 public:
  /// The error with the errno Error behind it (0: none).
  explicit EReadStreamError(int Error = 0) : EStreamError("Stream read error", Error) {}
};
/// A write that fails: "Stream write error" from the stream itself; ForFile: Cannot write file
/// "/full/path". followed by the reason.
class TONVALE_API EWriteStreamError : public EStreamError {
 public:
  /// "Stream write error" with the errno Error behind it (0: none).
  explicit EWriteStreamError(int Error = 0) : EStreamError("Stream write error", Error) {}
  /// An error with the message Msg and the errno Error behind it.
  EWriteStreamError(std::string Msg, int Error) : EStreamError(std::move(Msg), Error) {}
  /// The error for FileName (made absolute in the message) and the errno Error.
  static EWriteStreamError ForFile(const std::string& FileName, int Error);
};

/// A relative move that the system refuses (a position beyond the largest file offset): "Stream
/// seek error".
class TONVALE_API ESeekStreamError : public EStreamError {
 public:
  /// The error.
  ESeekStreamError() : EStreamError("Stream seek error") {}
};

/// Readies Size bytes of fresh memory at Buffer for one large read: asks the system to fault the
/// range in at once (Linux 5.14+: MADV_POPULATE_WRITE), which costs less than one fault per page
/// taken during the copy. (Huge pages were tried and dropped: with THP "madvise" defrag they stall
/// in compaction.) Only advice: nothing happens where the system declines; content unchanged.
TONVALE_API void PrepareLargeBuffer(void* Buffer, size_t Size) noexcept;

/// Names the closed file From To where nothing is called To yet; 0 or the errno value of the
/// failure (EEXIST when To exists). An existing file is never replaced, and at every moment the
/// file has one of the two names.
TONVALE_API int RenameWithoutReplacing(const std::string& From, const std::string& To);
/// Puts the names in File's folder on the disk, so that a power failure keeps a name changed
/// before (Windows' file systems keep names in their journal: nothing to do there).
TONVALE_API void SyncFolder(const std::string& File);

/// A file as a stream: create or open, read and write that fail on a short count, relative
/// moves, 64-bit length and position. The file is closed when the stream is destroyed.
class TONVALE_API TFileStream {
 public:
  /// How a stream opens its file (see the constructor).
  enum class TMode { Create, CreateNew, OpenRead, OpenReadWrite, OpenReadUnlocked };
  /// Create: created if missing, opened read+write, locked exclusively, then truncated to empty.
  /// CreateNew: like Create, but fails (EEXIST) when the name exists already.
  /// OpenRead: must exist and not be a directory; opened read-only with a shared lock.
  /// OpenReadWrite: must exist and not be a directory; opened read+write, locked exclusively, kept
  /// as it is.
  /// OpenReadUnlocked: as OpenRead, but takes no lock, so a file that another stream is writing
  /// (a recording in progress) can be read as it grows.
  /// Failures raise EFCreateError or EFOpenError and leave no descriptor behind. New files get
  /// mode 0666 less the umask.
  /// A descriptor's name (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N) whose
  /// descriptor is open on a pipe, a socket or a device gives a stream on a duplicate of that
  /// descriptor, neither locked nor truncated (a pipe's name cannot be opened again); a regular
  /// file behind such a name is opened by its name like any other. A FIFO is opened for writing
  /// only by Create, which waits for a reader as any writer of a FIFO does.
  TFileStream(const std::string& FileName, TMode Mode);
  /// Closes the file.
  ~TFileStream();
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  /// Reads or writes exactly Count bytes, or raises the read or write error. Interrupted calls and
  /// partial counts are continued; the end of the file or a system error before Count bytes raises.
  /// The position advances by the bytes actually moved, also when the call then raises.
  void ReadBuffer(void* Buffer, size_t Count);
  /// Reads up to Count bytes; fewer only at the end of the file or stream. Raises the read error.
  size_t Read(void* Buffer, size_t Count);
  /// Reads exactly Count bytes at Offset without moving the position; raises the read error.
  void ReadAt(int64_t Offset, void* Buffer, size_t Count);
  /// Writes exactly Count bytes, or raises the write error; the position advances by the bytes
  /// actually written.
  void WriteBuffer(const void* Buffer, size_t Count);
  /// Writes exactly Count bytes at Offset without moving the position; raises the write error.
  void WriteAt(int64_t Offset, const void* Buffer, size_t Count);
  /// Cuts or extends the file to Size bytes (the position stays); raises the write error.
  void SetSize(int64_t Size);
  /// Has the system put the file's data on the disk (fdatasync); raises the write error.
  void Flush();
  /// Moves by Offset bytes from the current position (may go past the end); returns the position.
  /// Raises ESeekStreamError when the system refuses the move.
  int64_t Seek(int64_t Offset);
  /// The position: bytes from the start of the file.
  int64_t Position() const { return FPosition; }
  /// False for a pipe, a socket or a terminal: no moves and no positioned reads or writes there.
  bool CanSeek() const;
  int64_t Size() const;  ///< the file's length now (asked of the system on every call)
  /// The file's links now: 0 once it was removed (or replaced) under its name. Raises the read error.
  uint64_t Links() const;
  /// The file name the stream was opened with.
  const std::string& FileName() const { return FFileName; }
  /// True for a regular file (not a pipe, a device or a terminal).
  bool IsRegularFile() const;
  /// True while another stream holds the file for writing (a created or read+write stream: a
  /// recording in progress). Asked of a stream opened without a lock.
  bool HeldForWriting() const;
  /// The file descriptor (a HANDLE on Windows).
  intptr_t Handle() const { return FFd; }

 private:
  friend class TFileReplacement;
  TFileStream(std::string FileName, intptr_t Fd) : FFileName(std::move(FileName)), FFd(Fd) {}
  std::string FFileName;
  intptr_t FFd = -1;
  int64_t FPosition = 0;
};

/// A file that replaces FileName only once it is complete. Its bytes go to a new file in the same
/// folder (hidden, with a random name) whose stream reports FileName; Commit has the data put on
/// the disk and renames it over FileName in one step. The new file has the old file's permission
/// bits (and its owner, where the system lets us keep it) from the start. Until then FileName is untouched: a failure or a destructor without
/// Commit removes the new file, so nothing partial is left behind.
///
/// An existing FileName must be writable and is locked exclusively (as a created stream would
/// be) from construction until the replacement is done, so a file that one of our streams holds
/// open fails at once with "Resource temporarily unavailable". Where no new file can be made beside it (a folder the user
/// may not write to) but FileName itself may be written, and for FileName naming a device or a
/// pipe, the bytes go into FileName itself, as a created stream's would. A symbolic link is
/// followed: the file it names is replaced, the link stays.
/// Errors: EFCreateError naming FileName, as a created stream's.
class TONVALE_API TFileReplacement {
 public:
  /// Begins replacing FileName (see the class).
  explicit TFileReplacement(const std::string& FileName);
  /// Without Commit, removes the new file and leaves FileName as it was.
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  /// The stream to write, until Commit.
  TFileStream& Stream() { return *FStream; }
  /// Raises the write error when the data cannot be put on the disk and EFCreateError (naming
  /// FileName) when the rename fails; either way FileName is left as it was.
  void Commit();

 private:
  void Open();
  void Discard() noexcept;
  std::string FFileName;
  std::string FTarget;     ///< FileName with its links followed
  std::string FTemporary;  ///< empty when writing in place
  intptr_t FLockFd = -1;   ///< holds the lock on the old file
  bool FHaveOld = false;   ///< the old file's owner and bits, to give the new one
  uint32_t FOwner = 0;
  uint32_t FGroup = 0;
  uint32_t FMode = 0;
  std::unique_ptr<TFileStream> FStream;
};

}  // namespace tonvale
