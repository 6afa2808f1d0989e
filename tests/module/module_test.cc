// The built module as the web server sees it: loaded with dlopen, reached through its three
// exports and the published request-block layout only.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "abi/isapi.h"
#include "platform/profile.h"
#include "tests/module/request_cases.h"
#include "tests/support/fake_request.h"
#include "tests/support/temp_home.h"

namespace vormel {
namespace {

// Falls back to the working directory when the variable is unset.
std::string BinDir() {
  const char* dir = std::getenv("VORMEL_BUILD_BIN");
  return dir != nullptr ? dir : ".";
}

std::set<std::string> DynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  // Only the names this library defines itself are listed, and nm's error output is discarded.
  std::string command = "nm -D --defined-only " + library + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  // An empty set on failure makes the export comparison fail instead of passing quietly.
  if (pipe == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], type[8], name[400];
    // Lines with address, type and name give the name; any line with fewer fields is skipped.
    if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
  }
  ::pclose(pipe);
  return names;
}

TEST(ModuleTest, ExportsExactlyTheEntryPoints) {
  EXPECT_EQ(
      DynamicSymbols(BinDir() + "/Vormel.so"),
      (std::set<std::string>{"GetExtensionVersion", "HttpExtensionProc", "TerminateExtension"}));
  // The second library exports a single symbol.
  EXPECT_EQ(DynamicSymbols(BinDir() + "/Kandri.so"), std::set<std::string>{"Counter2"});
}

