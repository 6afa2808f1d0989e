#include "host/access_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "abi/ascii.h"

namespace vormel {

namespace {

// A List or Command query may carry the password by position, without "pass=".
bool TakesPasswordByPosition(std::string_view command) {
  return EqualsNoCase(command, "list") || EqualsNoCase(command, "command");
}

// Appends the byte to a log line, escaping what could forge a field or a line: the C0 controls,
// DEL, and the C1 controls 0x80 to 0x9F, which a terminal reading the log as Latin-1 obeys.
void AppendLogByte(std::string& out, char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || (byte >= 0x7f && byte <= 0x9f) || c == '"' || c == '\\') {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  } else {
    out += c;
  }
}

}  // namespace

std::string RedactTarget(std::string_view target) {
  std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, question + 1));
  std::string_view query = target.substr(question + 1);

  // The command is the text before the first '?', '&' or '=' (after a MfcISAPICommand= keyword).
  std::string_view command = query.substr(0, query.find_first_of("?&="));
  if (EqualsNoCase(command, "MfcISAPICommand") && command.size() < query.size()) {
    std::string_view rest = query.substr(command.size() + 1);
    command = rest.substr(0, rest.find_first_of("?&="));
  }
  const bool positional = TakesPasswordByPosition(command);

  // Pieces end at '&' or '?'; the first piece (the command itself) is kept as it is.
  std::size_t start = 0;
  bool first = true;
  while (start <= query.size()) {
    std::size_t end = query.find_first_of("&?", start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    if (eq != std::string_view::npos && EqualsNoCase(name, "pass")) {
      out.append(name);
      out += "=[redacted]";
    } else if (!first && positional && !piece.empty() && eq == std::string_view::npos) {
      // Pieces with '=' (the command keyword among them) are names, not values: kept.
      out += "[redacted]";
    } else {
      out.append(piece);
    }
    if (end == query.size()) break;
    out += query[end];
    start = end + 1;
    first = false;
  }
  return out;
}

std::string FormatAccessLine(const AccessRecord& record, long long now) {
  std::string line;
  line.reserve(128 + record.target.size());
  line.append(record.remote_addr.empty() ? std::string_view("-") : record.remote_addr);
  line += " - - [";
  time_t seconds = static_cast<time_t>(now);
  tm local{};
  localtime_r(&seconds, &local);
  std::array<char, 40> stamp{};
  std::size_t n = strftime(stamp.data(), stamp.size(), "%d/%b/%Y:%H:%M:%S %z", &local);
  line.append(stamp.data(), n);
  line += "] \"";
  for (char c : record.method) AppendLogByte(line, c);
  line += ' ';
  for (char c : RedactTarget(record.target)) AppendLogByte(line, c);
  line += ' ';
  line.append(record.version);
  line += "\" ";
  line += std::to_string(record.status);
  line += ' ';
  line += record.body_bytes == 0 ? std::string("-") : std::to_string(record.body_bytes);
  return line;
}

std::unique_ptr<AccessLog> AccessLog::Open(const std::string& destination, std::string& error) {
  if (destination == "-") return std::make_unique<AccessLog>(STDOUT_FILENO, false);
  int fd = OpenLogFile(destination, error);
  if (fd < 0) return nullptr;
  auto log = std::make_unique<AccessLog>(fd, true);
  log->path_ = destination;
  return log;
}

int AccessLog::OpenLogFile(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) error = "cannot open access log " + path + ": " + std::strerror(errno);
  return fd;
}

bool AccessLog::Reopen(std::string& error) {
  if (path_.empty()) return true;
  int fd = OpenLogFile(path_, error);
  if (fd < 0) return false;
  // dup2 swaps the file under the same descriptor in one step, so a writer on another thread
  // writes either to the old file or to the new one, never to a closed descriptor.
  bool swapped = ::dup2(fd, fd_) >= 0;
  if (!swapped) error = "cannot reopen access log " + path_ + ": " + std::strerror(errno);
  ::close(fd);
  return swapped;
}

AccessLog::~AccessLog() {
  if (owned_) ::close(fd_);
}

void AccessLog::Write(const AccessRecord& record) const {
  std::string line = FormatAccessLine(record, static_cast<long long>(::time(nullptr)));
  line += '\n';
  // O_APPEND makes each line one atomic append; a short write to a full disk is dropped.
  [[maybe_unused]] ssize_t written = ::write(fd_, line.data(), line.size());
}

}  // namespace vormel
