// SPDX-License-Identifier: MIT
// File streams on Windows file handles. See filestream.h for the contract: the share modes do
// what the POSIX streams' locks do, files are always binary with 64-bit offsets, names are UTF-8.
#include "tonvale/platform/filestream.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

#include "filestream_common.h"
#include "win32/win32_text.h"

namespace tonvale {
namespace {

HANDLE AsHandle(intptr_t Fd) { return reinterpret_cast<HANDLE>(Fd); }
intptr_t AsFd(HANDLE Handle) { return reinterpret_cast<intptr_t>(Handle); }
bool Valid(intptr_t Fd) { return AsHandle(Fd) != INVALID_HANDLE_VALUE && Fd != 0; }

// A created or read+write stream holds the file as an exclusive lock would: only streams that
// take no lock may read it meanwhile. A locked reader shares with readers only.
constexpr DWORD kExclusiveShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
constexpr DWORD kReaderShare = FILE_SHARE_READ;
constexpr DWORD kUnlockedShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

template <typename E>
[[noreturn]] void Raise(const char* What, const std::string& FileName, DWORD Error) {
  throw E(std::string(What) + " \"" + FullPath(FileName) + "\". " + win32::ErrorText(Error), win32::ErrnoOf(Error));
}

HANDLE OpenName(const std::string& FileName, DWORD Access, DWORD Share, DWORD Disposition) {
  return CreateFileW(win32::Wide(FileName).c_str(), Access, Share, nullptr, Disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// The standard handle a POSIX name of one stands for (/dev/stdin, /dev/stdout, /dev/stderr), duplicated.
HANDLE StandardHandleOfName(const std::string& FileName) {
  static const std::pair<const char*, DWORD> Names[] = {
      {"/dev/stdin", STD_INPUT_HANDLE}, {"/dev/stdout", STD_OUTPUT_HANDLE}, {"/dev/stderr", STD_ERROR_HANDLE}};
  for (const auto& [name, which] : Names) {
    if (FileName != name) continue;
    HANDLE copy = INVALID_HANDLE_VALUE;
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, GetStdHandle(which), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
      return INVALID_HANDLE_VALUE;
    return copy;
  }
  return INVALID_HANDLE_VALUE;
}

bool IsDirectory(HANDLE Handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(Handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Seekable(HANDLE Handle) { return GetFileType(Handle) == FILE_TYPE_DISK; }

OVERLAPPED At(int64_t Offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(static_cast<uint64_t>(Offset));
  o.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(Offset) >> 32);
  return o;
}

constexpr size_t kMaxTransfer = 1u << 30;

// One read at Offset (ignored where the handle cannot seek): the bytes read, 0 at the end, or -1
// with an errno value in Error.
int64_t ReadOnce(HANDLE Handle, bool Seek, int64_t Offset, void* Buffer, size_t Count, int& Error) {
  DWORD got = 0;
  OVERLAPPED where = At(Offset);
  if (ReadFile(Handle, Buffer, static_cast<DWORD>(std::min(Count, kMaxTransfer)), &got, Seek ? &where : nullptr))
    return got;
  const DWORD error = ::GetLastError();
  // The writer of a pipe went away, or a read began at the end: the end of the stream.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  Error = win32::ErrnoOf(error);
  return -1;
}

int64_t WriteOnce(HANDLE Handle, bool Seek, int64_t Offset, const void* Buffer, size_t Count, int& Error) {
  DWORD put = 0;
  OVERLAPPED where = At(Offset);
  if (WriteFile(Handle, Buffer, static_cast<DWORD>(std::min(Count, kMaxTransfer)), &put, Seek ? &where : nullptr))
    return put;
  Error = win32::ErrnoOf(::GetLastError());
  return -1;
}

// Six letters or digits for a temporary name (case does not tell names apart here).
std::string RandomSuffix() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return SuffixOf(static_cast<uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ull ^ GetCurrentProcessId(),
                  "abcdefghijklmnopqrstuvwxyz0123456789");
}

}  // namespace

void PrepareLargeBuffer(void*, size_t) noexcept {}

TFileStream::TFileStream(const std::string& FileName, TMode Mode) : FFileName(FileName) {
  const bool create = Mode == TMode::Create || Mode == TMode::CreateNew;
  const char* what = create ? "Cannot create file" : "Cannot open file";
  if (HANDLE standard = StandardHandleOfName(FileName); standard != INVALID_HANDLE_VALUE) {
    FFd = AsFd(standard);
    return;
  }
  const bool writes = create || Mode == TMode::OpenReadWrite;
  const DWORD access = writes ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const DWORD share = writes ? kExclusiveShare : Mode == TMode::OpenReadUnlocked ? kUnlockedShare : kReaderShare;
  const DWORD disposition = Mode == TMode::CreateNew ? CREATE_NEW : create ? OPEN_ALWAYS : OPEN_EXISTING;
  HANDLE handle = OpenName(FileName, access, share, disposition);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (create) Raise<EFCreateError>(what, FileName, error);
    Raise<EFOpenError>(what, FileName, error);
  }
  FFd = AsFd(handle);
  // Emptied only once it is ours: a file another stream holds was refused above, untouched.
  if (create && Seekable(handle) && !SetEndOfFile(handle)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    FFd = -1;
    Raise<EFCreateError>(what, FileName, error);
  }
}

TFileStream::~TFileStream() {
  if (Valid(FFd)) ::CloseHandle(AsHandle(FFd));
}

size_t TFileStream::Read(void* Buffer, size_t Count) {
  auto* bytes = static_cast<uint8_t*>(Buffer);
  const bool seek = CanSeek();
  return MoveAll<EReadStreamError>(Count, true, [&](size_t Done, size_t Left, int& Error) {
    const int64_t got = ReadOnce(AsHandle(FFd), seek, FPosition, bytes + Done, Left, Error);
    FPosition += std::max<int64_t>(got, 0);
    return got;
  });
}

void TFileStream::ReadAt(int64_t Offset, void* Buffer, size_t Count) {
  auto* bytes = static_cast<uint8_t*>(Buffer);
  MoveAll<EReadStreamError>(Count, false, [&](size_t Done, size_t Left, int& Error) {
    return ReadOnce(AsHandle(FFd), true, Offset + static_cast<int64_t>(Done), bytes + Done, Left, Error);
  });
}

void TFileStream::WriteBuffer(const void* Buffer, size_t Count) {
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  const bool seek = CanSeek();
  MoveAll<EWriteStreamError>(Count, false, [&](size_t Done, size_t Left, int& Error) {
    const int64_t put = WriteOnce(AsHandle(FFd), seek, FPosition, bytes + Done, Left, Error);
    FPosition += std::max<int64_t>(put, 0);
    return put;
  });
}

void TFileStream::WriteAt(int64_t Offset, const void* Buffer, size_t Count) {
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  MoveAll<EWriteStreamError>(Count, false, [&](size_t Done, size_t Left, int& Error) {
    return WriteOnce(AsHandle(FFd), true, Offset + static_cast<int64_t>(Done), bytes + Done, Left, Error);
  });
}

void TFileStream::SetSize(int64_t Size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = Size;
  if (!SetFileInformationByHandle(AsHandle(FFd), FileEndOfFileInfo, &end, sizeof end))
    throw EWriteStreamError(win32::ErrnoOf(::GetLastError()));
}

void TFileStream::Flush() {
  if (!CanSeek()) return;  // pipes and consoles have nothing to put on a disk
  if (!FlushFileBuffers(AsHandle(FFd))) throw EWriteStreamError(win32::ErrnoOf(::GetLastError()));
}

uint64_t TFileStream::Links() const {
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(AsHandle(FFd), FileStandardInfo, &info, sizeof info))
    throw EReadStreamError(win32::ErrnoOf(::GetLastError()));
  return info.DeletePending ? 0 : info.NumberOfLinks;
}

int64_t TFileStream::Seek(int64_t Offset) {
  if (!CanSeek() || FPosition + Offset < 0) throw ESeekStreamError();
  FPosition += Offset;
  return FPosition;
}

bool TFileStream::CanSeek() const { return Seekable(AsHandle(FFd)); }

bool TFileStream::IsRegularFile() const { return CanSeek() && !IsDirectory(AsHandle(FFd)); }

bool TFileStream::HeldForWriting() const {
  // A locked reader's share mode is refused while a writer holds the file.
  HANDLE probe = OpenName(FFileName, GENERIC_READ, kReaderShare, OPEN_EXISTING);
  if (probe == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
  ::CloseHandle(probe);
  return false;
}

int64_t TFileStream::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(FFd), &size)) throw EReadStreamError(win32::ErrnoOf(::GetLastError()));
  return size.QuadPart;
}

