/*
 * Runs the request cycle of a server extension: HttpExtensionProc takes the request text from a
 * GET query or a POST body, CallCommand selects and binds a command from the server's table and
 * runs its handler, and failures become HTTP statuses with a generated HTML error page. Handlers
 * and error pages write headers and then body into the context's HtmlStream, with endOfHeaders
 * marking where the headers end. Send splits the stream there, sending the first part as the
 * response header and the rest after a blank line.
 */
#include "extension/extension_server.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "abi/ascii.h"
#include "extension/html_escape.h"
#include "platform/last_error.h"
#include "resources/string_ids.h"

namespace vormel {

// Set by each constructor and cleared by the destructor only while it still names that server, so
// destroying an older server leaves a newer one in place.
ExtensionServer* activeServer = nullptr;
ModuleInstance moduleInstance = nullptr;

namespace {

struct StatusText {
  DWORD code;
  const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {302, "Moved Temporarily"},
    {301, "Moved Permanently"},
    {303, "See Other"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {413, "Request Entity Too Large"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
};

void TrimEnd(char* text) {
  std::size_t length = std::strlen(text);
  // The loop keeps at least the first character, so "a \r\n" trims to "a" but a lone " " stays as
  // it is.
  while (length > 1) {
    char c = text[length - 1];
    if (c != ' ' && c != '\r' && c != '\n') break;
    text[--length] = '\0';
  }
}

}  // namespace

void FormatStatusLine(DWORD status, char* buffer, std::size_t size) {
  const StatusText* found = &kStatusTexts[0];
  for (const StatusText& row : kStatusTexts) {
    if (row.code == status) {
      found = &row;
      break;
    }
  }
  std::snprintf(buffer, size, "%u %s", static_cast<unsigned>(found->code), found->text);
}

ExtensionServer::ExtensionServer(char parameterDelimiter)
    : parameterDelimiter_(parameterDelimiter) {
  activeServer = this;
}

ExtensionServer::~ExtensionServer() {
  if (activeServer == this) activeServer = nullptr;
}

BOOL ExtensionServer::GetExtensionVersion(HSE_VERSION_INFO* info) {
  // Interface version 4.0 as a literal: the toolchain's HSE_VERSION_MAJOR is that of its own
  // headers (6 in mingw-w64), not the version this module implements.
  info->dwExtensionVersion = 0x40000;
  info->lpszExtensionDesc[0] = '\0';
  return TRUE;
}

BOOL ExtensionServer::TerminateExtension(DWORD) { return TRUE; }

const CommandTable* ExtensionServer::GetCommandTable() const { return nullptr; }

std::unique_ptr<HtmlStream> ExtensionServer::CreateStream() {
  // nothrow new yields null instead of throwing; CallCommand reports that as NoStream, which
  // HttpExtensionProc answers with 204 and no body.
  return std::unique_ptr<HtmlStream>(new (std::nothrow) HtmlStream(4096));
}

bool ExtensionServer::BeginRequest(RequestContext&) { return true; }

const char* ExtensionServer::PageTitle() const { return "Default MFC Web Server Extension"; }

void ExtensionServer::AddResponseHeader(RequestContext& context, const char* text) {
  if (!context.stream) return;
  if (text != nullptr) *context.stream << text;
  // Headers must be written before any body text: the stream length after each header becomes the
  // split point Send uses.
  context.endOfHeaders = context.stream->length();
}

void ExtensionServer::StartHtmlContent(RequestContext& context) {
  AddResponseHeader(context, "Content-Type: text/html\r\n");
}

void ExtensionServer::WriteHtmlTitle(RequestContext& context) {
  if (!context.stream) return;
  *context.stream << "<html><head><title>";
  if (const char* title = PageTitle()) *context.stream << title;
  *context.stream << "</title></head><body>";
}

void ExtensionServer::EndHtmlContent(RequestContext& context) {
  if (context.stream) *context.stream << "</body></html>";
}

bool ExtensionServer::WriteBody(RequestContext& context, const void* bytes, DWORD length) {
  EXTENSION_CONTROL_BLOCK* request = context.request;
  DWORD size = length;
  return request->WriteClient(request->ConnID, const_cast<void*>(bytes), &size, 0) != FALSE;
}

CommandEntry* ExtensionServer::FindCommand(const char* name) const {
  return vormel::FindCommand(GetCommandTable(), name);
}

const ParamInfo* ExtensionServer::EnsureParamInfo(CommandEntry& entry) {
  // The acquire load pairs with the release store below, so a reader that sees the pointer also
  // sees the finished ParamInfo; the reload under tableLock_ keeps two threads from both building
  // it.
  const ParamInfo* info = entry.paramInfo.load(std::memory_order_acquire);
  if (info != nullptr) return info;
  std::lock_guard<Lock> guard(tableLock_);
  info = entry.paramInfo.load(std::memory_order_relaxed);
  if (info == nullptr) {
    // On a failed build nothing is published, so each later request for that command builds again
    // and fails again.
    auto built = std::make_unique<ParamInfo>();
    // A declaration of more names than the frame binds cannot be served: no command then.
    if (!BuildParamInfo(entry.declaration, *built)) return nullptr;
    entry.owned = std::move(built);
    info = entry.owned.get();
    entry.paramInfo.store(info, std::memory_order_release);
  }
  return info;
}

DispatchResult ExtensionServer::CallCommand(RequestContext& context, char* requestText,
                                            char* commandText) {
  // The stream is created before selection so every failure below still has somewhere to write its
  // error page.
  context.stream = CreateStream();
  if (!context.stream) return DispatchResult::NoStream;

  const CommandSelection selected =
      SelectCommand(GetCommandTable(), requestText, commandText, parameterDelimiter_);
  CommandEntry* command = selected.command;
  if (command == nullptr) return DispatchResult::CommandNotFound;

  const ParamInfo* info = EnsureParamInfo(*command);
  if (info == nullptr) return DispatchResult::HandlerFailed;
  char* values[kMaxParameters] = {};
  std::size_t lengths[kMaxParameters] = {};
  DispatchResult bound =
      BindParameters(selected.parameters, *info, parameterDelimiter_, values, lengths);
  if (bound != DispatchResult::Ok) return bound;
  // Lengths are kept in the context because a value decoded from %00 holds a NUL before its end,
  // which the handler's char* alone cannot show.
  for (std::size_t i = 0; i < info->count; ++i) context.boundValues[i] = {values[i], lengths[i]};
  // A handler reports its own failure through context.handlerFailed, which HttpExtensionProc
  // checks after this returns Ok.
  command->handler(*this, context, values);
  return DispatchResult::Ok;
}

void ExtensionServer::WriteErrorText(RequestContext& context, unsigned stringId,
                                     const char* insert) {
  HtmlStream& stream = *context.stream;
  char text[512];
  LoadModuleString(moduleInstance, stringId, text, sizeof text);
  // Only the first "%s" of the loaded text is filled; with a null insert the text is written
  // whole.
  const char* slot = insert != nullptr ? std::strstr(text, "%s") : nullptr;
  if (slot == nullptr) {
    stream << text;
    return;
  }
  stream.Write(text, static_cast<std::uint32_t>(slot - text));
  // Request text reaches error pages; it must not be able to open markup there.
  WriteEscaped(stream, insert);
  stream << slot + 2;
}

bool ExtensionServer::WriteErrorPage(RequestContext& context) {
  return WriteStatusPage(context, nullptr);
}

bool ExtensionServer::WriteStatusPage(RequestContext& context, const char* method) {
  if (!context.stream) return false;
  EXTENSION_CONTROL_BLOCK* request = context.request;
  const DWORD status = request->dwHttpStatusCode;
  const char* query = request->lpszQueryString != nullptr ? request->lpszQueryString : "";

  // Reset drops whatever a handler already wrote, headers included, so the error page starts a
  // fresh header block.
  context.stream->Reset();
  context.endOfHeaders = 0;
  StartHtmlContent(context);

  char title[256];
  LoadModuleString(moduleInstance, IDS_HTTP_ERROR_TITLE, title, sizeof title);
  if (const char* slot = std::strstr(title, "%d")) {
    char number[16];
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(status));
    context.stream->Write(title, static_cast<std::uint32_t>(slot - title));
    *context.stream << number << slot + 2;
  } else {
    *context.stream << title;
  }

