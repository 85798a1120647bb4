// SPDX-License-Identifier: MIT
#pragma once
// The hand-built files of the LoadWave table, with what LoadWave makes of each; the streaming
// reader's table runs over them too.
#include <vector>

#include "wav_test_util.h"

namespace wavtest {

// Pairs small WAV images with the outcome LoadWave must give, so that parameterized suites can run
// over one table. LoadCases chains the byte builder for an image and files it through a lambda: Ok
// stores the format and data to compare, while Bad and Short store just the kind of error. A suite
// then writes the image to a file and opens it. The LoadWave suite tells the two errors apart; the
// streaming reader's suite takes both as a refusal.
enum class Outcome { Loads, Unrecognized, ReadError };

// Name becomes the GoogleTest parameter name, so it must be unique in the table and made of
// letters, digits and underscores. The members after Expect have defaults, which lets error rows
// give three values.
struct LoadCase {
  const char* Name;
  Bytes File;
  Outcome Expect;
  // For Loads: the values handed back.
  uint32_t Rate = 0;
  uint16_t Bits = 0;
  uint16_t Channels = 0;
  Bytes Data = {};
};
// GoogleTest finds this by argument-dependent lookup and shows the case name instead of dumping
// the struct's bytes.
inline void PrintTo(const LoadCase& C, std::ostream* Out) { *Out << C.Name; }

inline const Bytes D4 = {0x11, 0x22, 0x33, 0x44};
// The odd length is the point: it brings the pad byte rules into play, where D4 never needs a pad.
inline const Bytes D3 = {0xA1, 0xB2, 0xC3};

// The 60-byte file: an odd chunk padded to even, then "data".
inline Bytes SixtyByteOddChunk() {
  // 12 bytes of RIFF header and form type, 24 of fmt, 8 + 3 + 1 for the odd chunk with its pad, 8
  // + 4 for data: 60. The chunk's size field says 3, leaving the pad out.
  return B().Id("WAVE").Fmt(1, 8000, 8).Id("odd!").U32(3).Raw({1, 2, 3}).Raw({0}).Chunk("data", D4).Riff();
}

inline std::vector<LoadCase> LoadCases() {
  std::vector<LoadCase> C;
  auto Ok = [&](const char* Name, Bytes File, uint32_t Rate, uint16_t Bits, uint16_t Channels, Bytes Data) {
    C.push_back({Name, std::move(File), Outcome::Loads, Rate, Bits, Channels, std::move(Data)});
  };
  auto Bad = [&](const char* Name, Bytes File) { C.push_back({Name, std::move(File), Outcome::Unrecognized}); };
  auto Short = [&](const char* Name, Bytes File) { C.push_back({Name, std::move(File), Outcome::ReadError}); };

  // Accepted.
  Ok("Minimal44ByteFileWithNoData", B().Id("WAVE").Fmt(2, 8000, 16).Chunk("data", {}).Riff(), 8000, 16, 2, {});
  Ok("OddDataWithoutPadByte", B().Id("WAVE").Fmt(1, 11025, 8).Chunk("data", D3).Riff(), 11025, 8, 1, D3);
  Ok("FewerThan8TrailingBytesIgnored",
     B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", D3).Raw({0, 'L', 'I', 'S', 'T', 0, 0}).Riff(), 8000, 8, 1, D3);
  Ok("FmtOf18BytesExtensionSkipped",
     B().Id("WAVE").Id("fmt ").U32(18).U16(1).U16(2).U32(22050).U32(88200).U16(4).U16(16).U16(0xBEEF)
         .Chunk("data", D4).Riff(),
     22050, 16, 2, D4);
  Ok("DataBeforeFmt", B().Id("WAVE").Chunk("data", D4).Fmt(1, 48000, 16).Riff(), 48000, 16, 1, D4);
  Ok("FirstOfTwoDataChunks", B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", D4).Chunk("data", D3).Riff(), 8000, 8, 1,
     D4);
  Ok("FirstOfTwoFmtChunksSecondNotExamined",
     B().Id("WAVE").Fmt(2, 44100, 16).Fmt(1, 8000, 8, /*Tag=*/3).Chunk("data", D4).Riff(), 44100, 16, 2, D4);
  Ok("UnknownChunksSkippedBySize",
     B().Id("WAVE").Chunk("LIST", {'I', 'N', 'F', 'O'}).Fmt(1, 8000, 16).Chunk("fact", {1, 0, 0, 0}).Chunk("data", D4)
         .Riff(),
     8000, 16, 1, D4);
  Ok("LastChunkRunsPastEnd",
     B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", D4).Id("junk").U32(0xFFFFFFFF).Raw({9, 9}).Riff(), 8000, 8, 1, D4);
  Ok("ZeroFormatValuesAccepted", B().Id("WAVE").Fmt(0, 0, 0).Chunk("data", D3).Riff(), 0, 0, 0, D3);
  Ok("DataNotWholeBlocksAccepted", B().Id("WAVE").Fmt(2, 8000, 16).Chunk("data", D3).Riff(), 8000, 16, 2, D3);
  Ok("AvgBytesAndBlockAlignNotExamined",
     B().Id("WAVE").Id("fmt ").U32(16).U16(1).U16(2).U32(8000).U32(7).U16(99).U16(16).Chunk("data", D4).Riff(), 8000,
     16, 2, D4);
  // Odd-sized chunks: a 0 pad byte after them is skipped, a chunk put where the pad belongs is
  // read there.
  Ok("SixtyByteFileWithPaddedOddChunk", SixtyByteOddChunk(), 8000, 8, 1, D4);
  Ok("PaddedOddListBeforeData",
     B().Id("WAVE").Fmt(2, 44100, 16).Chunk("LIST", {'a', 'b', 'c'}).Raw({0}).Chunk("data", D4).Riff(), 44100, 16,
     2, D4);
  Ok("PaddedOddFmtOf17Bytes",
     B().Id("WAVE").Id("fmt ").U32(17).U16(1).U16(1).U32(16000).U32(32000).U16(2).U16(16).Raw({0x77, 0})
         .Chunk("data", D4).Riff(),
     16000, 16, 1, D4);
  Ok("OddChunkWithoutPadByte", B().Id("WAVE").Fmt(1, 8000, 8).Chunk("odd!", D3).Chunk("data", D4).Riff(), 8000, 8, 1,
     D4);
  Ok("OddFmtOf17BytesWithoutPadByte",
     B().Id("WAVE").Id("fmt ").U32(17).U16(1).U16(1).U32(16000).U32(32000).U16(2).U16(16).Raw({0x77})
         .Chunk("data", D4).Riff(),
     16000, 16, 1, D4);
  Ok("PaddedOddDataBeforeFmt", B().Id("WAVE").Chunk("data", D3).Raw({0}).Fmt(1, 22050, 8).Riff(), 22050, 8, 1, D3);
  Ok("PadByteEndsTheFile", B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", D3).Raw({0}).Riff(), 8000, 8, 1, D3);
  // Many chunks before the "fmt " and "data" chunks: walked to the end, however many.
  Ok("SeventyThousandEmptyChunksBeforeFmtAndData",
     B().Id("WAVE").Raw(Bytes(8 * 70000, 0)).Fmt(1, 8000, 8).Chunk("data", D4).Chunk("LIST", D3).Riff(), 8000, 8, 1,
     D4);
  Ok("DataChunkExactlyFillsTheRest", B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", Noise(1000, 1)).Riff(), 8000, 8, 1,
     Noise(1000, 1));

  // "Unrecognized PCM wav file".
  Bad("OneByteMoreThanRiffSize", [] {
    Bytes F = B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", D4).Riff();
    F.push_back(0);
    return F;
  }());
  Bad("RiffSizeBeyondFileEnd", [] {
    Bytes F = B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", D4).Riff();
    F.pop_back();
    return F;
  }());
  Bad("EightByteRiffOfSize4", B().Id("RIFF").U32(4).Get());
  Bad("TwelveByteRiffWaveWithNoChunk", B().Id("WAVE").Riff());
  Bad("FirstIdNotRiff", B().Id("RIFX").U32(36).Id("WAVE").Fmt(1, 8000, 8).Chunk("data", {}).Get());
  Bad("FirstIdLowerCase", B().Id("riff").U32(36).Id("WAVE").Fmt(1, 8000, 8).Chunk("data", {}).Get());
  Bad("FormTypeNotWave", B().Id("AVI ").Fmt(1, 8000, 8).Chunk("data", {}).Riff());
  Bad("FmtSizeBelow16", B().Id("WAVE").Id("fmt ").U32(14).U16(1).U16(1).U32(8000).U32(8000).U16(1)
                            .Chunk("data", D4).Riff());
  Bad("FormatTagFloat", B().Id("WAVE").Fmt(1, 8000, 32, 3).Chunk("data", D4).Riff());
  Bad("FormatTagExtensible", B().Id("WAVE").Fmt(2, 48000, 16, 65534).Chunk("data", D4).Riff());
  Bad("FormatTagZero", B().Id("WAVE").Fmt(2, 48000, 16, 0).Chunk("data", D4).Riff());
  Bad("NoFmtChunk", B().Id("WAVE").Chunk("data", D4).Riff());
  Bad("NoDataChunk", B().Id("WAVE").Fmt(1, 8000, 8).Riff());
  Bad("ChunkIdsAreCaseSensitive", B().Id("WAVE").Fmt(1, 8000, 8).Chunk("DATA", D4).Riff());
  Bad("FmtIdNeedsItsSpace", [] {
    Bytes F = B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", D4).Riff();
    F[15] = 0;  // "fmt\0"
    return F;
  }());
  // The pad byte belongs to the RIFF chunk: a RIFF size that leaves it out still fails.
  Bad("PadByteBeyondRiffSize", [] {
    Bytes F = B().Id("WAVE").Fmt(1, 8000, 8).Chunk("data", D3).Riff();
    F.push_back(0);
    return F;
  }());
  // A skipped pad byte does not hide the next header's check: "fmt " after it still needs 16 bytes.
  Bad("FmtBelow16AfterPaddedOddChunk",
      B().Id("WAVE").Chunk("odd!", D3).Raw({0}).Id("fmt ").U32(14).U16(1).U16(1).U32(8000).U32(8000).U16(1)
          .Chunk("data", D4).Riff());
  Bad("DataHiddenInsideSkippedChunk",
      B().Id("WAVE").Fmt(1, 8000, 8).Id("wrap").U32(12).Chunk("data", D4).Riff());
  // Check order: the RIFF size is checked before the form type is read, the fmt size before its
  // block is read.
  Bad("RiffSizeCheckedBeforeFormTypeRead", B().Id("RIFF").U32(100).Raw({'W', 'A'}).Get());
  Bad("FmtSizeCheckedBeforeBlockRead", B().Id("WAVE").Id("fmt ").U32(8).U32(0).U32(0).Riff());

  // "Stream read error".
  Short("EmptyFile", {});
  Short("SevenBytes", B().Id("RIFF").Raw({0, 0, 0}).Get());
  Short("EightByteRiffOfSize0", B().Id("RIFF").U32(0).Get());
  Short("FormTypeCutOff", B().Id("RIFF").U32(2).Raw({'W', 'A'}).Get());
  Short("FmtCutOffAfterHeader", B().Id("WAVE").Id("fmt ").U32(16).U16(1).U16(1).U32(8000).Riff());
  Short("DataLargerThanRestOfFile", B().Id("WAVE").Fmt(1, 8000, 8).Id("data").U32(5).Raw(D4).Riff());
  Short("HostileDataSize4GiB", B().Id("WAVE").Fmt(1, 8000, 8).Id("data").U32(0xFFFFFFFF).Raw(Noise(16, 2)).Riff());
  Short("DataTooLargeBeforeFmtWins", B().Id("WAVE").Id("data").U32(0x7FFFFFFF).Raw(D4).Riff());
  return C;
}

}  // namespace wavtest
