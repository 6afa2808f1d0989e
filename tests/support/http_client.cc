/*
 * A blocking HTTP client for tests. Client owns one IPv4 TCP socket to loopback with send and
 * receive timeouts, and it keeps received bytes in buffer_. Read takes one response off the front
 * of that buffer, so several responses can be read in turn on one connection. Get and Post each
 * open a fresh Client and close it on return. When socket, bind or connect fails the socket is
 * closed, and Send and Read then fail. The form-encoding helpers and the page-message helpers only
 * work on strings.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vormel::testing {

namespace {

// Field names are compared without regard to case, character by character, after the lengths
// match.
bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// getline leaves the '\r' of each CRLF line, so the value is trimmed of trailing '\r' and spaces
// and of leading spaces. An absent field and an empty value both give "".
std::string Response::Field(const std::string& name) const {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos || !EqualsNoCase(line.substr(0, colon), name)) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    return value;
  }
  return {};
}

Client::Client(int port, std::chrono::milliseconds timeout, const std::string& source) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // The timeout is split into seconds and microseconds: 1500 ms gives 1 s and 500000 µs. With
  // these timeouts a stalled send or recv fails instead of blocking.
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      Close();
      return;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
}

Client::~Client() { Close(); }

void Client::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool Client::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // Sends until every byte is gone; MSG_NOSIGNAL makes a closed peer give an error instead of
    // SIGPIPE.
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

bool Client::Fill() {
  char chunk[16384];
  // One recv of up to 16 KiB; EOF, an error or the receive timeout all return false.
  ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<Response> Client::Read(bool head_request) {
  if (fd_ < 0) return std::nullopt;
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return std::nullopt;
  }
  Response response;
  response.head = buffer_.substr(0, end + 4);
  buffer_.erase(0, end + 4);
  // "HTTP/1.x NNN" puts the status digits at offset 9; the size check keeps atoi inside the text,
  // so "HTTP/1.1 200 OK" gives 200.
  if (response.head.rfind("HTTP/1.", 0) != 0 || response.head.size() < 12) return std::nullopt;
  response.status = std::atoi(response.head.c_str() + 9);
  std::string length = response.Field("Content-Length");
  // HEAD responses, 204, 304 and 1xx carry no body, and nothing after the head is consumed.
  bool no_body =
      head_request || response.status == 204 || response.status == 304 || response.status < 200;
  if (no_body) return response;
  if (!length.empty()) {
    std::size_t size = std::stoul(length);
    while (buffer_.size() < size) {
      if (!Fill()) return std::nullopt;
    }
    response.body = buffer_.substr(0, size);
    // Bytes beyond Content-Length stay buffered for the next Read.
    buffer_.erase(0, size);
  } else {
    // Without Content-Length the body runs until the peer closes or the timeout hits.
    while (Fill()) {
    }
    response.body = std::move(buffer_);
    buffer_.clear();
  }
  return response;
}

bool Client::ClosedByPeer() {
  if (fd_ < 0) return true;
  char c;
  // A one-byte read: 0 means an orderly close, ECONNRESET a reset; a timeout or an arriving byte
  // gives false, and that byte is dropped.
  ssize_t n = recv(fd_, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::optional<Response> Get(int port, const std::string& target, const std::string& source) {
  Client client(port, std::chrono::seconds(5), source);
  // No "Connection: close" here, so the body is framed by Content-Length when present.
  if (!client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return std::nullopt;
  return client.Read();
}

std::optional<Response> Post(int port, const std::string& target, const std::string& body,
                             const std::string& source, const std::string& fields) {
  Client client(port, std::chrono::seconds(5), source);
  // Each line in fields must end in CRLF, since it is inserted just before the empty line that
  // ends the head.
  if (!client.Send("POST " + target +
                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n" + fields + "\r\n" + body)) {
    return std::nullopt;
  }
  return client.Read();
}

std::string PercentEncoded(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char escaped[4];
    // "%%%02X" makes three characters plus NUL, which fits the 4 bytes: a space becomes "%20".
    std::snprintf(escaped, sizeof escaped, "%%%02X", c);
    out += escaped;
  }
  return out;
}

std::string FormEncoded(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Space is escaped as "%20", not '+', so "a b" becomes "a%20b".
    out += std::isalnum(static_cast<unsigned char>(c)) != 0 ? std::string(1, c)
                                                            : PercentEncoded(std::string(1, c));
  }
  return out;
}

std::optional<std::string> RedMessage(const std::string& page) {
  static const std::string kOpen = "<B><FONT COLOR=red>";
  const std::size_t begin = page.find(kOpen);
  if (begin == std::string::npos) return std::nullopt;
  const std::size_t end = page.find("</FONT>", begin);
  // The message is the text between the opening marker and the next "</FONT>".
  return page.substr(begin + kOpen.size(), end - begin - kOpen.size());
}

std::string MessageOf(const std::string& page) {
  // The authorization-failure page is checked before any red message.
  if (page.find("Vormel Authorization Failed") != std::string::npos) return "<auth>";
  return RedMessage(page).value_or("");
}

}  // namespace vormel::testing
