// SPDX-License-Identifier: MIT
#include <atomic>
#include <filesystem>
#include <system_error>

#include "filestream_common.h"
#include "tonvale/platform/filestream.h"

namespace tonvale {

std::string FullPath(const std::string& FileName) {
  try {
    return std::filesystem::absolute(FileName).lexically_normal().string();
  } catch (...) {  // no current directory, or no memory for the path: show what we were given
    return FileName;
  }
}

std::string Reason(int Error) { return std::generic_category().message(Error); }

std::string CutName(const std::string& Name, size_t Limit) {
  if (Name.size() <= Limit) return Name;
  size_t n = Limit;
  while (n > 0 && (static_cast<unsigned char>(Name[n]) & 0xC0) == 0x80) --n;
  return Name.substr(0, n);
}

std::string SuffixOf(uint64_t Seed, const std::string& Alphabet) {
  static std::atomic<uint64_t> counter{0};
  uint64_t bits = Seed ^ counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull;
  std::string out(6, 'x');
  for (char& c : out) {
    c = Alphabet[bits % Alphabet.size()];
    bits /= Alphabet.size();
  }
  return out;
}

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

void TFileStream::ReadBuffer(void* Buffer, size_t Count) {
  if (Read(Buffer, Count) != Count) throw EReadStreamError();  // the end of the file before Count bytes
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

}  // namespace tonvale
