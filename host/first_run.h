// First run: gives a new installation a settings file with a random service password, so no
// installation starts with a password anyone can guess. An existing file is never touched.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vormel {

// A password of `length` letters and digits drawn from /dev/urandom; empty when it is unreadable.
std::string RandomPassword(std::size_t length);

struct FirstRunResult {
  bool ok = false;
  std::optional<std::string> new_password;  // set only when this call created the file
  std::string error;
};

// Creates home/vormel.ini holding "[global]" and a 16-character pass unless it exists; with
// metrics, also "metrics=1", which gives the module's Metrics command to /metrics.
FirstRunResult EnsureSettingsFile(const std::string& home, bool metrics = false);

// Passwords shorter than this are reported at startup.
inline constexpr std::size_t kMinPasswordLength = 12;

// The addresses of setting `proxies` in home/vormel.ini ("a, b,c": blanks around items removed,
// empty ones skipped), as the module reads them; none without the setting.
std::vector<std::string> ListedProxies(const std::string& home);

// The longest password the module keeps and compares (its buffer holds this many characters).
inline constexpr std::size_t kMaxPasswordLength = 79;

// Why the host must not start with home/vormel.ini's password (longer than kMaxPasswordLength:
// the module would refuse every password), in one line; empty when it may.
std::string PasswordLengthError(const std::string& home);

// One line (without its newline) that tells the administrator the manager's password can be
// guessed: missing (the module then takes its one-character default), empty, or shorter than
// kMinPasswordLength. Empty when the password is long enough. Reads home/vormel.ini.
std::string WeakPasswordWarning(const std::string& home);

}  // namespace vormel
