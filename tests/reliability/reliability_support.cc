/*
 * Implements the reliability helpers: a throwaway settings home, sign-in, manager command and
 * counter-list requests over loopback, a background client that keeps asking for counter images,
 * and a strict reader of a whole settings file. The request helpers turn a missing answer into an
 * empty or false result rather than failing the test. NormalClient starts its thread in the
 * constructor and shares its tallies with the test only through atomics, so a test may read them
 * while the thread runs.
 */
#include "tests/reliability/reliability_support.h"

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "platform/ini_text.h"

namespace vormel::testing {

HomeDir::HomeDir() {
  // mkdtemp fills in the trailing XXXXXX of the array in place and creates the directory, so path_
  // takes the filled-in array.
  char pattern[] = "/tmp/vormel-reliability-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

HomeDir::~HomeDir() {
  // Errors are swallowed so that a destructor running during a failing test never throws.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void HomeDir::Write(const std::string& text) const {
  // trunc makes each Write replace the whole file; binary writes the text's CRLF line ends
  // unchanged.
  std::ofstream(settings(), std::ios::binary | std::ios::trunc) << text;
}

std::string ImageTarget(const std::string& name) {
  return "/cgi-bin/Vormel.dll?counter?p=df=" + name;
}

std::optional<Response> SendGet(Client& client, const std::string& target) {
  if (!client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return std::nullopt;
  return client.Read();
}

bool SignsIn(int port, const std::string& pass, const std::string& source,
             const std::string& forwardedFor) {
  // The header is added only for a non-empty forwardedFor, so a default sign-in carries no
  // X-Forwarded-For at all.
  const std::string fields =
      forwardedFor.empty() ? "" : "X-Forwarded-For: " + forwardedFor + "\r\n";
  std::optional<Response> page =
      Post(port, "/cgi-bin/Vormel.dll?list", "pass=" + pass, source, fields);
  // Success is judged only by "Service Manager" in the body; no answer counts as refused.
  return page && page->body.find("Service Manager") != std::string::npos;
}

int RaiseOpenFileLimit(int wanted) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // The soft limit is raised to the hard limit and then read back, since setrlimit may refuse. 200
  // descriptors stay for the test itself: a limit of 1024 with wanted 4000 gives 824, and a limit
  // under 200 gives 0.
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  const auto room = static_cast<long long>(limit.rlim_cur) - 200;
  return static_cast<int>(std::clamp<long long>(room, 0, wanted));
}

std::string ManagerCommand(int port, const std::string& type, const std::string& name,
                           const std::string& desc) {
  std::optional<Response> response =
      Post(port, "/cgi-bin/Vormel.dll?command",
           "name=" + name + "&desc=" + desc + "&pass=" + kPass + "&type=" + type);
  // An empty string stands both for no page and for a page without a red message.
  if (!response || response->status != 200) return "";
  return RedMessage(response->body).value_or("");
}

std::map<std::string, long long> ListedValues(int port) {
  std::map<std::string, long long> values;
  std::optional<Response> response =
      Post(port, "/cgi-bin/Vormel.dll?list", std::string("pass=") + kPass);
  if (!response) return values;
  // A row is a name cell followed by an image whose URL carries lit=<value>, sign included; rows
  // that do not match are skipped, and a name listed twice keeps the later value.
  static const std::regex kRow("<TR[^>]*><TD>([^<]*)</TD><TD><IMG [^>]*lit=(-?[0-9]+)\"");
  for (std::sregex_iterator it(response->body.begin(), response->body.end(), kRow), end; it != end;
       ++it) {
    values[(*it)[1]] = std::stoll((*it)[2]);
  }
  return values;
}

NormalClient::NormalClient(int port, std::string source)
    : thread_([this, port, source = std::move(source)] { Run(port, source); }) {}

void NormalClient::Stop() {
  stop_ = true;
  // joinable guards a second Stop, such as the destructor's after an explicit call.
  if (thread_.joinable()) thread_.join();
}

bool NormalClient::AnsweredAgain() const {
  using namespace std::chrono_literals;
  // Only answers after the call count: the count is polled every 5 ms for up to two seconds
  // against its value now.
  const int before = answered_;
  for (auto end = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(5ms)) {
    if (answered_ > before) return true;
  }
  return false;
}

void NormalClient::Run(int port, const std::string& source) {
  using namespace std::chrono_literals;
  while (!stop_) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<Response> response = Get(port, ImageTarget("n"), source);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    // Only this thread writes slowestMs_, so the compare and the store need not be one step.
    if (ms > slowestMs_) slowestMs_ = ms;
    // A dropped connection or any answer that is not a 200 GIF counts as a failure.
    if (response && response->status == 200 && response->Field("Content-Type") == "image/gif") {
      ++answered_;
    } else {
      ++failed_;
    }
    std::this_thread::sleep_for(20ms);
  }
}

std::optional<std::map<std::string, long long>> WholeFileCounters(const std::string& text) {
  // Empty text, or text that stops mid-line, is refused as a partial write.
  if (text.empty() || !text.ends_with("\r\n")) return std::nullopt;
  // A line is a [section] header, a key=value whose key does not start with '=', '[' or ';', or
  // empty; comments and stray text make the file not whole.
  static const std::regex kLine(R"(\[[^\]\r\n]+\]|[^=\r\n\[;][^=\r\n]*=[^\r\n]*|)");
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // getline strips only the \n, so each line must still end in \r; a bare LF line fails.
    if (!line.ends_with('\r')) return std::nullopt;
    line.pop_back();
    if (!std::regex_match(line, kLine)) return std::nullopt;
  }
  const IniDocument document = IniDocument::Parse(text);
  if (!document.Find("global", "pass") || !document.Find("global", "commit")) return std::nullopt;
  static const std::regex kNumber("-?[0-9]+");
  std::map<std::string, long long> counters;
  for (std::string_view key : document.Keys("counter")) {
    const std::string value(*document.Find("counter", key));
    // A value such as 12a or an empty one refuses the whole file; -12 reads as -12.
    if (!std::regex_match(value, kNumber)) return std::nullopt;
    counters[std::string(key)] = std::stoll(value);
  }
  return counters;
}

}  // namespace vormel::testing
