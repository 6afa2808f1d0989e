/*
 * Starts the host binary as a child process for tests, in a fresh temp directory with an optional
 * settings file, and reads its port from the first stdout line. The constructor forks and execs,
 * then waits up to 20 seconds for that line. Wait, Signal and Stop act on the stored pid. Wait
 * sets the pid to -1 once the child is reaped, so later calls do nothing. The destructor kills any
 * child still running and deletes the directory.
 */
#include "tests/host/host_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vormel::testing {

HostProcess::HostProcess(std::vector<std::string> args, std::vector<std::string> env,
                         const std::string& settings) {
  // mkdtemp fills in the XXXXXX in place. If it fails, dir_ stays empty, so the destructor removes
  // nothing and port_ keeps its default.
  char pattern[] = "/tmp/vormel-host-test-XXXXXX";
  if (!mkdtemp(pattern)) return;
  dir_ = pattern;
  if (!settings.empty()) {
    std::filesystem::create_directories(home());
    std::ofstream(home() + "/vormel.ini", std::ios::binary) << settings;
  }
  int out[2];
  if (pipe(out) != 0) return;
  // Port 0 lets the OS choose a free port, which the host then reports on stdout.
  std::vector<std::string> argv = {VORMEL_HOST_PATH, "--listen", "127.0.0.1:0", "--home", home()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string stderr_path = dir_ + "/stderr.txt";
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    // stderr goes to a file in dir_ so that Stderr() can read it later.
    int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    // putenv keeps the pointer itself, which stays valid because the child never leaves this frame
    // before execv.
    for (std::string& pair : env) putenv(pair.data());
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    // Exit code 127 marks a failed exec.
    _exit(127);
  }
  close(out[1]);
  // The first stdout line names the port.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{out[0], POLLIN, 0};
    // Polling in 100 ms slices means the deadline is checked again after each timeout.
    if (poll(&entry, 1, 100) <= 0) continue;
    char c[256];
    ssize_t n = read(out[0], c, sizeof c);
    if (n <= 0) break;
    line.append(c, static_cast<std::size_t>(n));
  }
  close(out[0]);
  const std::string prefix = "listening on http://127.0.0.1:";
  if (line.rfind(prefix, 0) == 0) port_ = std::atoi(line.c_str() + prefix.size());
}

HostProcess::~HostProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string HostProcess::Stderr() const { return ReadFile(dir_ + "/stderr.txt"); }

std::optional<int> HostProcess::Wait(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A death by signal maps to 128 plus the signal number, so SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

void HostProcess::Signal(int signal) const {
  if (pid_ > 0) kill(pid_, signal);
}

std::optional<int> HostProcess::Stop(int signal, std::chrono::seconds limit) {
  if (pid_ <= 0) return std::nullopt;
  kill(pid_, signal);
  return Wait(limit);
}

}  // namespace vormel::testing
