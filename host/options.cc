/*
 * Reads the command line into Options. Each argument is a flag (--help, -h, --version, --metrics),
 * a --name=value pair, or --name followed by its value in the next argument. Each option's parser
 * checks its value, and the first bad or unknown argument stops parsing with a one-line reason.
 * Fields not given keep the values Options already holds. A thread count still zero at the end
 * becomes the hardware thread count.
 */
#include "host/options.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <thread>

namespace vormel {

namespace {

template <typename Number>
bool ParseNumber(std::string_view text, Number low, Number high, Number& out) {
  Number value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars must take the whole text, so "80x" and " 80" fail. A value outside [low, high], or
  // too large for Number, fails too. out is written only on success and keeps its earlier value
  // otherwise.
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return false;
  }
  out = value;
  return true;
}

// ADDR:PORT, with an IPv6 address in brackets.
bool ParseListen(std::string_view text, Options& options) {
  // The last colon splits host from port, so the colons of a bracketed IPv6 address stay in the
  // host: "[::1]:8080" gives host ::1 and port 8080. A leading colon, as in ":8080", is refused,
  // so the host is never empty.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = text.substr(0, colon);
  if (host.front() == '[') {
    // A bracketed host needs at least one character between the brackets and must end with ']'.
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  }
  std::uint16_t port = 0;
  if (!ParseNumber<std::uint16_t>(text.substr(colon + 1), 0, 65535, port)) return false;
  // Both fields are written only after host and port pass, so a bad --listen leaves the earlier
  // values in place.
  options.listen_host = std::string(host);
  options.listen_port = port;
  return true;
}

// "/cgi-bin/" and "cgi-bin" both name the mount "/cgi-bin"; "/" is the root.
bool NormaliseMount(std::string_view text, std::string& mount) {
  // The mount must start with '/'. Trailing slashes are dropped, so "/" becomes empty (the root)
  // and "/cgi-bin/" becomes "/cgi-bin".
  if (text.empty() || text.front() != '/') return false;
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  for (char c : text) {
    // '?', '#', space and control bytes are refused. The cast to unsigned char lets bytes from
    // 0x80 upward pass.
    if (c == '?' || c == '#' || static_cast<unsigned char>(c) <= ' ') return false;
  }
  mount = std::string(text);
  return true;
}

}  // namespace

bool ParseOptions(std::span<const char* const> args, Options& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::string_view value;
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    if (name == "--version") {
      options.version = true;
      continue;
    }
    if (name == "--metrics") {
      options.metrics = true;
      continue;
    }
    // The value is the text after the first '='. It may be empty, as in "--home=", and the
    // option's check then refuses it. A flag given a value, such as "--metrics=1", falls through
    // to "unknown option --metrics".
    if (std::size_t eq = name.find('='); name.starts_with("--") && eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else if (name.starts_with("--")) {
      if (i + 1 >= args.size()) {
        error = std::string(name) + " needs a value";
        return false;
      }
      // The next argument is taken as the value even when it itself starts with "--".
      value = args[++i];
    } else {
      // Any argument not starting with "--", other than -h, is refused here.
      error = "unexpected argument '" + std::string(name) + "'";
      return false;
    }
    bool ok = true;
    if (name == "--listen") {
      ok = ParseListen(value, options);
    } else if (name == "--home") {
      // home, access_log and module are stored even when empty, but an empty value fails ok and
      // parsing returns false at once.
      ok = !value.empty();
      options.home = std::string(value);
    } else if (name == "--mount") {
      ok = NormaliseMount(value, options.mount);
    } else if (name == "--threads") {
      ok = ParseNumber<unsigned>(value, 1, 1024, options.threads);
    } else if (name == "--access-log") {
      ok = !value.empty();
      options.access_log = std::string(value);
    } else if (name == "--module") {
      ok = !value.empty();
      options.module = std::string(value);
    } else if (name == "--read-timeout") {
      ok = ParseNumber<unsigned>(value, 1, 3600, options.read_timeout_seconds);
    } else if (name == "--idle-timeout") {
      ok = ParseNumber<unsigned>(value, 1, 3600, options.idle_timeout_seconds);
    } else if (name == "--max-connections") {
      ok = ParseNumber<std::size_t>(value, 1, 1'000'000, options.max_connections);
    } else if (name == "--max-connections-per-client") {
      ok = ParseNumber<std::size_t>(value, 1, 1'000'000, options.max_connections_per_client);
    } else {
      error = "unknown option " + std::string(name);
      return false;
    }
    if (!ok) {
      // name has already lost its "=value" part, so the message names the bare option.
      error = "bad value '" + std::string(value) + "' for " + std::string(name);
      return false;
    }
  }
  // --threads accepts only 1 to 1024, so zero here means the field kept its starting value.
  // hardware_concurrency may answer 0, hence the max with 1.
  if (options.threads == 0) options.threads = std::max(1u, std::thread::hardware_concurrency());
  return true;
}

std::string_view UsageText() {
  return "usage: vormel-host [options]\n"
         "Serves the Vormel hit-counter module over HTTP.\n"
         "\n"
         "  --listen ADDR:PORT      address to listen on (default 127.0.0.1:8080; port 0 picks "
         "a free one)\n"
         "  --home DIR              settings directory, created when missing (default ./data)\n"
         "  --mount PATH            URL path of the module's folder (default /cgi-bin)\n"
         "  --threads N             request threads (default: one per core)\n"
         "  --access-log FILE|-     Common Log Format access log, '-' for stdout (default: "
         "none)\n"
         "  --module PATH           the module to load (default: Vormel.so beside this "
         "program)\n"
         "  --read-timeout SECONDS  time allowed for a request's header and body (default 10)\n"
         "  --idle-timeout SECONDS  how long an idle keep-alive connection stays open (default "
         "60)\n"
         "  --max-connections N     open connections at most; at the bound the longest-idle\n"
         "                          connection is closed to make room (default 4096)\n"
         "  --max-connections-per-client N\n"
         "                          open connections from one address (IPv6: one /64) at most;\n"
         "                          more are closed at once (default 64); not for the\n"
         "                          proxies= of vormel.ini\n"
         "  --metrics               answer GET /metrics with Prometheus figures (default: "
         "off)\n"
         "  --version               the program's version\n"
         "  --help                  this text\n"
         "Options given twice take the last value.\n";
}

// VORMEL_HOST_VERSION must expand to a string literal, which joins the text around it at compile
// time.
std::string_view VersionText() { return "vormel-host " VORMEL_HOST_VERSION "\n"; }

}  // namespace vormel
