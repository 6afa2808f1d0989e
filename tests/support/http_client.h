// The tests' HTTP client: a small blocking client on raw sockets with a timeout on every read,
// the requests the tests send a running host (GET, form POST), form encoding, the message a
// manager page shows, and reading a file whole. Loopback only; no state is shared.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vormel::testing {

// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

struct Response {
  int status = 0;
  std::string head;  // status line and fields, up to and including the empty line
  std::string body;
  std::string Field(const std::string& name) const;  // first match, no regard to case
};

class Client {
 public:
  // source: the loopback address to connect from (e.g. "127.0.0.2"); empty for the default.
  explicit Client(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                  const std::string& source = "");
  ~Client();
  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);
  // Reads one response (Content-Length framing; to EOF without it). HEAD: no body expected.
  std::optional<Response> Read(bool head_request = false);
  // True when the server closes the connection within the timeout.
  bool ClosedByPeer();
  void Close();

 private:
  bool Fill();
  int fd_ = -1;
  std::string buffer_;
};

// One request on a fresh connection, from `source` when given.
std::optional<Response> Get(int port, const std::string& target, const std::string& source = "");

// A form POST on a fresh connection from `source` (empty: the default), with `fields` (whole
// "Name: value\r\n" lines) added to the request's header.
std::optional<Response> Post(int port, const std::string& target, const std::string& body,
                             const std::string& source = "", const std::string& fields = "");

// Every byte of bytes as %XX.
std::string PercentEncoded(const std::string& bytes);
// text for a form field: letters and digits as they are, every other byte as %XX.
std::string FormEncoded(const std::string& text);

// The result message a manager page shows in red, or nullopt when it shows none.
std::optional<std::string> RedMessage(const std::string& page);
// The same, "" for none, and "<auth>" for the authorization-failure page.
std::string MessageOf(const std::string& page);

}  // namespace vormel::testing
