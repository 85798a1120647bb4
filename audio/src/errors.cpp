// SPDX-License-Identifier: MIT
#include <string>

#include "tonvale/audio.h"
#include "tonvale/platform/text.h"

namespace tonvale {

// Turns failure codes from the system and the wave drivers into EAudioError exceptions. Device
// codes get their text from the driver's own query, which can fail too, so TextAt and CheckAt call
// each other with a depth count that ends the recursion.
void RaiseAudioError(int32_t ErrorCode, const std::string& Msg) { throw EAudioError(ErrorCode, Msg); }

void CheckError(uint32_t Code) {
  if (Code != 0) RaiseAudioError(static_cast<int32_t>(Code), "Unknown error " + std::to_string(Code) + ".");
}

void CheckOS(bool Success) {
  if (Success) return;
  const uint32_t code = GetLastError();
  if (code == 0) return;
  // Cleared so that a later check does not report this same error again.
  SetLastError(0);
  RaiseAudioError(static_cast<int32_t>(code), SysErrorMessage(code));
}

namespace {

void CheckAt(TErrorTextQuery Query, uint32_t Code, int Depth);

std::string TextAt(TErrorTextQuery Query, uint32_t Code, int Depth) {
  char16_t buffer[MAXERRORLENGTH] = {};
  const MMRESULT result = Query(Code, buffer, MAXERRORLENGTH);
  // A failed query raises its own code: if the text for 11 fails with 2, the caller hears about 2.
  CheckAt(Query, result, Depth + 1);
  return Utf16ZToUtf8(buffer, MAXERRORLENGTH);
}

// A text query that fails is checked in turn; the nesting stops at MaxErrorTextNesting with
// "Unknown error N." for the innermost code.
void CheckAt(TErrorTextQuery Query, uint32_t Code, int Depth) {
  if (Code == 0) return;
  if (Depth >= MaxErrorTextNesting) CheckError(Code);
  const std::string text = TextAt(Query, Code, Depth);
  if (!text.empty()) RaiseAudioError(static_cast<int32_t>(Code), text);
  // Reached when the driver has an empty text for the code.
  CheckError(Code);
}

}  // namespace

void CheckDeviceResult(TErrorTextQuery Query, uint32_t Code) {
  if (Code != 0) CheckAt(Query, Code, 0);
}

std::string DeviceErrorText(TErrorTextQuery Query, uint32_t Code) { return TextAt(Query, Code, 0); }

}  // namespace tonvale
