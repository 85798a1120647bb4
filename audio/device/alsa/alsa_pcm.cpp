// SPDX-License-Identifier: MIT
#include "alsa/alsa_pcm.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "alsa/alsa_device_list.h"
#include "alsa/alsa_format.h"

namespace tonvale::alsa {

namespace {

// libasound's own messages (configuration errors and the like), kept for the native error of
// the call that caused them instead of going to the program's standard error.
thread_local std::string tLibMessage;

// The text lands in the tLibMessage of the thread that ran the failing call. A later message
// replaces an earlier one, and anything past 511 characters is cut.
void KeepLibMessage(const char* /*File*/, int /*Line*/, const char* /*Function*/, int /*Error*/, const char* Format,
                    ...) {
  char text[512];
  va_list args;
  va_start(args, Format);
  std::vsnprintf(text, sizeof text, Format, args);
  va_end(args);
  tLibMessage = text;
}

}  // namespace

void KeepAlsaLibMessages() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(KeepLibMessage); });
}

std::string NativeErrorText(const char* Call, int Error) {
  std::string text = std::string(Call) + ": " + snd_strerror(Error) + " (errno " + std::to_string(-Error) + ")";
  // exchange empties the kept message as it is taken, so it is reported once and cannot turn up in
  // the text of a later, unrelated error.
  if (!tLibMessage.empty()) text += "; " + std::exchange(tLibMessage, {});
  return text;
}

std::string SubjectErrorText(const std::string& Subject, const char* Call, int Error) {
  std::string text = Subject + ": " + snd_strerror(Error) + " (" + Call + ", errno " + std::to_string(-Error) + ")";
  if (!tLibMessage.empty()) text += "; " + std::exchange(tLibMessage, {});
  return text;
}

MMRESULT OpenFailureResult(int Errno, TOpenStage Stage) {
  switch (Errno < 0 ? -Errno : Errno) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EBADFD:
    case EIO:
    case EPIPE:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ENETDOWN:
    case ENETUNREACH:
    case ESHUTDOWN:
    case ETIMEDOUT:
      return MMSYSERR_NODRIVER;
    case EBUSY:
    case EAGAIN:
      return MMSYSERR_ALLOCATED;
    case EINVAL:
      return Stage == TOpenStage::Format ? WAVERR_BADFORMAT : MMSYSERR_ERROR;
    case ENOMEM:
      return MMSYSERR_NOMEM;
    default:
      return MMSYSERR_ERROR;
  }
}

namespace {

// Empty when the key is absent or its value is not a string, such as a compound. libasound's
// pointer belongs to the node, so the text is returned as a copy that outlives it.
std::string ConfigString(snd_config_t* Node, const char* Key) {
  snd_config_t* child = nullptr;
  const char* value = nullptr;
  if (snd_config_search(Node, Key, &child) < 0 || snd_config_get_string(child, &value) < 0 || value == nullptr)
    return {};
  return value;
}

// Plugins that only convert for the PCM they are given ("slave.pcm").
bool OnlyConverts(const std::string& Type) {
  return Type == "plug" || Type == "rate" || Type == "route" || Type == "linear" || Type == "softvol" ||
         Type == "empty";
}

}  // namespace

// Follows converters to their slave. With a as type plug over slave b, and b as type hw, the first
// round sets type to plug and name to b; the second sets type to hw and empties name, which ends
// the loop.
std::string PcmTypeOf(const std::string& Name) {
  snd_config_t* top = nullptr;
  // The reference keeps the tree alive while it is searched, even if another thread refreshes the
  // global configuration; snd_config_unref below gives it back.
  if (snd_config_update_ref(&top) < 0 || top == nullptr) return {};
  std::string type, name = Name;
  // Expanding a definition may run its functions, but opens no PCM.
  for (int depth = 0; depth < 4 && !name.empty(); ++depth) {
    // Four rounds at most stop a definition that names itself as its slave; a longer chain of
    // converters yields the type of the fourth.
    snd_config_t* pcm = nullptr;
    if (snd_config_search_definition(top, "pcm", name.c_str(), &pcm) < 0) {
      // An undefined slave makes the answer empty rather than the converter's own type from the
      // round before.
      type.clear();
      break;
    }
    type = ConfigString(pcm, "type");
    // A slave given inline as a compound has no name to follow, so name becomes empty and the
    // converter's type is the answer.
    name = OnlyConverts(type) ? ConfigString(pcm, "slave.pcm") : std::string();
    snd_config_delete(pcm);
  }
  snd_config_unref(top);
  tLibMessage.clear();  // what expanding said belongs to no call of the user's
  return type;
}

