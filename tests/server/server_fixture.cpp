// SPDX-License-Identifier: MIT
#include "server_fixture.h"

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <cstdio>
#include <thread>

#include "pump.h"
#include "wave_contract.h"

namespace tonvale::server {

// Gives each test a sound server, a driver made for it, waveform devices with their buffers, and
// verdicts on what was recorded. The devices opened here share one event, which WaitUntil sleeps
// on, so SetUp has to create it before a device is opened. Headers and their bytes live in a list
// that is emptied in TearDown after the devices close. To check playback, two recorders start
// first, the audio is played, and then the recorders are stopped and their files searched for the
// first bytes played and compared from there.
std::string Mismatch(const std::vector<uint8_t>& Got, size_t At, const std::vector<uint8_t>& Want) {
  for (size_t i = 0; i < Want.size(); ++i) {
    // The end is tested before the byte is read. With 10 bytes in Got, At 4 and 8 wanted, i = 6
    // reaches the end and the answer is "6 of 8 bytes". Extra bytes after Want are ignored.
    if (At + i >= Got.size()) return "the data ends after " + std::to_string(i) + " of " + std::to_string(Want.size()) + " bytes";
    if (Got[At + i] != Want[i]) return "the first mismatch is at byte " + std::to_string(i);
  }
  return {};
}

void ServerTest::SetUp() {
  if (!FServer.Unusable().empty()) {
    // A server whose packages are missing skips the test, while one that failed for another reason
    // fails it. Both macros return from SetUp at once, so the event and the driver are then not
    // created.
    if (FServer.Missing()) GTEST_SKIP() << FServer.Unusable();
    FAIL() << FServer.Unusable();
  }
  FEvent = CreateEventW(nullptr, false, false, nullptr);
  ASSERT_NE(FEvent, 0);
  Use(FServer);
  // The graph takes a stream's rate only when idle.
  ASSERT_TRUE(FServer.WaitIdle()) << "the server's nodes stay busy";
}

void ServerTest::TearDown() {
  ResetAndCloseAll(FOuts, FIns);
  FOuts.clear();
  FIns.clear();
  FBuffers.clear();
  SetActiveWaveDriver(nullptr);
  if (FEvent != 0) CloseHandle(FEvent);
  FPrivate.reset();
}

void ServerTest::UsePrivateServer() {
  FPrivate.emplace(TSoundServer::StartPrivate());
  if (!FPrivate->Unusable().empty()) {
    if (FPrivate->Missing()) GTEST_SKIP() << FPrivate->Unusable();
    FAIL() << FPrivate->Unusable();
  }
  Use(*FPrivate);
}

void ServerTest::Use(TSoundServer& Server) {
  FCurrent = &Server;
  // The environment and ALSA configuration must be in place before the driver is created.
  // FDriverName is read here, so a test that changes it later has to call Use again.
  Server.Activate();
  // A new driver reads the device list of this configuration afresh.
  SetActiveWaveDriver(CreateWaveDriver(FDriverName));
}

namespace {

// The device of a family whose capability record carries Name, or -2.
template <typename TCaps>
int32_t DeviceNamed(uint32_t (*Count)(), MMRESULT (*Caps)(int32_t, TCaps*, uint32_t), const std::u16string& Name) {
  const uint32_t n = Count();
  for (uint32_t i = 0; i < n; ++i) {
    TCaps caps{};
    // A device whose capabilities can't be read is passed over, and of several with the same name
    // the first wins.
    if (Caps(static_cast<int32_t>(i), &caps, sizeof caps) == MMSYSERR_NOERROR && caps.szPname == Name)
      return static_cast<int32_t>(i);
  }
  // Not -1, which is WAVE_MAPPER: opening that would quietly reach the default device instead of
  // failing the test.
  return -2;
}

}  // namespace

int32_t ServerTest::OutputNamed(const std::u16string& Name) {
  return DeviceNamed(waveOutGetNumDevs, waveOutGetDevCapsW, Name);
}

int32_t ServerTest::InputNamed(const std::u16string& Name) {
  return DeviceNamed(waveInGetNumDevs, waveInGetDevCapsW, Name);
}

HWAVEOUT ServerTest::OpenOut(int32_t Device, const WAVEFORMATEX& Format) {
  HWAVEOUT h = 0;
  MMRESULT r = waveOutOpen(&h, Device, &Format, static_cast<uintptr_t>(FEvent), 0, CALLBACK_EVENT);
  EXPECT_EQ(r, MMSYSERR_NOERROR) << "waveOutOpen: " << waveOutGetNativeError(h);
  // A failed open is recorded as a test failure but doesn't end the test, so callers check the
  // returned handle for 0. A handle kept here is closed in TearDown.
  if (h != 0) FOuts.push_back(h);
  return h;
}

HWAVEIN ServerTest::OpenIn(int32_t Device, const WAVEFORMATEX& Format) {
  HWAVEIN h = 0;
  MMRESULT r = waveInOpen(&h, Device, &Format, static_cast<uintptr_t>(FEvent), 0, CALLBACK_EVENT);
  EXPECT_EQ(r, MMSYSERR_NOERROR);
  if (h != 0) FIns.push_back(h);
  return h;
}

WAVEHDR* ServerTest::Header(HWAVEOUT Out, const uint8_t* Data, uint32_t Size) {
  // A list, because growing it never moves its elements: the header pointers handed out stay valid
  // until TearDown clears it.
  TBuffer& b = FBuffers.emplace_back();
  b.Data.assign(Size, 0xEE);
  if (Data != nullptr) std::copy(Data, Data + Size, b.Data.begin());
  b.Header.lpData = b.Data.data();
  b.Header.dwBufferLength = Size;
  b.Out = Out;
  EXPECT_EQ(waveOutPrepareHeader(Out, &b.Header, sizeof b.Header), MMSYSERR_NOERROR);
  return &b.Header;
}

WAVEHDR* ServerTest::InHeader(HWAVEIN In, uint32_t Size) {
  TBuffer& b = FBuffers.emplace_back();
  // Bytes the device never wrote keep 0xEE, which tells them apart from recorded silence.
  b.Data.assign(Size, 0xEE);
  b.Header.lpData = b.Data.data();
  b.Header.dwBufferLength = Size;
  b.In = In;
  EXPECT_EQ(waveInPrepareHeader(In, &b.Header, sizeof b.Header), MMSYSERR_NOERROR);
  return &b.Header;
}

bool ServerTest::TRecordLoop::Collect() {
  // Stops at the first buffer still in use, even if a later one were done, so Got keeps the order
  // of recording.
  while (!Queued.empty() && Done(Queued.front())) {
    WAVEHDR* h = Queued.front();
    Queued.pop_front();
    const auto* p = static_cast<const uint8_t*>(h->lpData);
    // Copied before the buffer goes back, since the device may then overwrite it.
    Got.insert(Got.end(), p, p + Recorded(h));
    // A buffer the device refuses leaves the queue for good, so the loop runs dry once the device
    // has stopped accepting them.
    if (waveInAddBuffer(In, h, sizeof(WAVEHDR)) == MMSYSERR_NOERROR) Queued.push_back(h);
  }
  return false;
}

bool ServerTest::StartRecordLoop(TRecordLoop& Loop, HWAVEIN In, int Count, uint32_t Size) {
  Loop.In = In;
  for (int i = 0; i < Count; ++i) {
    Loop.Queued.push_back(InHeader(In, Size));
    if (waveInAddBuffer(In, Loop.Queued.back(), sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return false;
  }
  return waveInStart(In) == MMSYSERR_NOERROR;
}

// Data must not be empty and Chunk must be above 0: the wait looks at the last header, and the
// loop advances by Chunk.
bool ServerTest::PlayAll(HWAVEOUT Out, const std::vector<uint8_t>& Data, uint32_t Chunk) {
  std::vector<WAVEHDR*> headers;
  for (size_t off = 0; off < Data.size(); off += Chunk) {
    // The last buffer takes the rest: 10000 bytes in chunks of 4096 give 4096, 4096 and 1808.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(Chunk, Data.size() - off));
    headers.push_back(Header(Out, Data.data() + off, n));
    if (waveOutWrite(Out, headers.back(), sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return false;
  }
  // Five seconds plus one for every 8000 bytes: 192000 bytes, a second of 16-bit stereo at 48000
  // Hz, may take 29 seconds.
  const auto seconds = std::chrono::seconds(5 + Data.size() / 8000);
  return WaitUntil([&] { return Done(headers.back()); }, std::chrono::duration_cast<std::chrono::milliseconds>(seconds));
}

bool ServerTest::WaitUntil(const std::function<bool()>& Cond, std::chrono::milliseconds Timeout) {
  return test::WaitOnEventUntil(FEvent, Cond, Timeout);
}

namespace {

// Waits until the recorder has written some of the node's silence: it runs.
TChild Running(TChild Recorder, const std::string& File) {
  EXPECT_TRUE(Recorder.Started()) << "pw-record did not start";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // CaptureBytes stays empty until samples follow the WAV header, so the first byte proves that
  // the recorder is connected and writing.
  while (CaptureBytes(File).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(CaptureBytes(File).empty()) << "the recording never started: " << Recorder.LogText();
  return Recorder;
}

}  // namespace

std::string ServerTest::PwCli(const std::vector<std::string>& Args) {
  std::vector<std::string> argv{"pw-cli"};
  argv.insert(argv.end(), Args.begin(), Args.end());
  TChild child(argv, FCurrent->PathOf("pw-cli.log"));
  EXPECT_EQ(child.Wait(10000), 0) << child.LogText();
  // The log is opened for appending, so text from an earlier call with the same log path comes
  // back as well.
  return child.LogText();
}

TChild ServerTest::RecordSink(uint32_t Rate, uint16_t Channels, const std::string& File, uint16_t Bits) {
  // The caller must keep the returned object: destroying a TChild kills its process and so ends
  // the recording.
  return Running(FCurrent->RecordSink(Rate, Channels, File, Bits), File);
}

TChild ServerTest::RecordSource(uint32_t Rate, uint16_t Channels, const std::string& File, uint16_t Bits) {
  return Running(FCurrent->RecordSource(Rate, Channels, File, Bits), File);
}

ServerTest::TSinkCapture ServerTest::RecordSinkTwice(uint32_t Rate, uint16_t Channels, const std::string& Name,
                                                     uint16_t Bits) {
  TSinkCapture c;
  for (int i = 0; i < 2; ++i) {
    c.File[i] = FCurrent->PathOf(Name + "-" + std::to_string(i) + ".wav");
    // Returns only once this recorder runs or its wait has expired, so what is played afterwards
    // can be expected in both files.
    c.Recorder[i] = RecordSink(Rate, Channels, c.File[i], Bits);
  }
  return c;
}

std::string ServerTest::StopAndCompare(TSinkCapture& Capture, const std::vector<uint8_t>& Played, int64_t At[2]) {
  std::string verdict;
  bool exact = false;
  // A recorder gets the sink's last cycle a cycle later: wait (a while at most) until each holds
  // as much as was played after where the played audio begins, then stop them.
  const std::vector<uint8_t> head(Played.begin(), Played.begin() + std::min<size_t>(256, Played.size()));
  // One deadline for both recorders together, not three seconds for each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int i = 0; i < 2; ++i) {
    for (;;) {
      const auto got = CaptureBytes(Capture.File[i]);
      const int64_t from = FindBytes(got, head);
      // With the audio starting at byte 1000 and 192000 bytes played, the file must hold 193000
      // before the wait ends.
      if ((from >= 0 && got.size() >= static_cast<size_t>(from) + Played.size()) ||
          std::chrono::steady_clock::now() >= deadline)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  for (int i = 0; i < 2; ++i) {
    // SIGINT asks the recorder to finish by itself. Stop gives -1 when it had to be killed after
    // five seconds.
    if (Capture.Recorder[i].Stop(SIGINT) == -1) verdict += "recorder " + std::to_string(i) + " did not end; ";
    const auto got = CaptureBytes(Capture.File[i]);
    // Searched again in the final file, because the wait may have expired before the start had
    // arrived.
    At[i] = FindBytes(got, std::vector<uint8_t>(Played.begin(), Played.begin() + std::min<size_t>(256, Played.size())));
    const std::string m = At[i] < 0 ? "its start never arrived (" + std::to_string(got.size()) + " bytes recorded)"
                                    : Mismatch(got, static_cast<size_t>(At[i]), Played);
    exact = exact || m.empty();
    verdict += "recorder " + std::to_string(i) + ": " + (m.empty() ? "exact" : m) + "; ";
  }
  // One exact recording proves the sink got everything, so complaints about the other recorder are
  // then dropped.
  return exact ? std::string() : verdict;
}

namespace {

// Marks in Held which bytes of Played appear in Got in order (Got may skip parts of Played, and
// may hold other bytes, like silence, between them).
// Played is a pattern: 8 bytes at a frame's start tell where in it they are.
uint64_t Key(const uint8_t* P) {
  uint64_t k;
  // Copied because a frame start need not be aligned for a 64-bit read.
  std::memcpy(&k, P, sizeof k);
  return k;
}

void MarkHeld(const std::vector<uint8_t>& Got, const std::vector<uint8_t>& Played, uint16_t Frame,
              std::vector<bool>& Held) {
  std::unordered_map<uint64_t, size_t> where;
  // emplace keeps the first position of a repeated key. Frames with fewer than 8 bytes after their
  // start get none: 16 bytes in 4-byte frames are keyed at 0, 4 and 8.
  for (size_t p = 0; p + 8 <= Played.size(); p += Frame) where.emplace(Key(&Played[p]), p);
  size_t p = 0;
  size_t r = 0;
  while (r < Got.size() && p < Played.size()) {
    if (Got[r] == Played[p]) {
      // Marks are only ever set, so calls for several recordings add up in the same Held.
      Held[p++] = true;
      ++r;
      continue;
    }
    // Resynchronise on the next frame of the recording that is part of what was played, later on.
    r = (r / Frame + 1) * Frame;
    // r has moved to the next frame start, for example from 10 to 12 with 4-byte frames.
    for (; r + 8 <= Got.size(); r += Frame) {
      auto it = where.find(Key(&Got[r]));
      // Only positions from p onwards count, which keeps the order. Going from p = 40 to 48 leaves
      // bytes 40 to 47 unmarked as a gap.
      if (it != where.end() && it->second >= p) {
        p = it->second;
        break;
      }
    }
    // True when the search ran out of recording without finding a frame to go on from.
    if (r + 8 > Got.size()) break;
  }
}

}  // namespace

std::string ServerTest::StopAndCheckCoverage(TSinkCapture& Capture, const std::vector<uint8_t>& Played,
                                             uint16_t FrameBytes) {
  int64_t at[2];
  // This call also stops the recorders, so the files read below are complete.
  if (StopAndCompare(Capture, Played, at).empty()) return {};
  std::vector<bool> held(Played.size(), false);
  for (int i = 0; i < 2; ++i) MarkHeld(CaptureBytes(Capture.File[i]), Played, FrameBytes, held);
  const auto missing = std::find(held.begin(), held.end(), false);
  if (missing == held.end()) {
    std::printf("each sink recorder missed part of what was played; together they hold all of it\n");
    return {};
  }
  return "byte " + std::to_string(missing - held.begin()) + " of " + std::to_string(Played.size()) +
         " reached neither recorder of the sink";
}

std::string ServerTest::FedAudioVerdict(const std::vector<uint8_t>& Got, const std::vector<uint8_t>& Fed,
                                        const std::string& WitnessFile) {
  const std::vector<uint8_t> head(Fed.begin(), Fed.begin() + std::min<size_t>(256, Fed.size()));
  const int64_t at = FindBytes(Got, head);
  // Without the start there is no position to compare from, so the witness isn't consulted.
  if (at < 0) return "the fed audio never arrived (" + std::to_string(Got.size()) + " bytes recorded)";
  const std::string mismatch = Mismatch(Got, static_cast<size_t>(at), Fed);
  if (mismatch.empty()) return {};
  const auto heard = CaptureBytes(WitnessFile);
  const int64_t from = FindBytes(heard, head);
  if (from < 0) return mismatch + "; the other recorder never heard the feed";
  // Only what the witness holds can be compared: if it heard the start at byte 500 of 100000, that
  // is at most 99500 bytes.
  const size_t n = std::min(Fed.size(), heard.size() - static_cast<size_t>(from));
  const std::vector<uint8_t> same(heard.begin() + from, heard.begin() + from + static_cast<long>(n));
  const std::string differs = Mismatch(Got, static_cast<size_t>(at), same);
  if (!differs.empty()) return mismatch + ", and against what the other recorder heard " + differs;
  std::printf("the server lost part of the feed (%s); the recording holds what it passed on\n", mismatch.c_str());
  return {};
}

}  // namespace tonvale::server
