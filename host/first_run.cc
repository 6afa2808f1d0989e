#include "host/first_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/ini_text.h"

namespace vormel {

std::string RandomPassword(std::size_t length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kSize = sizeof(kAlphabet) - 1;
  // Bytes at or above the largest multiple of the alphabet size are dropped, so every
  // character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kSize;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string password;
  unsigned char bytes[64];
  while (password.size() < length) {
    ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      ::close(fd);
      return {};
    }
    for (ssize_t i = 0; i < n && password.size() < length; ++i) {
      if (bytes[i] < kLimit) password += kAlphabet[bytes[i] % kSize];
    }
  }
  ::close(fd);
  return password;
}

FirstRunResult EnsureSettingsFile(const std::string& home, bool metrics) {
  FirstRunResult result;
  std::string path = home + "/vormel.ini";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) {
      result.ok = true;
    } else {
      result.error = "cannot create " + path + ": " + std::strerror(errno);
    }
    return result;
  }
  std::string password = RandomPassword(16);
  // The manager page's sample images draw the counter `sample`; a new installation has it.
  char today[16] = "";
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr)
    std::strftime(today, sizeof today, "%Y/%m/%d", &local);
  // A new installation keeps 400 days of hits per counter: a year and its season to compare.
  std::string text = "[global]\npass=" + password + (metrics ? "\nmetrics=1" : "") +
                     "\nhistory=400\n[counter]\nsample=0\n[desc]\nsample=Sample counter," + today +
                     "\n";
  bool written = !password.empty() &&
                 ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                 ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    // A half-written file would leave the installation with an unknown password.
    ::unlink(path.c_str());
    result.error = "cannot write " + path;
    return result;
  }
  result.ok = true;
  result.new_password = std::move(password);
  return result;
}

}  // namespace vormel

namespace vormel {

namespace {

// A setting of section [global] in the file at `path`, read as the module reads it: the section
// in any case, the key exactly; none when it is not set.
std::optional<std::string> ReadGlobal(const std::string& path, std::string_view key) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  const IniDocument document = IniDocument::Parse(text.str());
  const std::optional<std::string_view> value = document.Find("global", key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::optional<std::string> ReadPassword(const std::string& path) {
  return ReadGlobal(path, "pass");
}

}  // namespace

std::vector<std::string> ListedProxies(const std::string& home) {
  std::vector<std::string> proxies;
  const std::string list = ReadGlobal(home + "/vormel.ini", "proxies").value_or("");
  std::string_view text = list;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) proxies.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return proxies;
}

std::string PasswordLengthError(const std::string& home) {
  const std::string path = home + "/vormel.ini";
  const std::optional<std::string> pass = ReadPassword(path);
  if (!pass || pass->size() <= kMaxPasswordLength) return {};
  return "the service password has " + std::to_string(pass->size()) + " characters; at most " +
         std::to_string(kMaxPasswordLength) + " are compared, so shorten pass= under [global] in " +
         path;
}

std::string WeakPasswordWarning(const std::string& home) {
  const std::string path = home + "/vormel.ini";
  const std::optional<std::string> pass = ReadPassword(path);
  const std::string advice = "; set pass= under [global] in " + path + " to " +
                             std::to_string(kMinPasswordLength) + " or more characters";
  if (!pass)
    return "vormel-host: warning: no service password is set, so the built-in default "
           "opens the manager page" +
           advice;
  if (pass->empty()) return "vormel-host: warning: the service password is empty" + advice;
  if (pass->size() < kMinPasswordLength) {
    return "vormel-host: warning: the service password has only " + std::to_string(pass->size()) +
           " characters" + advice;
  }
  return {};
}

}  // namespace vormel
