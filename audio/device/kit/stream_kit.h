// SPDX-License-Identifier: MIT
#pragma once
// The stream kit: what every driver's streams share, so that a driver's stream files hold only
// what talks to its native API and moves bytes.
//
// What the kit does for a driver:
// - TKitStream (kit_stream.h), the base of its streams: the one guard of every call (refused
//   with MMSYSERR_NODRIVER once the device is gone or the stream closed), the "gone" state with
//   the end of the queued buffers, the requests a call leaves for after its lock (the signal,
//   and the driver's own), and XrunStats/NativeError from the stream's status.
// - TWaveQueue (tonvale/wave_driver.h, public for drivers written outside the library): the
//   lent buffers, oldest first, with the bytes taken of them and each one's end in the stream,
//   completed at once when full or once a position has passed them.
// - TByteRing (byte_ring.h): captured bytes waiting for a buffer; InputSlackBytes (slack.h): how
//   many it holds.
// - FillPosition (position.h): a byte position as the MMTIME asked for, or in bytes saying so.
// - TStreamStatus (stream_status.h): xrun counts with their frames, and the native error text.
//
// What a driver must do:
// - Derive its stream from TKitStream and wrap every call in Guarded; touch the queue, the ring
//   and the stream's counters only with FLock held (the driver's own threads too).
// - On a failure for good call EndStream (FLock held), set the native error in FStatus, and see
//   that the callback is signalled once the lock is released (RequestSignal, or Signal itself).
// - Push submitted buffers on the caller's thread (Submit): only Push allocates.
// - A native API that takes bytes: take them from the queue (TakeSpan, CopyOut, Advance) and
//   complete with CompleteUpTo(played) for output, CompleteHead once a buffer is full for input.
//   A native API that completes whole buffers itself: hand each pushed buffer to it, and when it
//   gives one back Advance by what it holds (input: the bytes recorded) and CompleteHead; the
//   position is then the bytes of completed buffers plus what the API reports of the current one.
//
// Threads: a driver's data thread (a server's real-time callback, an I/O thread) may call every
// TWaveQueue method but Push, every TByteRing method but Reserve, FillPosition, CountXrun and the
// guard's requests: none allocates, frees, blocks or makes a system call. It may take FLock,
// which the caller's thread holds only for a few queue steps at a time (no native call that
// waits may run under it). SetNative allocates and takes a lock of its own: call it from the
// data thread only when the stream is ending, never from a real-time callback. The callback's
// Signal is a system call: give it after FLock is released.
#include "kit/byte_ring.h"
#include "kit/kit_stream.h"
#include "kit/position.h"
#include "kit/slack.h"
#include "kit/stream_status.h"
