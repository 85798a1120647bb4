// SPDX-License-Identifier: MIT
#pragma once
// libsndfile's virtual I/O over the platform's file streams and over sinks, which the encoders
// and the reader share (file names in UTF-8 on every system).
#include <sndfile.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "sound_file.h"

namespace tonvale::soundfile {

// libsndfile's I/O on a file's stream or on a sink. A stream cannot go back: what the encoder
// rewrites there (a FLAC header's length, once known) is dropped, the rest goes out in order.
// What the encoder writes to a file until WriteThrough (its header, in several pieces) is held
// and then written at once: a recording killed meanwhile never ends in half a header. Afterwards
// each frame or page goes out as the encoder gives it. No exception crosses libsndfile: the first
// is kept and raised once it returns, and every call after it fails, so that the encoder neither
// writes nor rewrites anything more.
class TSoundIo {
 public:
  explicit TSoundIo(const TSoundTarget& Target) : FTarget(Target) {}
  static SF_VIRTUAL_IO Table() { return {Length, Seek, Read, Write, Tell}; }
  // Writes what is held; an error is kept for Raise.
  void Flush() {
    try {
      if (FPending.empty() || FFailed) return FPending.clear();
      const std::vector<uint8_t> pending = std::exchange(FPending, {});
      PutInFile(pending.data(), pending.size());
    } catch (...) {
      Keep(std::current_exception());
    }
  }
  // From now on what the encoder writes goes to the file at once (after what is held).
  void WriteThrough() {
    Flush();
    FHolding = false;
  }
  // Raises the error an I/O call kept, if any; a file's write error names the file.
  void Raise() {
    if (!FError) return;
    try {
      std::rethrow_exception(std::exchange(FError, nullptr));
    } catch (const EWriteStreamError& error) {
      if (FTarget.Stream == nullptr) throw;
      throw EWriteStreamError::ForFile(FTarget.Stream->FileName(), error.SystemError);
    }
  }

 private:
  static TSoundIo& Of(void* Self) { return *static_cast<TSoundIo*>(Self); }
  void Keep(std::exception_ptr Error) {
    if (!FFailed) FError = Error;
    FFailed = true;
  }
  template <class TStep>
  static sf_count_t Guard(void* Self, sf_count_t Failed, TStep Step) {
    if (Of(Self).FFailed) return Failed;  // after a failure the file is left as it is
    try {
      return Step(Of(Self));
    } catch (...) {
      Of(Self).Keep(std::current_exception());
      return Failed;
    }
  }
  static sf_count_t Length(void* Self) {
    return Guard(Self, -1, [](TSoundIo& Io) {
      return Io.FTarget.Stream ? std::max(Io.FTarget.Stream->Size(), Io.FileTell()) : Io.FSent;
    });
  }
  static sf_count_t Tell(void* Self) {
    return Guard(Self, -1, [](TSoundIo& Io) { return Io.FTarget.Stream ? Io.FileTell() : Io.FAt; });
  }
  sf_count_t FileTell() const { return FTarget.Stream->Position() + static_cast<sf_count_t>(FPending.size()); }
  // Moves and reads on a file see what is held written first; false once that failed.
  bool FlushHeld() {
    Flush();
    return !FFailed;
  }
  static sf_count_t Seek(sf_count_t Offset, int Whence, void* Self) {
    return Guard(Self, -1, [&](TSoundIo& Io) { return Io.MoveTo(Offset, Whence); });
  }
  static sf_count_t Read(void* Data, sf_count_t Count, void* Self) {
    return Guard(Self, 0, [&](TSoundIo& Io) -> sf_count_t {
      if (!Io.FTarget.Stream) return 0;
      if (!Io.FlushHeld()) return 0;
      return static_cast<sf_count_t>(Io.FTarget.Stream->Read(Data, static_cast<size_t>(Count)));
    });
  }
  static sf_count_t Write(const void* Data, sf_count_t Count, void* Self) {
    return Guard(Self, 0, [&](TSoundIo& Io) {
      Io.Put(static_cast<const uint8_t*>(Data), static_cast<size_t>(Count));
      return Count;
    });
  }
  sf_count_t MoveTo(sf_count_t Offset, int Whence) {
    if (FTarget.Stream && !FlushHeld()) return -1;
    const sf_count_t here = FTarget.Stream ? FTarget.Stream->Position() : FAt;
    const sf_count_t end = FTarget.Stream ? FTarget.Stream->Size() : FSent;
    const sf_count_t to = Offset + (Whence == SEEK_CUR ? here : Whence == SEEK_END ? end : 0);
    if (FTarget.Stream) return FTarget.Stream->Seek(to - here);
    FAt = to;
    return to;
  }
  void Put(const uint8_t* Data, size_t Count) {
    if (FTarget.Stream && FHolding) return void(FPending.insert(FPending.end(), Data, Data + Count));
    if (FTarget.Stream) return PutInFile(Data, Count);
    const sf_count_t end = FAt + static_cast<sf_count_t>(Count);
    if (end > FSent) {
      const size_t skip = FAt < FSent ? static_cast<size_t>(FSent - FAt) : 0;
      FTarget.Sink(Data + skip, Count - skip);
      FSent = end;
    }
    FAt = end;
  }
  // Whole frames or pages: a write at the end that fails is cut off again, so that the file ends
  // with a whole one (a rewrite inside the file, a header's length, cuts nothing).
  void PutInFile(const uint8_t* Data, size_t Count) {
    const int64_t before = FTarget.Stream->Position();
    const bool atEnd = before >= FTarget.Stream->Size();
    try {
      FTarget.Stream->WriteBuffer(Data, Count);
    } catch (const EWriteStreamError&) {
      if (atEnd) CutBackTo(before);
      throw;
    }
  }
  void CutBackTo(int64_t Size) noexcept {
    try {
      FTarget.Stream->SetSize(Size);
      FTarget.Stream->Seek(Size - FTarget.Stream->Position());
    } catch (const EStreamError&) {
    }
  }
  TSoundTarget FTarget;
  std::vector<uint8_t> FPending;  // a file's bytes held until Flush
  bool FHolding = true;
  sf_count_t FAt = 0, FSent = 0;  // a stream's: where libsndfile is, and how far the sink took it
  std::exception_ptr FError;  // the first failure, until Raise raises it
  bool FFailed = false;       // for good once one call failed
};

}  // namespace tonvale::soundfile
