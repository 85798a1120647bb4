// tonvale-cli on the private server through the PipeWire driver: the list shows each device by
// its full description, and a device is found by a part of it that the capability record's
// shorter name may not hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_fixture.h"

namespace tonvale::server {
namespace {

class CliOnServer : public ServerTest {
 protected:
  struct TResult {
    int Status;
    std::string Output;  // standard output and error
  };
  TResult Cli(const std::vector<std::string>& Args) {
    std::vector<std::string> argv{TONVALE_CLI, "--driver", "pipewire"};
    argv.insert(argv.end(), Args.begin(), Args.end());
    TChild child(argv, FCurrent->PathOf("cli-" + std::to_string(++FRuns) + ".log"));
    const int status = child.Wait(20000);
    return {status, child.LogText()};
  }
  int FRuns = 0;
};

constexpr const char* kAnalog = "Tonvale Test Card HD Audio Controller Analog Stereo";
constexpr const char* kDigital = "Tonvale Test Card HD Audio Controller Digital Stereo (IEC958)";

TEST_F(CliOnServer, DevicesShowFullNamesAndANameMatchesAPartOfOne) {
  const TResult list = Cli({"devices"});
  ASSERT_EQ(list.Status, 0) << list.Output;
  EXPECT_EQ(list.Output.rfind("Driver: pipewire\nInput devices:\n", 0), 0u) << list.Output;
  EXPECT_NE(list.Output.find(std::string("  ") + kDigital + "\n"), std::string::npos) << list.Output;
  EXPECT_NE(list.Output.find(std::string("  Monitor of ") + kDigital + "\n"), std::string::npos) << list.Output;

  const TResult one = Cli({"caps", "--output", "controller digital"});
  EXPECT_EQ(one.Status, 0) << one.Output;
  EXPECT_NE(one.Output.find("Output device: "), std::string::npos) << one.Output;

  const TResult two = Cli({"caps", "--output", "HD Audio Controller"});
  EXPECT_EQ(two.Status, 3) << two.Output;
  EXPECT_NE(two.Output.find("output device \"HD Audio Controller\" is ambiguous; it names:\n  1  " +
                            std::string(kAnalog) + "\n  2  " + kDigital),
            std::string::npos)
      << two.Output;

  const TResult exact = Cli({"caps", "--output", kAnalog});
  EXPECT_EQ(exact.Status, 0) << exact.Output;
}

}  // namespace
}  // namespace tonvale::server
