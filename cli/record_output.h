// SPDX-License-Identifier: MIT
#pragma once
// Where a recording goes: a file of its type (WAV valid after every piece, FLAC and Opus after
// every frame and page), that at a length limit becomes NAME-001.EXT and goes on into
// NAME-002.EXT, NAME-003.EXT, ... (the shell's order is the recording's); or one stream of its
// type on standard output.
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "sound_file.h"
#include "transport.h"

namespace tonvale::cli {

class TRecordOutput {
 public:
  // File "-" is standard output, whose header gives Total bytes (UINT64_MAX: not known, as more
  // than a WAV file holds). FileLimit:
  // bytes of whole samples a file holds at most. A
  // recording into a file whose limit is chosen (below a WAV file's) refuses to start while a
  // file is called NAME-001.EXT or NAME-002.EXT already: it would need the name.
  TRecordOutput(const std::string& File, const TSoundType& Type, const TEncoding& Encoding, const TPcmFormat& Format,
                uint64_t FileLimit, uint64_t Total);
  ~TRecordOutput();
  // Appends whole samples, going on into the next file where one is full. A reader that closed
  // standard output ends the output: Ended() holds and the rest is dropped. Raises a write error;
  // every sample appended before stays in the files.
  void Append(const uint8_t* Data, size_t Size);
  // Has every file put on the disk and closes it; a file begun after the first that holds no
  // sample (the disk filled as it began) is removed.
  void Close();
  bool Ended() const { return FEnded; }
  uint64_t Written() const { return FWritten; }
  // The files written so far, in order, by their names now ("-" for standard output).
  const std::vector<std::string>& Files() const { return FFiles; }

 private:
  void NextFile();
  void Begin(const std::string& Name, TFileStream::TMode Mode);
  void CloseFile();
  size_t WriteOut(const uint8_t* Data, size_t Size);
  std::string FFile;
  const TSoundType& FType;
  TEncoding FEncoding;
  TPcmFormat FFormat;
  uint64_t FFileLimit;
  bool FStdout;
  std::unique_ptr<TFileStream> FStream;  // the file being written
  std::unique_ptr<TSoundOut> FWriter;    // on FStream, or on standard output
  uint64_t FSent = 0;                    // bytes standard output took
  std::vector<std::string> FFiles;
  uint64_t FWritten = 0;
  bool FEnded = false;
};

// Bytes of whole samples the recording may hold in all: --seconds (0: no limit).
uint64_t TotalLimit(double Seconds, const TPcmFormat& Format);
// Bytes of whole samples one file holds before the recording goes on into the next: as much as
// a file of Type can, or less by --max-file-time (0: none) or MaxBytes (0: none).
uint64_t FileLimit(double MaxFileTime, uint64_t MaxBytes, const TPcmFormat& Format, const TSoundType& Type);

// The name of the Index-th file (from 1) of a recording into File that goes on into more than
// one: "take-001.wav", "take-002.wav", ... beside it.
std::string SplitFileName(const std::string& File, unsigned Index);

}  // namespace tonvale::cli
