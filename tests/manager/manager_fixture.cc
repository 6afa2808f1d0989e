/*
 * Gives each test its own server over a private settings file in a fresh temporary directory, with
 * the date hook switched to one that always reports kFixedDate. Start must run first: it writes
 * vormel.ini, points VORMEL_HOME at the directory, swaps the date hook and builds the
 * CounterExtension. TearDown undoes those steps in reverse order. ListPage and CommandPage run a
 * page writer into a fresh stream and return only the body after the headers. Slots and Section
 * read back the in-memory table and the settings file.
 */
#include "tests/manager/manager_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "manager/creation_date.h"
#include "platform/profile.h"
#include "tests/support/fake_request.h"

namespace vormel::testing {
namespace {

// Stands in for LocalToday, so descriptions and pages carry the same date on every run; snprintf
// cuts the text to `size`.
void FixedToday(char* buffer, std::size_t size) { std::snprintf(buffer, size, "%s", kFixedDate); }

}  // namespace

void ManagerTest::TearDown() {
  // The server goes first, so its destructor still finds the directory and the fixed date in
  // place.
  server_.reset();
  today = &LocalToday;
  std::error_code ignored;
  // An empty home_ means Start never ran; errors are swallowed so teardown cannot throw.
  if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
}

void ManagerTest::Start(const std::string& ini) {
  std::random_device random;
  // Two random draws side by side make a name that is very unlikely to clash with another test's
  // directory.
  home_ = std::filesystem::temp_directory_path() /
          ("vormel-manager-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(home_);
  std::string text = ini;
  // Only when "commit=" appears nowhere: a missing [global] is prepended whole, otherwise the line
  // goes right after the 8-byte header, e.g. "[global]\r\npass=x" becomes
  // "[global]\r\ncommit=3600\r\npass=x".
  if (text.find("commit=") == std::string::npos) {
    text = text.find("[global]") == std::string::npos
               ? "[global]\r\ncommit=3600\r\n" + text
               : text.replace(text.find("[global]"), 8, "[global]\r\ncommit=3600");
  }
  // Binary mode keeps the CRLF line ends exactly as the test wrote them.
  std::ofstream(home_ / "vormel.ini", std::ios::binary) << text;
  // Must precede construction at the end, since the server locates its file through this variable.
  setenv("VORMEL_HOME", home_.c_str(), 1);
  today = &FixedToday;
  server_ = std::make_unique<CounterExtension>();
}

void ManagerTest::Reload() {
  // Resetting before building the new one lets the old server's destructor run completely before
  // the new server loads the file.
  server_.reset();
  server_ = std::make_unique<CounterExtension>();
}

std::string ManagerTest::ListPage(const char* pass) {
  FakeRequest request("GET", "");
  RequestContext context(request.block());
  context.stream = server_->CreateStream();
  server_->List(context, pass);
  // endOfHeaders marks where the response header block ends, so only the page body is returned.
  return std::string(context.stream->data() + context.endOfHeaders,
                     context.stream->length() - context.endOfHeaders);
}

std::string ManagerTest::CommandPage(const char* type, const char* name, const char* desc,
                                     const char* pass) {
  FakeRequest request("GET", "");
  RequestContext context(request.block());
  context.stream = server_->CreateStream();
  server_->Command(context, type, name, desc, pass);
  return std::string(context.stream->data() + context.endOfHeaders,
                     context.stream->length() - context.endOfHeaders);
}

std::string ManagerTest::Slots() const {
  std::string out;
  const CounterTable& table = server_->store().table();
  table.ForEach([&](int i, const char* name) {
    out += name;
    out += "=" + std::to_string(table.Value(i)) + ";";
  });
  return out;
}

std::string ManagerTest::Section(const char* section) const {
  char keys[16384];
  // A null key asks for the section's key names; the loop below reads them as NUL-terminated
  // strings that end at an empty one, and each value is cut to 511 bytes plus NUL.
  GetProfileString(section, nullptr, "", keys, sizeof keys, server_->store().settingsPath());
  std::string out;
  for (const char* key = keys; *key != '\0'; key += std::strlen(key) + 1) {
    char value[512];
    GetProfileString(section, key, "", value, sizeof value, server_->store().settingsPath());
    out += std::string(key) + "=" + value + ";";
  }
  return out;
}

// Reads the raw settings file, so tests can check exactly what the last commit wrote.
std::string ManagerTest::FileText() const { return ReadFile((home_ / "vormel.ini").string()); }

}  // namespace vormel::testing