void TFileReplacement::Discard() noexcept {
  FStream.reset();
  if (!FTemporary.empty()) DeleteFileW(win32::Wide(FTemporary).c_str());
  FTemporary.clear();
  if (Valid(FLockFd)) ::CloseHandle(AsHandle(FLockFd));
  FLockFd = -1;
}

void TFileReplacement::Open() {
  FTarget = FFileName;
  const DWORD attributes = GetFileAttributesW(win32::Wide(FTarget).c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  const std::filesystem::path target(win32::Wide(FTarget));
  if ((exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) || target.filename().empty())
    Raise<EFCreateError>("Cannot create file", FFileName, ERROR_DIRECTORY);
  if (exists) {
    // Held as a created stream would hold it: a file one of our streams has open is refused.
    HANDLE lock = OpenName(FTarget, GENERIC_WRITE, kExclusiveShare, OPEN_EXISTING);
    if (lock == INVALID_HANDLE_VALUE) Raise<EFCreateError>("Cannot create file", FFileName, ::GetLastError());
    if (!Seekable(lock)) {  // a device or a pipe takes the bytes as they come
      ::CloseHandle(lock);
      FStream = std::make_unique<TFileStream>(FFileName, TFileStream::TMode::Create);
      return;
    }
    FLockFd = AsFd(lock);
  }
  const std::string folder = target.has_parent_path() ? win32::Utf8(target.parent_path().wstring()) : ".";
  const std::string prefix = folder + "/." + CutName(win32::Utf8(target.filename().wstring()), 100) + ".";
  std::unique_ptr<TFileStream> stream(new TFileStream(FFileName, -1));
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
    std::string name = prefix + RandomSuffix() + ".tmp";
    HANDLE handle = OpenName(name, GENERIC_READ | GENERIC_WRITE, kExclusiveShare, CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE) {
      error = ::GetLastError();
      continue;
    }
    stream->FFd = AsFd(handle);
    FTemporary = std::move(name);
    FStream = std::move(stream);
    return;
  }
  if (error == ERROR_ACCESS_DENIED && exists) {
    // No new file may go beside it, but the file itself may still be writable.
    ::CloseHandle(AsHandle(FLockFd));
    FLockFd = -1;
    FStream = std::make_unique<TFileStream>(FFileName, TFileStream::TMode::Create);
    return;
  }
  Raise<EFCreateError>("Cannot create file", FFileName, error);
}

void TFileReplacement::Commit() {
  if (!FStream) return;
  FStream->Flush();
  if (!FTemporary.empty()) {
    // Windows replaces a file only once every handle on both is closed.
    FStream.reset();
    if (Valid(FLockFd)) ::CloseHandle(AsHandle(FLockFd));
    FLockFd = -1;
    if (!MoveFileExW(win32::Wide(FTemporary).c_str(), win32::Wide(FTarget).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      Raise<EFCreateError>("Cannot create file", FFileName, ::GetLastError());
    FTemporary.clear();
  }
  FStream.reset();
  if (Valid(FLockFd)) ::CloseHandle(AsHandle(FLockFd));
  FLockFd = -1;
}

int RenameWithoutReplacing(const std::string& From, const std::string& To) {
  if (MoveFileExW(win32::Wide(From).c_str(), win32::Wide(To).c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  return win32::ErrnoOf(::GetLastError());
}

void SyncFolder(const std::string&) {}

}  // namespace tonvale
