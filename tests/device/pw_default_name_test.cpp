// SPDX-License-Identifier: MIT
// The node a default of the server's "default" metadata names, from its JSON value.
#include <gtest/gtest.h>

#include "pipewire/pw_names.h"

namespace tonvale::pw {
namespace {

TEST(PipeWireDefaultName, IsTheNameOfTheValueAndNothingForAnythingElse) {
  const struct {
    const char* Json;
    const char* Name;
  } kCases[] = {
      {R"({"name":"alsa_output.usb-Headset"})", "alsa_output.usb-Headset"},
      {"{ \"name\" :\n\t\"tonvale-sink\" }", "tonvale-sink"},
      {R"({"name":"with \"quotes\" and \\ back"})", "with \"quotes\" and \\ back"},
      {R"({"name":""})", ""},
      {R"({"name":"cut short)", ""},
      {R"({"name": 5})", ""},
      {R"({"nick":"x"})", ""},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(DefaultNodeName(c.Json), c.Name) << c.Json;
}

}  // namespace
}  // namespace tonvale::pw