  switch (status) {
    case 400: {
      const char* shown = query;
      if (shown[0] == '\0' && request->lpszPathInfo != nullptr) shown = request->lpszPathInfo;
      WriteErrorText(context, IDS_HTTP_BAD_REQUEST, shown);
      break;
    }
    case 501:
      // A refused method is shown by name; after dispatch, method is null and the query is shown
      // instead.
      WriteErrorText(context, IDS_HTTP_NOT_IMPLEMENTED, method != nullptr ? method : query);
      break;
    case 413:
      WriteErrorText(context, IDS_HTTP_TOO_LARGE, nullptr);
      break;
    default:
      WriteErrorText(context, IDS_HTTP_SERVER_ERROR, nullptr);
      break;
  }
  EndHtmlContent(context);
  return true;
}

// Reads the whole body into `body` (NUL-terminated). Returns 0 on success, else the status to
// answer with: 413 for a body over the bound, 400 for one that cannot be read.
DWORD ExtensionServer::ReadBody(EXTENSION_CONTROL_BLOCK* request, std::unique_ptr<char[]>& body,
                                DWORD& length) {
  // A body of unannounced length is read up to one byte past kMaxRequestBody, and reaching that
  // byte proves it too long; the buffer has one more byte for the NUL.
  const bool unannounced = request->cbTotalBytes == kUnknownBodyLength;
  if (!unannounced && request->cbTotalBytes > kMaxRequestBody) return 413;
  const DWORD limit = unannounced ? kMaxRequestBody + 1 : request->cbTotalBytes;
  body = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(limit) + 1);

