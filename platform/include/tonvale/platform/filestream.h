#pragma once
// Files as streams: create (exclusive, truncating), open (shared, read-only), read and write that
// fail on a short count, relative moves, 64-bit length and position. The file is always closed
// when the stream is destroyed.
#include <cstdint>
#include <string>

#include "tonvale/platform/exception.h"

namespace tonvale {

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EFCreateError : public EStreamError {  // names the full path and the system's reason
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {  // names the full path and the system's reason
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

class TFileStream {
 public:
  enum class TMode { Create, OpenRead };
  TFileStream(const std::string& FileName, TMode Mode);
  ~TFileStream();
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  // Reads or writes exactly Count bytes, or raises the read or write error.
  void ReadBuffer(void* Buffer, size_t Count);
  void WriteBuffer(const void* Buffer, size_t Count);
  // Moves by Offset bytes from the current position (may go past the end); returns the position.
  int64_t Seek(int64_t Offset);
  int64_t Position() const { return FPosition; }
  int64_t Size() const;
  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
  int FFd = -1;
  int64_t FPosition = 0;
};

}  // namespace tonvale
