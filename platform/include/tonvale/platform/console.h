// SPDX-License-Identifier: MIT
#pragma once
/// \file
/// What a command-line program asks of the system about its standard streams and its stop: the
/// stop request (SIGINT and SIGTERM on POSIX; Ctrl-C, Ctrl-Break and closing the console on
/// Windows), waits on a pipe that such a request ends, and what a stream is (terminal, pipe,
/// file). A stream is a descriptor on POSIX and a HANDLE on Windows, as TFileStream::Handle().
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tonvale/platform/export.h"

namespace tonvale::console {

/// A descriptor (POSIX) or a HANDLE (Windows).
using TStream = intptr_t;

/// The program's arguments in UTF-8, Argv[0] first: Argv itself on POSIX; on Windows the
/// command line's own UTF-16 (Argv holds it in the ANSI code page, which loses what it lacks).
TONVALE_API std::vector<std::string> Arguments(int Argc, char** Argv);

/// Standard input (0), output (1) or error (2).
TONVALE_API TStream Standard(int Which);
/// Opens the null device in place of a standard stream the program was started without; false
/// when it had to (the stream was not given).
TONVALE_API bool GuardStandardStream(int Which);
/// Readies the standard streams for bytes and text: binary standard input and output, and UTF-8
/// on a console (Windows; nothing to do on POSIX).
TONVALE_API void PrepareStandardStreams();

/// From now on a stop request sets the stop flag, ends every WaitReady and calls OnStop (in a
/// signal handler, or on the system's control thread: async-signal-safe work only); a second one
/// ends the program at once. A write to a closed pipe then fails (EPIPE) instead of ending the
/// program, and so does one past a file-size limit (EFBIG).
TONVALE_API void InstallStopHandler(void (*OnStop)());
/// True once a stop was requested.
TONVALE_API bool StopRequested();
/// Waits until Stream (a pipe) can be read, or written when Write is set; false when a stop
/// request came first or comes meanwhile. A stream that is no pipe is ready at once.
TONVALE_API bool WaitReady(TStream Stream, bool Write);

/// True for a terminal (a console on Windows).
TONVALE_API bool IsTerminal(TStream Stream);
/// True for a pipe (a FIFO or a socket on POSIX).
TONVALE_API bool IsPipe(TStream Stream);
/// True for a regular file.
TONVALE_API bool IsRegularFile(TStream Stream);
/// The length of the file under Stream now, or -1.
TONVALE_API int64_t FileLength(TStream Stream);
/// The bytes a pipe holds that a read takes without waiting, or -1 where the system does not say.
TONVALE_API int64_t Queued(TStream Stream);
/// True for a pipe whose writer has gone (or shut its side down).
TONVALE_API bool WriterGone(TStream Stream);
/// Writes up to Count bytes; the number written, or -1 with Error set (EINTR, EAGAIN for a full
/// pipe that does not block, EPIPE for one nobody reads, or another errno value).
TONVALE_API int64_t Write(TStream Stream, const void* Data, size_t Count, int& Error);

/// Makes a pipe's writes fail with EAGAIN instead of waiting; what RestoreBlocking needs, or -1
/// when nothing was changed (no pipe, or a system whose pipes cannot be made so).
TONVALE_API int MakeNonBlocking(TStream Stream);
/// Puts back what MakeNonBlocking changed (Saved -1: nothing).
TONVALE_API void RestoreBlocking(TStream Stream, int Saved);
/// Opens the FIFO called Name for reading without waiting for a writer and makes its reads wait
/// again; -1 when Name is no FIFO (or the system has none by name).
TONVALE_API TStream OpenFifo(const std::string& Name);
/// A name under which the stream can be opened again (POSIX: /dev/fd/N); empty where none is.
TONVALE_API std::string NameOf(TStream Stream);
/// Closes a stream OpenFifo gave.
TONVALE_API void Close(TStream Stream);
/// Sleeps Milliseconds.
TONVALE_API void Sleep(uint32_t Milliseconds);

/// Raises the calling thread to the priority the components' workers ask for, where the system
/// lets it (nice -10 on POSIX, above normal on Windows); otherwise leaves it as it was.
TONVALE_API void RaiseThisThread();

}  // namespace tonvale::console
