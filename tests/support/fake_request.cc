/*
 * FakeRequest fills an EXTENSION_CONTROL_BLOCK whose ConnID is the FakeRequest itself. The block's
 * callbacks are static functions that cast ConnID back to reach that request's state. Header sends
 * and client writes are recorded, or only counted when countOnly is set. The body is served in two
 * parts: the up-front part through lpbData, the rest through Read in pieces. Server variables come
 * from remoteAddr and the variables list, failure flags make chosen calls fail with a set
 * last-error code, and Fresh restores the query and read position so one object can serve many
 * requests.
 */
#include "tests/support/fake_request.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/last_error.h"

namespace vormel::testing {

FakeRequest::FakeRequest(std::string method, std::string query, std::string body,
                         std::size_t availableUpFront, std::size_t readPiece)
    : method_(std::move(method)), body_(std::move(body)), readPiece_(readPiece) {
  // The query is kept as a NUL-terminated vector the code under test may cut in place;
  // originalQuery_ keeps the text for Fresh.
  query_.assign(query.begin(), query.end());
  query_.push_back('\0');
  originalQuery_ = query_;
  block_.cbSize = sizeof block_;
  block_.dwVersion = 0x40000;
  block_.ConnID = this;
  block_.lpszMethod = method_.data();
  block_.lpszQueryString = query_.data();
  block_.lpszPathInfo = pathInfo_.data();
  block_.lpszPathTranslated = pathInfo_.data();
  block_.lpszContentType = contentType_.data();
  block_.cbTotalBytes = static_cast<DWORD>(body_.size());
  // The up-front part is clamped to the body: with a 10-byte body and 20 asked for, all 10 come up
  // front and Read has nothing left.
  std::size_t upFront = std::min(availableUpFront, body_.size());
  block_.cbAvailable = static_cast<DWORD>(upFront);
  block_.lpbData = reinterpret_cast<LPBYTE>(body_.data());
  readOffset_ = upFront;
  upFront_ = upFront;
  block_.GetServerVariable = &Variable;
  block_.WriteClient = &Write;
  block_.ReadClient = &Read;
  block_.ServerSupportFunction = &ServerSupport;
}

EXTENSION_CONTROL_BLOCK* FakeRequest::Fresh() {
  query_ = originalQuery_;
  block_.lpszQueryString = query_.data();
  block_.dwHttpStatusCode = 0;
  // Read resumes after the up-front part again. Failure flags and readCalls are not reset.
  readOffset_ = upFront_;
  headerSends.clear();
  writes.clear();
  sends = 0;
  bytesWritten = 0;
  return &block_;
}

std::string FakeRequest::Written() const {
  std::string all;
  for (const std::string& w : writes) all += w;
  return all;
}

BOOL WINAPI FakeRequest::ServerSupport(HCONN conn, DWORD request, LPVOID buffer, LPDWORD,
                                       LPDWORD dataType) {
  auto* self = static_cast<FakeRequest*>(conn);
  // Only the header-send request is served; every other request returns FALSE.
  if (request != HSE_REQ_SEND_RESPONSE_HEADER) return FALSE;
  ++self->sends;
  // In countOnly mode the send is only counted and always succeeds, even when failHeaderSend is
  // set.
  if (self->countOnly) return TRUE;
  HeaderSend send;
  send.statusLine = static_cast<const char*>(buffer);
  if (dataType != nullptr) {
    send.hadHeader = true;
    send.header = reinterpret_cast<const char*>(dataType);
  }
  self->headerSends.push_back(send);
  // The failing send is still recorded before FALSE is returned.
  if (self->failHeaderSend) {
    SetLastErrorCode(self->headerSendError);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI FakeRequest::Write(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD) {
  auto* self = static_cast<FakeRequest*>(conn);
  self->bytesWritten += *bytes;
  if (self->countOnly) return TRUE;
  int index = static_cast<int>(self->writes.size());
  self->writes.emplace_back(static_cast<const char*>(buffer), *bytes);
  // The index counts recorded writes, so the chosen write is kept and then reported failed; in
  // countOnly mode no write fails.
  if (index == self->failWriteNumber) {
    SetLastErrorCode(WSAECONNRESET);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI FakeRequest::Read(HCONN conn, LPVOID buffer, LPDWORD size) {
  auto* self = static_cast<FakeRequest*>(conn);
  ++self->readCalls;
  if (self->failRead) return FALSE;
  std::size_t left = self->body_.size() - self->readOffset_;
  // Each call gives the smallest of what remains, the caller's buffer size and readPiece: a
  // 20-byte body with nothing up front and the default piece of 7 comes as 7, 7, 6, then 0 bytes
  // with TRUE.
  std::size_t n = std::min<std::size_t>({left, *size, self->readPiece_});
  std::memcpy(buffer, self->body_.data() + self->readOffset_, n);
  self->readOffset_ += n;
  *size = static_cast<DWORD>(n);
  return TRUE;
}

BOOL WINAPI FakeRequest::Variable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size) {
  auto* self = static_cast<FakeRequest*>(conn);
  const std::string* value = nullptr;
  if (!self->remoteAddr.empty() && std::string_view(name) == "REMOTE_ADDR") {
    value = &self->remoteAddr;
  }
  // A matching entry in variables overrides remoteAddr, and a later match overrides an earlier
  // one.
  for (const auto& [variable, text] : self->variables) {
    if (variable == name) value = &text;
  }
  if (value == nullptr) return FALSE;
  // When the buffer is too small, size is set to the length needed including the NUL and FALSE is
  // returned, without setting a last-error code.
  if (*size < value->size() + 1) {
    *size = static_cast<DWORD>(value->size() + 1);
    return FALSE;
  }
  std::memcpy(buffer, value->c_str(), value->size() + 1);
  *size = static_cast<DWORD>(value->size() + 1);
  return TRUE;
}

std::string StatusOf(const FakeRequest& request) {
  // The first header send's status line, or "" when nothing was sent.
  return request.headerSends.empty() ? std::string() : request.headerSends.front().statusLine;
}

}  // namespace vormel::testing
