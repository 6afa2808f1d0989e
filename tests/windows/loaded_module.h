// Vormel.dll as the web server holds it: a request block whose callbacks record the answer,
// and the loaded module reached through its three exports. Windows only; single-threaded per
// Request, any number of Requests at once.
#pragma once

#include <httpext.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace vormel {

// One request: the block the module sees and everything it sent back. The body is handed
// over partly up front and the rest through ReadClient in small pieces, as a server does.
class Request {
 public:
  Request(const char* method, const char* query, const char* body = "")
      : method_(method), query_(query), body_(body) {
    block_.cbSize = sizeof block_;
    block_.dwVersion = 0x40000;  // the server speaks version 4.0 of the interface
    block_.ConnID = this;
    block_.lpszMethod = method_.data();
    block_.lpszQueryString = query_.data();
    block_.lpszPathInfo = pathInfo_.data();
    block_.lpszPathTranslated = pathInfo_.data();
    block_.cbTotalBytes = static_cast<DWORD>(body_.size());
    block_.cbAvailable = static_cast<DWORD>(body_.size() < 5 ? body_.size() : 5);
    readOffset_ = block_.cbAvailable;
    block_.lpbData = reinterpret_cast<LPBYTE>(body_.data());
    block_.lpszContentType = contentType_.data();
    block_.GetServerVariable = &Variable;
    block_.WriteClient = &Write;
    block_.ReadClient = &Read;
    block_.ServerSupportFunction = &ServerSupport;
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  EXTENSION_CONTROL_BLOCK* block() { return &block_; }

  std::string statusLine;
  std::string header;
  std::string body;  // every WriteClient after the header, joined
  int headerSends = 0;

 private:
  static Request& Of(HCONN conn) { return *static_cast<Request*>(conn); }

  static BOOL WINAPI ServerSupport(HCONN conn, DWORD request, LPVOID buffer, LPDWORD,
                                   LPDWORD dataType) {
    if (request != HSE_REQ_SEND_RESPONSE_HEADER) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    Request& self = Of(conn);
    ++self.headerSends;
    self.statusLine = buffer != nullptr ? static_cast<const char*>(buffer) : "200 OK";
    if (dataType != nullptr) self.header = reinterpret_cast<const char*>(dataType);
    return TRUE;
  }
  static BOOL WINAPI Write(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD) {
    Of(conn).body.append(static_cast<const char*>(buffer), *bytes);
    return TRUE;
  }
  static BOOL WINAPI Read(HCONN conn, LPVOID buffer, LPDWORD size) {
    Request& self = Of(conn);
    std::size_t n = self.body_.size() - self.readOffset_;
    if (n > 7) n = 7;
    if (n > *size) n = *size;
    std::memcpy(buffer, self.body_.data() + self.readOffset_, n);
    self.readOffset_ += n;
    *size = static_cast<DWORD>(n);
    return TRUE;
  }
  static BOOL WINAPI Variable(HCONN, LPSTR, LPVOID, LPDWORD) {
    SetLastError(ERROR_INVALID_INDEX);
    return FALSE;
  }

  EXTENSION_CONTROL_BLOCK block_{};
  std::string method_;
  std::string query_;
  std::string body_;
  std::string pathInfo_ = "/cgi-bin/Vormel.dll";
  std::string contentType_ = "application/x-www-form-urlencoded";
  std::size_t readOffset_ = 0;
};

class Module {
 public:
  explicit Module(const std::string& path) {
    handle_ = LoadLibraryA(path.c_str());
    if (handle_ == nullptr) return;
    version = reinterpret_cast<PFN_GETEXTENSIONVERSION>(
        reinterpret_cast<void*>(GetProcAddress(handle_, "GetExtensionVersion")));
    proc = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(
        reinterpret_cast<void*>(GetProcAddress(handle_, "HttpExtensionProc")));
    terminate = reinterpret_cast<PFN_TERMINATEEXTENSION>(
        reinterpret_cast<void*>(GetProcAddress(handle_, "TerminateExtension")));
  }
  ~Module() { Unload(); }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool Loaded() const { return handle_ != nullptr && version && proc && terminate; }
  bool Unload() {
    if (handle_ == nullptr) return false;
    const bool freed = FreeLibrary(handle_) != FALSE;
    handle_ = nullptr;
    return freed;
  }
  // Leaves the module loaded for good, as a process that exits without unloading it does.
  void Abandon() { handle_ = nullptr; }

  PFN_GETEXTENSIONVERSION version = nullptr;
  PFN_HTTPEXTENSIONPROC proc = nullptr;
  PFN_TERMINATEEXTENSION terminate = nullptr;

 private:
  HMODULE handle_ = nullptr;
};

// The folder of the running program, with its trailing separator: the DLLs lie beside it.
inline std::string ProgramDirectory() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string directory(path, length);
  return directory.substr(0, directory.find_last_of("\\/") + 1);
}

}  // namespace vormel
