// SPDX-License-Identifier: MIT
// The device list of the ALSA driver against a real PipeWire server: the server's PCMs by their
// readable names, and the mapper, ALSA's default, reaching the server.
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace tonvale::server {
namespace {

class AlsaServerDevices : public ServerTest {};

TEST_F(AlsaServerDevices, ServerPcmsAreListedByTheirReadableNames) {
  EXPECT_EQ(waveOutGetNumDevs(), 1u) << "only the server: no card, no default";
  EXPECT_EQ(waveInGetNumDevs(), 1u);
  EXPECT_GE(OutputNamed(u"PipeWire Sound Server"), 0);
  EXPECT_GE(InputNamed(u"PipeWire Sound Server"), 0);
  WAVEOUTCAPSW out{};
  ASSERT_EQ(waveOutGetDevCapsW(OutputNamed(u"PipeWire Sound Server"), &out, sizeof out), MMSYSERR_NOERROR);
  EXPECT_EQ(out.dwFormats, 0xFFFFFu) << "the server converts every standard format";
  // The mapper is ALSA's default, which here is the server.
  WAVEOUTCAPSW mapperOut{};
  WAVEINCAPSW mapperIn{};
  ASSERT_EQ(waveOutGetDevCapsW(WAVE_MAPPER, &mapperOut, sizeof mapperOut), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInGetDevCapsW(WAVE_MAPPER, &mapperIn, sizeof mapperIn), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(mapperOut.szPname), u"Mapper");
  EXPECT_EQ(std::u16string(mapperIn.szPname), u"Mapper");
  EXPECT_NE(mapperOut.dwFormats & WAVE_FORMAT_48S16, 0u) << "the mapper's probe reached the server";
  EXPECT_NE(mapperIn.dwFormats & WAVE_FORMAT_4M16, 0u);
}

}  // namespace
}  // namespace tonvale::server
