// SPDX-License-Identifier: MIT
#pragma once
// tonvale-cli: what the commands share. Each command lives in a file of its own and uses the
// library through <tonvale/audio.h>; record and play drive their component through TTransport
// (transport.h).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "pcm_format.h"
#include "sound_error.h"
#include "tonvale/audio.h"

namespace tonvale::cli {

// Exit codes (listed in the program's --help).
enum TExit : int {
  ExitOk = 0,             // done; also a recording or playback stopped by Ctrl-C or SIGTERM
  ExitFailed = 1,         // failed or ended early while running (device, disk); what was recorded is kept
  ExitUsage = 2,          // bad arguments
  ExitUnknownDevice = 3,  // no such device
  ExitRefusedFormat = 4,  // the device does not take the format
  ExitRejectedFile = 5,   // the file is missing, unreadable, of no type read here, or cannot be repaired
};

// The sound-file layer's (soundfile/): its errors end a command with their codes.
using namespace soundfile;
static_assert(int{ExitFailed} == int{seFailed} && int{ExitUsage} == int{seUsage} &&
              int{ExitRejectedFile} == int{seRejected});

// An error that ends the command with Code and Message on standard error.
using TCliError = ESoundError;

// The file name that stands for standard input or output.
inline bool IsStdio(const std::string& File) { return File == "-"; }
// Puts /dev/null on standard input, output or error where the program was started without them,
// so that no file the program opens takes their place (and receives audio meant for a pipe).
// Call first.
void GuardStandardStreams();
// False when descriptor Fd (0, 1 or 2) was closed when the program started.
bool StandardStreamGiven(int Fd);
// Has what was printed on standard output written out; raises TCliError(ExitFailed) when some
// of it could not be (a full disk, an I/O error). The last step of a command that prints there.
void FlushOutput();

// A stream File names ("/dev/stdin", a FIFO), held open while a reader opens Name(): it waits, as
// cat does, until a writer has come and written a header's worth of bytes, or has gone again, so
// that a FIFO opened before its writer is not taken for an empty one (which would also leave that
// writer waiting for ever) and the header is not waited for where a stop signal cannot end the
// wait. Anything else is left to the reader at once.
class TStreamWait {
 public:
  explicit TStreamWait(const std::string& File);
  ~TStreamWait();
  TStreamWait(const TStreamWait&) = delete;
  TStreamWait& operator=(const TStreamWait&) = delete;
  // What the reader opens: for a FIFO, the descriptor that waited (/dev/fd/N), which alone sees
  // the end of a writer that came and went before the reader opened it; File otherwise.
  const std::string& Name() const { return FName; }
  // A stop signal ended the wait (only once InstallStopSignals ran: before, it ends the program).
  bool Stopped() const { return FStopped; }

 private:
  std::string FName;
  intptr_t FFd = -1;
  bool FOwned = false;
  bool FStopped = false;
};

// ---- The commands ----------------------------------------------------------------------

struct TRecordOptions {
  std::string File;            // "-": standard output
  std::string Device = "-1";   // a number or a name (ChooseDevice)
  uint32_t Rate = 48000;
  uint16_t Bits = 16;
  bool Float = false;          // 32-bit float samples (Bits 32)
  uint16_t Channels = 2;
  double Seconds = 0;          // 0: until stopped
  double MaxFileTime = 0;      // 0: a file holds as much as a WAV file can
  uint64_t FileLimit = 0;      // bytes a file holds at most, for tests (0: no such limit)
  std::string Type;            // --type; empty: the file name's extension
  int Compression = -1;        // --compression; -1: the encoder's default
  int Quality = -1;            // --quality; -1: the encoder's default
  double Latency = 0;          // milliseconds of one lent block (0: the default block)
};
struct TPlayOptions {
  std::string File;            // "-": standard input
  std::string Device = "-1";
  std::vector<uint32_t> Volume;  // empty, {both} or {left, right}
  double Latency = 0;            // milliseconds of one lent block (0: the default blocks)
};
enum class TDirection { Both, Input, Output };

struct TDevicesOptions {
  bool Watch = false;  // then one line per change, until a stop signal
  bool Json = false;   // JSON: the lists as one object, each change as one
};

int Devices(const TDevicesOptions& Options = {});
int Caps(TDirection Direction, const std::string& Device);
int Record(const TRecordOptions& Options);
int Play(const TPlayOptions& Options);
int Info(const std::string& File);
int Repair(const std::string& File);
// repair of a FLAC file: the length and checksum a killed recorder left out of its header.
int RepairFlac(const std::string& File);

// ---- Shared helpers --------------------------------------------------------------------

// The device Text names among Component's: a number (-1: Mapper) or a name, which matches the
// device called exactly that, else the one whose name contains it, ignoring case (CaseFolded).
// Raises TCliError(ExitUnknownDevice), with the candidates, when no device or several match.
int32_t ChooseDevice(const TFWaveComponent& Component, const std::string& Text, const char* Kind);
// A device's name as the lists show it, one line each: control characters (a line break, a tab)
// as blanks. Names are chosen in this form too.
std::string ShownName(std::string Name);
// Opens Component; a refused format or a missing device becomes the matching TCliError.
void OpenDevice(TFWaveComponent& Component, const char* Kind);
// "1:02:03.4" or "02:03.4"
std::string TimeText(double Seconds);
// Milliseconds as "10", "10.7" or "0.02".
std::string MsText(double Ms);
// The peak of a block of PCM (or, with Float, 32-bit float) samples against full scale, in dB (-inf for silence).
double PeakDb(const uint8_t* Data, size_t Size, uint16_t Bits, bool Float = false);
// A bar of Width characters for a level from -60 dB to 0 dB.
std::string LevelBar(double Db, int Width);

}  // namespace tonvale::cli
