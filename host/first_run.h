// First run: gives a new installation a settings file with a random service password, so no
// installation starts with a password anyone can guess. An existing file is never touched.
#pragma once

#include <optional>
#include <string>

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

// One line (without its newline) that tells the administrator the manager's password can be
// guessed: missing (the module then takes its one-character default), empty, or shorter than
// kMinPasswordLength. Empty when the password is long enough. Reads home/vormel.ini.
std::string WeakPasswordWarning(const std::string& home);

}  // namespace vormel