// True when one of the user's own configuration files defines the PCM.
bool UserConfigDefines(const std::string& Pcm) {
  std::set<std::string> names;
  return ReadUserPcmNames(names) && names.count(Pcm) != 0;
}

// The period of a sound server's PCM for a wish of Frames: the smallest power of two no shorter
// than Frames and the server's cycle.
snd_pcm_uframes_t ServerPeriodFrames(uint32_t Rate, snd_pcm_uframes_t Frames) {
  const uint64_t cycle = (uint64_t{Rate} * kServerCycleFrames + kServerCycleRate - 1) / kServerCycleRate;
  snd_pcm_uframes_t s = 32;
  while (s < Frames || s < cycle) s *= 2;
  return s;
}

snd_pcm_uframes_t PreferredPeriodFrames(uint32_t Rate, bool SoundServer) {
  snd_pcm_uframes_t p = std::max<snd_pcm_uframes_t>(Rate / kPeriodsPerSecond, 32);
  return SoundServer ? ServerPeriodFrames(Rate, p) : p;
}

namespace {

class TAlsaPcmHandle final : public TAlsaPcm {
 public:
  TAlsaPcmHandle(snd_pcm_t* Pcm, TWaveDirection Direction, const WAVEFORMATEX& Format, bool SoundServer, bool CanPause,
                 snd_pcm_uframes_t Period, snd_pcm_uframes_t Buffer)
      : FPcm(Pcm),
        FDirection(Direction),
        FFormat(Format),
        FSoundServer(SoundServer),
        FRate(Format.nSamplesPerSec),
        FCanPause(CanPause),
        FPeriod(Period),
        FBuffer(Buffer) {}
  ~TAlsaPcmHandle() override { snd_pcm_close(FPcm); }

