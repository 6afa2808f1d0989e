// Helpers of the load and fault tests against a running vormel-host: a settings home of the
// test's own, image and manager requests on loopback, and readers of the settings file.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "tests/host/host_process.h"

namespace vormel::testing {

// A fresh directory for a host's --home, removed with the object.
class HomeDir {
 public:
  HomeDir();
  ~HomeDir();
  HomeDir(const HomeDir&) = delete;
  HomeDir& operator=(const HomeDir&) = delete;
  const std::string& path() const { return path_; }
  std::string settings() const { return path_ + "/vormel.ini"; }
  void Write(const std::string& text) const;

 private:
  std::string path_;
};

inline constexpr char kPass[] = "pw";

std::string ImageTarget(const std::string& name);
// One GET or POST on `client`, which is reconnected when the host closed it.
std::optional<Response> SendGet(Client& client, const std::string& target);
// Whether `pass` opens the manager page, asked from `source` with an X-Forwarded-For field when
// `forwardedFor` is not empty.
bool SignsIn(int port, const std::string& pass, const std::string& source = "",
             const std::string& forwardedFor = "");
// Raises the open-file limit as far as allowed (a host started afterwards inherits it); how many
// of `wanted` connections fit beside what a test itself needs.
int RaiseOpenFileLimit(int wanted);
// A manager command on a fresh connection; the page's message, or "" when no page came.
std::string ManagerCommand(int port, const std::string& type, const std::string& name,
                           const std::string& desc);
// The counter values the manager page lists after signing in, by name.
std::map<std::string, long long> ListedValues(int port);

// Fresh-connection image requests for counter `n` every 20 ms from `source` (a loopback
// address; empty for the default), counting answers, failures and the slowest one.
class NormalClient {
 public:
  explicit NormalClient(int port, std::string source = "");
  ~NormalClient() { Stop(); }
  NormalClient(const NormalClient&) = delete;
  NormalClient& operator=(const NormalClient&) = delete;
  void Stop();
  int answered() const { return answered_; }
  // True once the normal client has been answered again, within two seconds.
  bool AnsweredAgain() const;
  int failed() const { return failed_; }
  long long slowestMs() const { return slowestMs_; }

 private:
  void Run(int port, const std::string& source);

  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0}, failed_{0};
  std::atomic<long long> slowestMs_{0};
  std::thread thread_;
};

// The counters of a settings file text; nullopt unless the text is a whole file: every line
// ends with CRLF and is a section header, key=value or empty, [global] holds pass and commit,
// and every counter value is a decimal number.
std::optional<std::map<std::string, long long>> WholeFileCounters(const std::string& text);

}  // namespace vormel::testing
