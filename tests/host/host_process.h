// Test helper: a vormel-host child process on a free port with its own temporary home; talk to
// it with the client of tests/support/http_client.h.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_client.h"

namespace vormel::testing {

class HostProcess {
 public:
  // Starts vormel-host with --listen 127.0.0.1:0 --home <dir>/home plus args; env adds
  // NAME=value pairs to the child's environment; a non-empty `settings` is written to
  // <home>/vormel.ini first.
  HostProcess(std::vector<std::string> args, std::vector<std::string> env = {},
              const std::string& settings = {});
  ~HostProcess();  // kills the child when it still runs, removes the directory

  bool started() const { return port_ != 0; }
  int port() const { return port_; }
  int pid() const { return pid_; }
  const std::string& dir() const { return dir_; }
  std::string home() const { return dir_ + "/home"; }
  std::string Stderr() const;

  // Sends the signal and waits for the exit; the exit status, or nullopt on timeout.
  std::optional<int> Stop(int signal, std::chrono::seconds limit = std::chrono::seconds(15));
  // Waits for an exit the child makes by itself.
  std::optional<int> Wait(std::chrono::seconds limit);
  // Sends the signal and returns at once.
  void Signal(int signal) const;

 private:
  std::string dir_;
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace vormel::testing