  snd_pcm_sframes_t Avail() override { return snd_pcm_avail(FPcm); }
  snd_pcm_sframes_t Write(const void* Data, snd_pcm_uframes_t Frames) override {
    return snd_pcm_writei(FPcm, Data, Frames);
  }
  snd_pcm_sframes_t Read(void* Data, snd_pcm_uframes_t Frames) override { return snd_pcm_readi(FPcm, Data, Frames); }
  int Delay(snd_pcm_sframes_t& Frames) override { return snd_pcm_delay(FPcm, &Frames); }
  snd_pcm_state_t State() override { return snd_pcm_state(FPcm); }
  int Prepare() override { return snd_pcm_prepare(FPcm); }
  int Start() override { return snd_pcm_start(FPcm); }
  int Drop() override { return snd_pcm_drop(FPcm); }
  int Pause(bool Enable) override { return snd_pcm_pause(FPcm, Enable ? 1 : 0); }
  int Resume() override { return snd_pcm_resume(FPcm); }
  bool CanPause() const override { return FCanPause; }
  uint64_t XrunLength() override {
    snd_pcm_status_t* status = nullptr;
    if (snd_pcm_status_malloc(&status) < 0) return 0;
    uint64_t frames = 0;
    if (snd_pcm_status(FPcm, status) >= 0 && snd_pcm_status_get_state(status) == SND_PCM_STATE_XRUN) {
      snd_htimestamp_t now, when;
      snd_pcm_status_get_htstamp(status, &now);
      snd_pcm_status_get_trigger_htstamp(status, &when);
      int64_t ns = (static_cast<int64_t>(now.tv_sec) - when.tv_sec) * 1000000000LL + (now.tv_nsec - when.tv_nsec);
      if (ns > 0 && when.tv_sec != 0) frames = static_cast<uint64_t>(ns) * FRate / 1000000000ULL;
    }
    snd_pcm_status_free(status);
    return frames;
  }
  void PollDescriptors(std::vector<pollfd>& Fds) override {
    int n = snd_pcm_poll_descriptors_count(FPcm);
    if (n <= 0) {
      Fds.clear();
      return;
    }
    Fds.resize(static_cast<size_t>(n));
    n = snd_pcm_poll_descriptors(FPcm, Fds.data(), static_cast<unsigned>(n));
    Fds.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  void PollDone(std::vector<pollfd>& Fds) override {
    if (Fds.empty()) return;
    unsigned short revents = 0;
    snd_pcm_poll_descriptors_revents(FPcm, Fds.data(), static_cast<unsigned>(Fds.size()), &revents);
  }
  snd_pcm_uframes_t PeriodFrames() const override { return FPeriod; }
  snd_pcm_uframes_t BufferFrames() const override { return FBuffer; }
  int SetPeriod(snd_pcm_uframes_t Frames) override;
  bool PeriodSettable() const override { return true; }

 private:
  // Sets the hardware parameters again with periods near Frames (0: as at open).
  int Configure(snd_pcm_uframes_t Frames);
  snd_pcm_t* FPcm;
  TWaveDirection FDirection;
  WAVEFORMATEX FFormat;
  bool FSoundServer;
  uint32_t FRate;
  bool FCanPause;
  snd_pcm_uframes_t FPeriod;
  snd_pcm_uframes_t FBuffer;
};

// Where setting the parameters failed: the call, and the stage of an open it counts as.
struct TParamStep {
  const char* Call = "";
  TOpenStage Stage = TOpenStage::Open;
};

int Step(TParamStep& Where, const char* Call, TOpenStage Stage, int Result) {
  if (Result < 0) Where = {Call, Stage};
  return Result;
}

// Interleaved access, the sample format, channels and the exact rate of Format.
int SetFormat(snd_pcm_t* Pcm, snd_pcm_hw_params_t* Hw, const WAVEFORMATEX& Format, TParamStep& Where) {
  constexpr TOpenStage kOpen = TOpenStage::Open, kFormat = TOpenStage::Format;
  int err;
  if ((err = Step(Where, "snd_pcm_hw_params_any", kOpen, snd_pcm_hw_params_any(Pcm, Hw))) < 0 ||
      (err = Step(Where, "snd_pcm_hw_params_set_access", kOpen,
                  snd_pcm_hw_params_set_access(Pcm, Hw, SND_PCM_ACCESS_RW_INTERLEAVED))) < 0 ||
      (err = Step(Where, "snd_pcm_hw_params_set_format", kFormat,
                  snd_pcm_hw_params_set_format(Pcm, Hw, PcmFormatFor(Format)))) < 0 ||
      (err = Step(Where, "snd_pcm_hw_params_set_channels", kFormat,
                  snd_pcm_hw_params_set_channels(Pcm, Hw, Format.nChannels))) < 0)
    return err;
  return Step(Where, "snd_pcm_hw_params_set_rate", kFormat,
              snd_pcm_hw_params_set_rate(Pcm, Hw, Format.nSamplesPerSec, 0));
}

// Output starts when the buffer is full or when the driver has nothing more to give; input only
// on Start. The I/O thread wakes a period at a time. Then the PCM is prepared.
int SetSoftware(snd_pcm_t* Pcm, TWaveDirection Direction, snd_pcm_uframes_t Period, snd_pcm_uframes_t Buffer,
                TParamStep& Where) {
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  int err = Step(Where, "snd_pcm_sw_params_current", TOpenStage::Open, snd_pcm_sw_params_current(Pcm, sw));
  if (err < 0) return err;
  snd_pcm_uframes_t boundary = 0;
  snd_pcm_sw_params_get_boundary(sw, &boundary);
  snd_pcm_sw_params_set_start_threshold(Pcm, sw, Direction == TWaveDirection::Output ? Buffer : boundary);
  snd_pcm_sw_params_set_avail_min(Pcm, sw, Period);
  if ((err = Step(Where, "snd_pcm_sw_params", TOpenStage::Open, snd_pcm_sw_params(Pcm, sw))) < 0) return err;
  return Step(Where, "snd_pcm_prepare", TOpenStage::Open, snd_pcm_prepare(Pcm));
}

// Picks 2 to 4 periods (four first) of the preferred size (PreferredPeriodFrames) or near it;
// falls back to what the device offers near that when it takes none of them.
int ChoosePeriods(snd_pcm_t* Pcm, snd_pcm_hw_params_t* Hw, uint32_t Rate, bool SoundServer) {
  const snd_pcm_uframes_t base = PreferredPeriodFrames(Rate, SoundServer);
  // Each size is tried with 4, 2 and then 3 periods before the next size: from a base of 6000 the
  // order is 6000, 3000, 12000, 1500, 24000. So the preferred size with two periods beats another
  // size with four.
  const snd_pcm_uframes_t sizes[] = {base, base / 2, base * 2, base / 4, base * 4};
  const unsigned counts[] = {kPeriodsPerBuffer, 2, 3};
  snd_pcm_hw_params_t* trial = nullptr;
  snd_pcm_hw_params_alloca(&trial);
  for (snd_pcm_uframes_t size : sizes) {
    for (unsigned count : counts) {
      // The setters narrow the space they are given, so each try starts from a fresh copy;
      // otherwise a size would stay pinned after its count was refused.
      snd_pcm_hw_params_copy(trial, Hw);
      if (snd_pcm_hw_params_set_period_size(Pcm, trial, size, 0) < 0) continue;
      if (snd_pcm_hw_params_set_periods(Pcm, trial, count, 0) < 0) continue;
      snd_pcm_hw_params_copy(Hw, trial);
      return 0;
    }
  }
  snd_pcm_uframes_t size = base;
  int dir = 0;
  // The size is settled first, so the count is then picked from what the device still allows with
  // it.
  snd_pcm_hw_params_set_period_size_near(Pcm, Hw, &size, &dir);
  unsigned count = kPeriodsPerBuffer;
  dir = 0;
  snd_pcm_hw_params_set_periods_near(Pcm, Hw, &count, &dir);
  return 0;
}

}  // namespace

MMRESULT OpenAlsaPcm(const std::string& Pcm, const std::string& Subject, TWaveDirection Direction,
                     const WAVEFORMATEX& Format, std::unique_ptr<TAlsaPcm>* Out, std::string& Native,
                     bool SoundServer) {
  const snd_pcm_format_t format = PcmFormatFor(Format);
  if (format == SND_PCM_FORMAT_UNKNOWN) {
    Native = "no ALSA sample format for " + std::to_string(Format.wBitsPerSample) + "-bit PCM";
    return WAVERR_BADFORMAT;
  }
  snd_pcm_t* pcm = nullptr;
  const snd_pcm_stream_t stream =
      Direction == TWaveDirection::Output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
  int err = snd_pcm_open(&pcm, Pcm.c_str(), stream, SND_PCM_NONBLOCK);
  if (err == -ENOENT && PcmTypeOf(Pcm).empty() && UserConfigDefines(Pcm)) {
    // libasound keeps a configuration it read while files could not be opened (no descriptor
    // left): the user's file says the PCM exists, so read the configuration afresh once.
    snd_config_update_free_global();
    err = snd_pcm_open(&pcm, Pcm.c_str(), stream, SND_PCM_NONBLOCK);
  }
  if (err < 0) {
    Native = SubjectErrorText(Subject, ("snd_pcm_open \"" + Pcm + "\"").c_str(), err);
    return OpenFailureResult(err, TOpenStage::Open);
  }
  auto fail = [&](const char* Call, int Error, TOpenStage Stage) {
    Native = SubjectErrorText(Subject, Call, Error);
    snd_pcm_close(pcm);
    return OpenFailureResult(Error, Stage);
  };
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  TParamStep step;
  if ((err = SetFormat(pcm, hw, Format, step)) < 0) return fail(step.Call, err, step.Stage);
  if (Out == nullptr) {
    snd_pcm_close(pcm);
    return MMSYSERR_NOERROR;
  }
  ChoosePeriods(pcm, hw, Format.nSamplesPerSec, SoundServer);
  if ((err = snd_pcm_hw_params(pcm, hw)) < 0)
    return fail("snd_pcm_hw_params", err, TOpenStage::Format);
  snd_pcm_uframes_t period = 0, buffer = 0;
  int dir = 0;
  snd_pcm_hw_params_get_period_size(hw, &period, &dir);
  snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  const bool canPause = snd_pcm_hw_params_can_pause(hw) != 0;
  if ((err = SetSoftware(pcm, Direction, period, buffer, step)) < 0) return fail(step.Call, err, step.Stage);
  *Out = std::make_unique<TAlsaPcmHandle>(pcm, Direction, Format, SoundServer, canPause, period, buffer);
  return MMSYSERR_NOERROR;
}

// A period near Frames, with four periods to the buffer where the device takes them; the
// setup of the open is put back when the device refuses the new one.
int TAlsaPcmHandle::SetPeriod(snd_pcm_uframes_t Frames) {
  if (snd_pcm_state(FPcm) != SND_PCM_STATE_PREPARED) return -EBUSY;
  if (FSoundServer) Frames = ServerPeriodFrames(FRate, Frames);
  if (Frames == FPeriod) return 0;
  const int err = Configure(Frames);
  if (err < 0) Configure(0);
  return err;
}

int TAlsaPcmHandle::Configure(snd_pcm_uframes_t Frames) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  TParamStep step;
  int err = SetFormat(FPcm, hw, FFormat, step);
  if (err < 0) return err;
  if (Frames == 0) {
    ChoosePeriods(FPcm, hw, FRate, FSoundServer);
  } else {
    int dir = 0;
    if ((err = snd_pcm_hw_params_set_period_size_near(FPcm, hw, &Frames, &dir)) < 0) return err;
    unsigned count = kPeriodsPerBuffer;
    dir = 0;
    if ((err = snd_pcm_hw_params_set_periods_near(FPcm, hw, &count, &dir)) < 0) return err;
  }
  if ((err = snd_pcm_hw_params(FPcm, hw)) < 0) return err;
  int dir = 0;
  snd_pcm_hw_params_get_period_size(hw, &FPeriod, &dir);
  snd_pcm_hw_params_get_buffer_size(hw, &FBuffer);
  return SetSoftware(FPcm, FDirection, FPeriod, FBuffer, step);
}

}  // namespace tonvale::alsa
