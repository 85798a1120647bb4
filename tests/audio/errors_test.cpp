// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "tonvale/audio.h"

namespace tonvale {
namespace {

// Checks how error codes become EAudioError exceptions, for plain codes, the system's last error
// and codes whose text comes from a query function. Raised runs a callable and returns the
// exception it threw, so a test can look at both code and message; if nothing was thrown it
// records a failure and returns a placeholder. The query functions are scripted through the
// globals gAnswers and gQueries, which a test must set before using them.
template <typename F>
EAudioError Raised(F&& f) {
  try {
    f();
  } catch (const EAudioError& e) {
    // Returned by value, since the caught object ends with the handler.
    return e;
  }
  ADD_FAILURE() << "nothing was raised";
  return EAudioError(12345, "");
}

TEST(AudioErrors, RaiseAndCheckError) {
  const EAudioError e = Raised([] { RaiseAudioError(-7, "message"); });
  EXPECT_EQ(e.ErrorCode, -7);
  EXPECT_STREQ(e.what(), "message");

  struct Case {
    uint32_t Code;
    // The code is stored signed, while the message keeps the unsigned number: 4294967295 becomes
    // -1 here but is printed in full.
    int32_t ErrorCode;
    const char* Message;
  } cases[] = {
      {1, 1, "Unknown error 1."},
      {32, 32, "Unknown error 32."},
      {2147483648u, INT32_MIN, "Unknown error 2147483648."},
      {4294967295u, -1, "Unknown error 4294967295."},
  };
  for (const auto& c : cases) {
    const EAudioError err = Raised([&] { CheckError(c.Code); });
    EXPECT_EQ(err.ErrorCode, c.ErrorCode);
    EXPECT_STREQ(err.what(), c.Message);
  }
  EXPECT_NO_THROW(CheckError(0));
}

TEST(AudioErrors, CheckOSRaisesOnlyWithALastErrorAndThenResetsIt) {
  SetLastError(0);
  EXPECT_NO_THROW(CheckOS(false));  // no last error: nothing to raise
  SetLastError(ENOMEM);
  EXPECT_NO_THROW(CheckOS(true));
  EXPECT_EQ(GetLastError(), uint32_t(ENOMEM));  // untouched when it does not raise
  // Uses the ENOMEM left by the lines above; raising is what clears it.
  const EAudioError e = Raised([] { CheckOS(false); });
  EXPECT_EQ(e.ErrorCode, ENOMEM);
  EXPECT_STREQ(e.what(), "Cannot allocate memory");
  EXPECT_EQ(GetLastError(), 0u);
  SetLastError(99999);  // a code the system has no text for
  EXPECT_STREQ(Raised([] { CheckOS(false); }).what(), "");
}

// A scripted error-text query: per code, the text it writes and the result it returns.
struct TextAnswer {
  std::u16string Text;
  // Zero means the query succeeded; another value is a new error that is looked up in its turn.
  MMRESULT Result = 0;
};
std::map<MMRESULT, TextAnswer> gAnswers;
int gQueries = 0;

MMRESULT ScriptedQuery(MMRESULT Code, char16_t* Text, uint32_t Size) {
  ++gQueries;
  EXPECT_EQ(Size, 256u);
  auto it = gAnswers.find(Code);
  // A code without an entry fails as a bad error number, which is why the cases script an answer
  // for 9.
  if (it == gAnswers.end()) return MMSYSERR_BADERRNUM;
  // Writes no terminating NUL, so the expected texts depend on the caller passing a zeroed buffer.
  std::copy(it->second.Text.begin(), it->second.Text.end(), Text);
  return it->second.Result;
}

// Every query fails with the next code: the nesting must stop.
MMRESULT EndlessQuery(MMRESULT Code, char16_t*, uint32_t) {
  ++gQueries;
  return Code + 1;
}

TEST(AudioErrors, DeviceResultCheckTakesTheInnermostFailure) {
  struct Case {
    const char* Name;
    std::map<MMRESULT, TextAnswer> Answers;
    uint32_t Code;
    int32_t ErrorCode;
    const char* Message;
  } cases[] = {
      {"text found", {{4, {u"The device is busy."}}}, 4, 4, "The device is busy."},
      {"empty text", {{4, {u""}}}, 4, 4, "Unknown error 4."},
      {"unknown code: the bad-number result and its text",
       {{9, {u"That is not an error number."}}}, 200, 9, "That is not an error number."},
      {"failed query with no text of its own", {{9, {u""}}}, 200, 9, "Unknown error 9."},
      {"text ends at its first NUL", {{5, {std::u16string(u"Bad\0handle", 10)}}}, 5, 5, "Bad"},
      {"query fails after writing", {{6, {u"ignored", 11}}, {11, {u"Bad parameter."}}}, 6, 11, "Bad parameter."},
  };
  // Code 200 has no entry, so the query returns 9, and the text for 9 is reported with code 9. In
  // the last case 6 leads to 11, and the text written for 6 is dropped.
  for (auto& c : cases) {
    gAnswers = c.Answers;
    const EAudioError e = Raised([&] { CheckDeviceResult(ScriptedQuery, c.Code); });
    EXPECT_EQ(e.ErrorCode, c.ErrorCode) << c.Name;
    EXPECT_STREQ(e.what(), c.Message) << c.Name;
  }
  gQueries = 0;
  EXPECT_NO_THROW(CheckDeviceResult(ScriptedQuery, 0));
  // A result of 0 must not cost a query.
  EXPECT_EQ(gQueries, 0);
}

TEST(AudioErrors, NestingIsBoundedWithTheInnermostCode) {
  gQueries = 0;
  const EAudioError e = Raised([] { CheckDeviceResult(EndlessQuery, 100); });
  EXPECT_EQ(gQueries, MaxErrorTextNesting);
  // Each query adds one to the code, so the last failure is the start code plus the number of
  // queries allowed.
  const uint32_t innermost = 100 + MaxErrorTextNesting;
  EXPECT_EQ(e.ErrorCode, int32_t(innermost));
  EXPECT_EQ(std::string(e.what()), "Unknown error " + std::to_string(innermost) + ".");
}

TEST(AudioErrors, DeviceErrorTextReturnsTheTextOrRaisesForAFailedQuery) {
  gAnswers = {{4, {u"Busy."}}, {9, {u"Bad number."}}};
  EXPECT_EQ(DeviceErrorText(ScriptedQuery, 4), "Busy.");
  // The failure of the query itself is raised; the text for 9 is not returned as if it belonged to
  // 77.
  const EAudioError e = Raised([] { DeviceErrorText(ScriptedQuery, 77); });
  EXPECT_EQ(e.ErrorCode, 9);
}

TEST(AudioErrors, AreStdExceptions) {
  try {
    // Raises even with code 0, unlike CheckError, which takes 0 as success.
    RaiseAudioError(0, "Can't create thread");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Can't create thread");
  }
}

}  // namespace
}  // namespace tonvale
