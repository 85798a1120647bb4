// SPDX-License-Identifier: MIT
// The interface's one table of result codes and their texts.
#include <iterator>

#include "tonvale/wave_driver.h"

namespace tonvale {
namespace {

// Turns a result code into its English text by searching a constant table from the start.
// WaveResultText does the lookup, and the driver's GetErrorText builds on it, reading an empty
// text as a code that is not in the table. Nothing here changes at run time, so calls from several
// threads share no mutable state.
struct TResultText {
  MMRESULT Code;
  const char16_t* Text;
};

// The order does not matter for distinct codes; of two rows with the same code only the first
// would be found. A text must not be empty, because GetErrorText would then report its code as
// unknown.
constexpr TResultText kResultTexts[] = {
    {MMSYSERR_NOERROR, u"The operation completed successfully."},
    {MMSYSERR_ERROR, u"The sound device reported an unspecified error."},
    {MMSYSERR_BADDEVICEID, u"There is no sound device with this number."},
    {MMSYSERR_NOTENABLED, u"The sound driver is not enabled."},
    {MMSYSERR_ALLOCATED, u"The device is already in use by another program."},
    {MMSYSERR_INVALHANDLE, u"The device handle is not valid: the device was closed or never opened."},
    {MMSYSERR_NODRIVER, u"The sound device is not available: it was unplugged, or no such device is installed."},
    {MMSYSERR_NOMEM, u"There is not enough memory for this sound operation."},
    {MMSYSERR_NOTSUPPORTED, u"The sound device does not support this operation."},
    {MMSYSERR_BADERRNUM, u"The error number is not a known result code."},
    {MMSYSERR_INVALFLAG, u"An unknown flag was passed to the sound device."},
    {MMSYSERR_INVALPARAM, u"A parameter passed to the sound device is missing or not valid."},
    {MMSYSERR_HANDLEBUSY, u"The device handle is busy in another thread; try again."},
    {MMSYSERR_INVALIDALIAS, u"The name given does not refer to a sound device."},
    {MMSYSERR_BADDB, u"The sound configuration is damaged or missing."},
    {MMSYSERR_KEYNOTFOUND, u"An entry of the sound configuration was not found."},
    {MMSYSERR_READERROR, u"The sound configuration could not be read."},
    {MMSYSERR_WRITEERROR, u"The sound configuration could not be written."},
    {MMSYSERR_DELETEERROR, u"An entry of the sound configuration could not be removed."},
    {MMSYSERR_VALNOTFOUND, u"A value of the sound configuration was not found."},
    {MMSYSERR_NODRIVERCB, u"The sound driver did not report back as it should."},
    {MMSYSERR_MOREDATA, u"There is more data than the buffer given can hold."},
    {WAVERR_BADFORMAT, u"The sound device does not accept this audio format."},
    {WAVERR_STILLPLAYING, u"This cannot be done while buffers are still queued on the device."},
    {WAVERR_UNPREPARED, u"The buffer has not been prepared for the device."},
    {WAVERR_SYNC, u"The device can only be opened for synchronous operation."},
};

}  // namespace

// An unlisted code gives an empty string, not a placeholder text.
std::u16string WaveResultText(MMRESULT Code) {
  for (const auto& entry : kResultTexts)
    if (entry.Code == Code) return entry.Text;
  return {};
}

// The direction plays no part, as both share the table. MMSYSERR_NOERROR as Code is an ordinary
// row with a text; an unlisted code clears Text and returns MMSYSERR_BADERRNUM, so what Text held
// before is lost either way.
MMRESULT TWaveDriver::GetErrorText(TWaveDirection /*Direction*/, MMRESULT Code, std::u16string& Text) {
  Text = WaveResultText(Code);
  return Text.empty() ? MMSYSERR_BADERRNUM : MMSYSERR_NOERROR;
}

}  // namespace tonvale