class LoadedModule {
 public:
  LoadedModule() {
    // RTLD_NOW resolves every reference at load, so a missing symbol fails here; RTLD_LOCAL keeps
    // the module's symbols out of later lookups.
    handle_ = ::dlopen((BinDir() + "/Vormel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // On failure the pointers stay null, loaded() is false, and the caller reports dlerror.
    if (handle_ == nullptr) return;
    version = reinterpret_cast<GetExtensionVersionFn>(::dlsym(handle_, "GetExtensionVersion"));
    proc = reinterpret_cast<HttpExtensionProcFn>(::dlsym(handle_, "HttpExtensionProc"));
    terminate = reinterpret_cast<TerminateExtensionFn>(::dlsym(handle_, "TerminateExtension"));
  }
  ~LoadedModule() { Unload(); }
  void Unload() {
    if (handle_ != nullptr) ::dlclose(handle_);
    // Clearing the handle makes Unload safe to call twice, so the destructor does not close it
    // again.
    handle_ = nullptr;
  }
  bool loaded() const { return handle_ != nullptr && version && proc && terminate; }

  GetExtensionVersionFn version = nullptr;
  HttpExtensionProcFn proc = nullptr;
  TerminateExtensionFn terminate = nullptr;

 private:
  void* handle_ = nullptr;
};

TEST(ModuleTest, AnswersThroughThePublishedLayout) {
  testing::TempHome home;
  // Written before loading, since the module reads its settings from the file through the
  // temporary home.
  home.WriteSettings("[global]\npass=secret\n[counter]\nsample=41\n");
  {
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << ::dlerror();

    HSE_VERSION_INFO info{};
    EXPECT_EQ(module.version(&info), TRUE);
    EXPECT_EQ(info.dwExtensionVersion, 0x40000u);
    EXPECT_STREQ(info.lpszExtensionDesc, "Vormel Extension");

    testing::FakeRequest unknown("GET", "Report?x=1");
    // An unknown command fails with status 501 and echoes the query in bold.
    EXPECT_EQ(module.proc(unknown.block()), HSE_STATUS_ERROR);
    EXPECT_EQ(unknown.block()->dwHttpStatusCode, 501u);
    EXPECT_NE(unknown.Written().find("<b>Report?x=1</b>"), std::string::npos);

    testing::FakeRequest missing("GET", "List");
    // "List" without a password is answered "400 Bad Request".
    EXPECT_EQ(module.proc(missing.block()), HSE_STATUS_ERROR);
    EXPECT_EQ(testing::StatusOf(missing), "400 Bad Request");

    testing::FakeRequest refused("GET", "list?pass=SECRET");
    // A refused password is still a successful request; the failure text follows the CRLF that
    // ends the headers.
    EXPECT_EQ(module.proc(refused.block()), HSE_STATUS_SUCCESS);
    EXPECT_EQ(refused.Written(),
              "\r\n<html><head><title>Default MFC Web Server Extension</title></head><body>"
              "Vormel Authorization Failed</body></html>");

    // Three image hits of "sample" start at 41, which gives the 44 read after unloading.
    for (int i = 0; i < 3; ++i) {
      testing::FakeRequest image("GET", "counter?p=df=sample,dd=a");
      EXPECT_EQ(module.proc(image.block()), HSE_STATUS_SUCCESS);
      EXPECT_EQ(testing::StatusOf(image), "200 OK");
      // The first write ends the header block and the second is the GIF body.
      ASSERT_EQ(image.writes.size(), 2u);
      EXPECT_EQ(image.writes[1].substr(0, 6), "GIF89a");
      EXPECT_NE(image.headerSends[0].header.find("Content-Type: image/gif\r\n"), std::string::npos);
    }
    // Each termination flag must be accepted; the module is unloaded only by Unload.
    for (DWORD flags : {0u, HSE_TERM_ADVISORY_UNLOAD, HSE_TERM_MUST_UNLOAD}) {
      EXPECT_EQ(module.terminate(flags), TRUE);
    }
    module.Unload();
  }
  // The unload ran the final commit.
  char value[32];
  GetProfileString("counter", "sample", "", value, sizeof value, home.settingsPath().c_str());
  EXPECT_STREQ(value, "44");
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Empty when the file cannot be opened, which the caller reports as missing.
  return in ? text.str() : std::string();
}

// The first case whose answer differs, for the failure message.
std::string FirstDifference(const std::string& ours, const std::string& theirs) {
  std::size_t at = 0;
  while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
  // The nearest "== " heading at or before that byte names the case, up to the end of its line.
  const std::size_t heading = ours.rfind("== ", at);
  return heading == std::string::npos ? "(start)"
                                      : ours.substr(heading, ours.find('\n', heading) - heading);
}

// The shared table (request_cases.h) against Vormel.so. scripts/windows-test.sh sets
// VORMEL_WINDOWS_ANSWERS to the transcripts the Windows builds wrote under Wine, ':'-separated;
// every one must equal this build's answers byte for byte.
TEST(RequestCases, AnswerAsEveryBuildDoes) {
  testing::TempHome home;
  home.WriteSettings(cases::kCaseSettings);
  std::string transcript;
  {
    LoadedModule module;
    ASSERT_TRUE(module.loaded()) << ::dlerror();
    for (const cases::RequestCase& c : cases::kRequestCases) {
      SCOPED_TRACE(c.name);
      testing::FakeRequest request(c.method, c.query, c.body);
      // Every case gets the same path and content type from the shared table, so answers differ
      // only by method, query and body.
      request.block()->lpszPathInfo = const_cast<char*>(cases::kCasePathInfo);
      request.block()->lpszPathTranslated = const_cast<char*>(cases::kCasePathInfo);
      request.block()->lpszContentType = const_cast<char*>(cases::kCaseContentType);
      const DWORD result = module.proc(request.block());
      // When a case sends headers more than once, the last send is the one recorded.
      const std::string status =
          request.headerSends.empty() ? "" : request.headerSends.back().statusLine;
      const std::string header =
          request.headerSends.empty() ? "" : request.headerSends.back().header;
      const std::string body = request.Written();
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(status, c.status);
      for (const char* part : c.parts) {
        // Null entries are unused slots in a case's parts.
        if (part != nullptr) {
          EXPECT_NE(body.find(part), std::string::npos) << part;
        }
      }
      // The transcript keeps result, header send count, status, header and body per case, for
      // comparison with other builds.
      transcript += cases::Transcript(c, result, static_cast<int>(request.headerSends.size()),
                                      status, header, body);
    }
    module.Unload();
  }
  for (const auto& row : cases::kCountersAfterUnload) {
    char value[32];
    // A row with a null value expects the key to be absent, which the "<missing>" default reveals.
    GetProfileString("counter", row.key, "<missing>", value, sizeof value,
                     home.settingsPath().c_str());
    EXPECT_STREQ(value, row.value != nullptr ? row.value : "<missing>") << row.key;
  }
  // Written beside the build's bin directory, where it can be compared with other builds'
  // transcripts.
  std::ofstream(BinDir() + "/../request_cases.txt", std::ios::binary) << transcript;

  const char* others = std::getenv("VORMEL_WINDOWS_ANSWERS");
  // Without the variable only this build's answers are checked.
  if (others == nullptr || *others == '\0') return;
  std::stringstream paths(others);
  for (std::string path; std::getline(paths, path, ':');) {
    const std::string theirs = ReadBytes(path);
    ASSERT_FALSE(theirs.empty()) << path << " is missing: run the Windows tests first";
    // The transcripts are compared as a whole; the message names the first differing case instead
    // of printing both.
    EXPECT_TRUE(theirs == transcript)
        << path << " differs from this build's answers (build/dev/request_cases.txt), first at "
        << FirstDifference(transcript, theirs);
  }
}

}  // namespace
}  // namespace vormel