  // Bytes the host already buffered are copied first; ReadClient then fetches the rest until the
  // limit, or until it reports zero bytes, which ends the body early.
  DWORD have = request->cbAvailable < limit ? request->cbAvailable : limit;
  if (have > 0 && request->lpbData != nullptr) std::memcpy(body.get(), request->lpbData, have);
  while (have < limit) {
    DWORD want = limit - have;
    if (request->ReadClient(request->ConnID, body.get() + have, &want) == FALSE) return 400;
    if (want == 0) break;
    if (want > limit - have) want = limit - have;  // a host must not overfill the buffer
    have += want;
  }
  if (unannounced && have > kMaxRequestBody) return 413;
  body[have] = '\0';
  length = have;
  return 0;
}

DWORD ExtensionServer::HttpExtensionProc(EXTENSION_CONTROL_BLOCK* request) {
  request->dwHttpStatusCode = 0;
  RequestContext context(request);
  DWORD result = HSE_STATUS_SUCCESS;

  const char* method = request->lpszMethod != nullptr ? request->lpszMethod : "";
  // A writable empty array, since the request text is cut in place later.
  char emptyQuery[1] = {'\0'};
  char* query = request->lpszQueryString != nullptr ? request->lpszQueryString : emptyQuery;
  std::unique_ptr<char[]> body;
  char* requestText = nullptr;
  char* commandText = nullptr;
  DWORD refusal = 0;
  const char* refusedMethod = nullptr;

  // A GET carries command and parameters in its query; a POST carries the parameters in its body
  // and lets the query name the command.
  if (EqualsNoCase(method, "GET")) {
    requestText = query;
  } else if (EqualsNoCase(method, "POST")) {
    DWORD length = 0;
    refusal = ReadBody(request, body, length);
    requestText = body.get();
    commandText = query;
  } else {
    refusal = 501;
    refusedMethod = method;
  }

  if (refusal != 0) {
    // Never dispatched: the client still learns why, with the matching status.
    result = HSE_STATUS_ERROR;
    request->dwHttpStatusCode = refusal;
    context.stream = CreateStream();
    // Without a stream or page, Send has no content, so at most the status line goes out.
    if (!context.stream || !WriteStatusPage(context, refusedMethod)) context.stream.reset();
  } else {
    TrimEnd(requestText);
    BeginRequest(context);
    request->dwHttpStatusCode = 200;
    DispatchResult dispatched;
    try {
      dispatched = CallCommand(context, requestText, commandText);
    } catch (...) {
      // Only running out of memory throws below this frame.
      dispatched = DispatchResult::HandlerFailed;
    }
    if (dispatched == DispatchResult::Ok && context.handlerFailed) {
      dispatched = DispatchResult::HandlerFailed;
    }
    if (dispatched != DispatchResult::Ok) {
      result = HSE_STATUS_ERROR;
      // Bad parameters answer 400, an unknown command 501, a missing stream 204, and anything
      // else, handler failure included, 500.
      switch (dispatched) {
        case DispatchResult::BadParamCount:
        case DispatchResult::BadParam:
          request->dwHttpStatusCode = 400;
          break;
        case DispatchResult::CommandNotFound:
          request->dwHttpStatusCode = 501;
          break;
        case DispatchResult::NoStream:
          request->dwHttpStatusCode = 204;
          break;
        default:
          request->dwHttpStatusCode = 500;
          break;
      }
      // WriteErrorPage fails only without a stream, and the response then carries just the status
      // line.
      if (!WriteErrorPage(context)) context.stream.reset();
    }
  }

  std::uint32_t length = 0;
  DetachedBuffer content;
  if (context.stream) {
    length = context.stream->length();
    content = context.stream->Detach();
  }
  Send(context, std::move(content), length, result);
  return result;
}

void ExtensionServer::Send(RequestContext& context, DetachedBuffer content, std::uint32_t length,
                           DWORD& result) {
  if (!context.sendHeaders) return;
  EXTENSION_CONTROL_BLOCK* request = context.request;
  char statusLine[64];
  FormatStatusLine(request->dwHttpStatusCode, statusLine, sizeof statusLine);

  // The header part is clamped to the content length and copied out with a NUL, because the
  // header-sending request takes it as a C string.
  std::uint32_t headerLength = content ? context.endOfHeaders : 0;
  if (headerLength > length) headerLength = length;
  std::unique_ptr<char[]> header;
  if (content) {
    header = std::make_unique_for_overwrite<char[]>(headerLength + 1);
    std::memcpy(header.get(), content.get(), headerLength);
    header[headerLength] = '\0';
  }
  // The error code is cleared first so LastError reflects this call; a connection reset by the
  // client is not counted as a server failure, and sending goes on.
  SetLastErrorCode(0);
  if (request->ServerSupportFunction(request->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, statusLine,
                                     nullptr, reinterpret_cast<LPDWORD>(header.get())) == FALSE &&
      LastError() != WSAECONNRESET) {
    request->dwHttpStatusCode = 500;
    result = HSE_STATUS_ERROR;
    return;
  }
  if (!content) return;

  // A blank line closes the header block before the bytes after endOfHeaders are written as the
  // body.
  char blankLine[] = "\r\n";
  DWORD two = 2;
  if (request->WriteClient(request->ConnID, blankLine, &two, 0) == FALSE) {
    request->dwHttpStatusCode = 500;
    result = HSE_STATUS_ERROR;
    return;
  }
  if (!WriteBody(context, content.get() + headerLength, length - headerLength)) {
    request->dwHttpStatusCode = 500;
    result = HSE_STATUS_ERROR;
  }
}

}  // namespace vormel
