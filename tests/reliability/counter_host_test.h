// The fixture of tests against one running vormel-host with the real module: a settings home of
// its own holding the counter n, started with the shipped limits unless a test adds arguments.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/reliability/reliability_support.h"

namespace vormel::testing {

class CounterHostTest : public ::testing::Test {
 protected:
  // `global`: lines of section global after pass=pw and commit=1; `extra`: further arguments.
  void StartHost(const std::string& global, const std::vector<std::string>& extra) {
    home_.Write("[global]\r\npass=pw\r\ncommit=1\r\n" + global + "[counter]\r\nn=0\r\n");
    std::vector<std::string> args = {"--home", home_.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    host_ = std::make_unique<HostProcess>(args);
    ASSERT_TRUE(host_->started()) << host_->Stderr();
  }

  // Stops the host; the counter `n` in the file, or -1 when the file is not whole.
  long long StopAndCount() {
    EXPECT_EQ(host_->Stop(SIGTERM), 0) << host_->Stderr();
    auto counters = WholeFileCounters(ReadFile(home_.settings()));
    return counters ? (*counters)["n"] : -1;
  }

  HomeDir home_;
  std::unique_ptr<HostProcess> host_;
};

}  // namespace vormel::testing
