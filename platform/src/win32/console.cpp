// SPDX-License-Identifier: MIT
#include "tonvale/platform/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "win32/win32_text.h"

namespace tonvale::console {
namespace {

std::atomic<bool> StopSignalled{false};
std::atomic<void (*)()> StopHook{nullptr};

::HANDLE AsHandle(TStream Stream) { return reinterpret_cast<::HANDLE>(Stream); }

const DWORD StandardIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

// Runs on a thread of the system's. Closing the console ends the process as soon as the handler
// returns, so for that one it waits (within the few seconds the system gives) for the program
// to end on its own.
BOOL WINAPI OnControl(DWORD Event) {
  if (Event != CTRL_C_EVENT && Event != CTRL_BREAK_EVENT && Event != CTRL_CLOSE_EVENT) return FALSE;
  if (StopSignalled.exchange(true)) return FALSE;  // a second request: the system's default, the end
  if (auto* hook = StopHook.load()) hook();
  if (Event == CTRL_CLOSE_EVENT) ::Sleep(4000);
  return TRUE;
}

// PeekNamedPipe's answer: the bytes a pipe holds, or -1 (with the error) when it gives none.
int64_t Peek(TStream Stream, DWORD& Error) {
  DWORD available = 0;
  if (PeekNamedPipe(AsHandle(Stream), nullptr, 0, nullptr, &available, nullptr)) return available;
  Error = ::GetLastError();
  return -1;
}

}  // namespace

std::vector<std::string> Arguments(int Argc, char** Argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(Argv, Argv + Argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(win32::Utf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

TStream Standard(int Which) {
  return reinterpret_cast<TStream>(GetStdHandle(StandardIds[Which < 0 || Which > 2 ? 0 : Which]));
}

bool GuardStandardStream(int Which) {
  const ::HANDLE handle = AsHandle(Standard(Which));
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) return true;
  const ::HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (null != INVALID_HANDLE_VALUE) SetStdHandle(StandardIds[Which], null);
  return false;
}

void PrepareStandardStreams() {
  // The C runtime's text mode would turn a byte 10 into 13 10 and end reading at a byte 26.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
}

void InstallStopHandler(void (*OnStop)()) {
  StopHook.store(OnStop);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

bool StopRequested() { return StopSignalled.load(); }

bool WaitReady(TStream Stream, bool Write) {
  // A pipe's write waits in the system; only a read can be waited for here.
  if (Write || !IsPipe(Stream)) return !StopSignalled.load();
  while (!StopSignalled.load()) {
    // Data, the writer gone, or a pipe that cannot be peeked at (Wine's over a POSIX pipe):
    // the read tells.
    DWORD error = 0;
    if (Peek(Stream, error) != 0) return true;
    ::Sleep(2);
  }
  return false;
}

bool IsTerminal(TStream Stream) {
  DWORD mode = 0;
  return GetFileType(AsHandle(Stream)) == FILE_TYPE_CHAR && GetConsoleMode(AsHandle(Stream), &mode);
}

bool IsPipe(TStream Stream) { return GetFileType(AsHandle(Stream)) == FILE_TYPE_PIPE; }

bool IsRegularFile(TStream Stream) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(AsHandle(Stream)) == FILE_TYPE_DISK && GetFileInformationByHandle(AsHandle(Stream), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

int64_t FileLength(TStream Stream) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(AsHandle(Stream), &size) ? size.QuadPart : -1;
}

int64_t Queued(TStream Stream) {
  if (!IsPipe(Stream)) return -1;
  DWORD error = 0;
  const int64_t queued = Peek(Stream, error);
  if (queued >= 0) return queued;
  return error == ERROR_BROKEN_PIPE ? 0 : -1;  // a pipe whose writer went holds nothing more
}

bool WriterGone(TStream Stream) {
  DWORD error = 0;
  return Peek(Stream, error) < 0 && error == ERROR_BROKEN_PIPE;
}

int64_t Write(TStream Stream, const void* Data, size_t Count, int& Error) {
  DWORD written = 0;
  const DWORD count = Count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(Count);
  if (WriteFile(AsHandle(Stream), Data, count, &written, nullptr)) {
    Error = 0;
    return written;
  }
  const DWORD error = ::GetLastError();
  Error = error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ? EPIPE : win32::ErrnoOf(error);
  return -1;
}

int MakeNonBlocking(TStream) { return -1; }

void RestoreBlocking(TStream, int) {}

TStream OpenFifo(const std::string&) { return -1; }

std::string NameOf(TStream) { return {}; }

void Close(TStream Stream) { ::CloseHandle(AsHandle(Stream)); }

void Sleep(uint32_t Milliseconds) { ::Sleep(Milliseconds); }

void RaiseThisThread() { (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL); }

}  // namespace tonvale::console
