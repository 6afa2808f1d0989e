/*
 * Turns the three `[global]` texts into RedisSettings. The store URL selects either one server
 * with an optional database number, or a comma-separated list of Sentinels followed by a master
 * name. After that the install name and the replica count are checked. NamesRedisStore looks only
 * at the scheme, while ParseRedisSettings writes fields as each part passes, so after a false
 * return `settings` may be partly filled.
 */
#include "store/redis/redis_settings.h"

#include <cstring>
#include <string_view>

namespace vormel {
namespace {

constexpr std::string_view kRedisScheme = "redis://";
constexpr std::string_view kSentinelScheme = "sentinel://";
constexpr std::size_t kMaxInstallName = 64;

// Text longer than nine digits is refused so ToInt can't overflow an int, since 999999999 is far
// below 2^31. Empty text fails too, so "host:" has no port.
bool AllDigits(std::string_view text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int ToInt(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// HOST:PORT, HOST a name or address without '/', ',', '{' or blanks, or [IPv6].
bool ParseEndpoint(std::string_view text, RedisEndpoint& endpoint) {
  // The last colon splits host from port, so "[::1]:6379" gives "[::1]" and "6379"; a colon at
  // position 0 leaves no host.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.front() == '[') {
    // "[]" is too short, so an empty bracketed host fails; an unbracketed host that still holds a
    // colon (bare IPv6) fails below.
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return false;
  }
  for (char c : host) {
    if (c <= ' ' || c == '/' || c == ',' || c == '[' || c == ']') return false;
  }
  if (!AllDigits(port)) return false;
  const int number = ToInt(port);
  // Port 0 and ports over 65535 fail, and `endpoint` is written only after every check has passed.
  if (number < 1 || number > 65535) return false;
  endpoint.host = std::string(host);
  endpoint.port = number;
  return true;
}

bool ParseServerUrl(std::string_view rest, RedisSettings& settings) {
  // Without a slash, substr(0, npos) takes all of `rest`: "h:6379" and "h:6379/" both give db 0,
  // while "h:6379/3" gives 3.
  const std::size_t slash = rest.find('/');
  if (!ParseEndpoint(rest.substr(0, slash), settings.server)) return false;
  settings.db = 0;
  if (slash == std::string_view::npos) return true;
  const std::string_view db = rest.substr(slash + 1);
  if (db.empty()) return true;
  if (!AllDigits(db)) return false;
  settings.db = ToInt(db);
  return true;
}

bool ParseSentinelUrl(std::string_view rest, RedisSettings& settings) {
  const std::size_t slash = rest.find('/');
  // The first slash ends the Sentinel list; the master name after it may hold no further slash,
  // comma or blank.
  if (slash == std::string_view::npos) return false;
  const std::string_view master = rest.substr(slash + 1);
  if (master.empty()) return false;
  for (char c : master) {
    if (c <= ' ' || c == '/' || c == ',') return false;
  }
  settings.sentinels.clear();
  std::string_view list = rest.substr(0, slash);
  // Each comma-separated piece must be a full endpoint, so an empty piece from ",," or a trailing
  // comma fails the whole URL.
  for (;;) {
    const std::size_t comma = list.find(',');
    RedisEndpoint endpoint;
    if (!ParseEndpoint(list.substr(0, comma), endpoint)) return false;
    settings.sentinels.push_back(std::move(endpoint));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  settings.master = std::string(master);
  settings.db = 0;
  return true;
}

}  // namespace

bool NamesRedisStore(const char* store) {
  if (store == nullptr) return false;
  const std::string_view text(store);
  return text.starts_with(kRedisScheme) || text.starts_with(kSentinelScheme);
}

bool ParseRedisSettings(const char* store, const char* install, const char* replicas,
                        RedisSettings& settings, std::string& error) {
  // A null store reads as empty, which matches neither scheme and ends in the error below.
  const std::string_view text(store == nullptr ? "" : store);
  bool parsed = false;
  if (text.starts_with(kRedisScheme)) {
    settings.sentinel = false;
    parsed = ParseServerUrl(text.substr(kRedisScheme.size()), settings);
  } else if (text.starts_with(kSentinelScheme)) {
    settings.sentinel = true;
    parsed = ParseSentinelUrl(text.substr(kSentinelScheme.size()), settings);
  }
  if (!parsed) {
    // Not repeated: the text may hold a password, and /healthz shows this line.
    error =
        "store= is neither redis://HOST:PORT[/DB] nor sentinel://HOST:PORT[,HOST:PORT...]/MASTER";
    return false;
  }

  const std::string_view name(install == nullptr ? "" : install);
  // An empty or missing install falls back to "vormel" before the length and character checks run.
  settings.install = name.empty() ? "vormel" : std::string(name);
  bool nameOk = settings.install.size() <= kMaxInstallName;
  for (char c : settings.install) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    nameOk = nameOk && allowed;
  }
  if (!nameOk) {
    error = "install=" + settings.install + " must be 1 to 64 letters, digits, '-', '_' or '.'";
    return false;
  }

  const std::string_view count(replicas == nullptr ? "" : replicas);
  if (count.empty()) {
    settings.replicas = 0;
  } else if (AllDigits(count) && ToInt(count) <= 64) {
    settings.replicas = ToInt(count);
  } else {
    error = "replicas=" + std::string(count) + " must be a number from 0 to 64";
    return false;
  }
  return true;
}

}  // namespace vormel
