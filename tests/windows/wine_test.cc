// Vormel.dll as the web server drives it, on Windows or under Wine: loaded with LoadLibraryA,
// reached through its three exports only, fed request blocks whose callbacks live here. Prints
// every failed check, then "N passed, N failed"; the exit status is non-zero on any failure.
#include <gif_lib.h>
#include <httpext.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/module/request_cases.h"
#include "tests/windows/loaded_module.h"

namespace vormel {
namespace {

class Checker {
 public:
  void Expect(bool ok, const std::string& what, const std::string& detail = {}) {
    if (ok) {
      ++passed_;
      return;
    }
    ++failed_;
    std::printf("FAILED: %s\n", what.c_str());
    if (!detail.empty()) std::printf("  got: %.600s\n", detail.c_str());
  }
  int Finish() const {
    std::printf("%d passed, %d failed\n", passed_, failed_);
    return failed_ == 0 && passed_ > 0 ? 0 : 1;
  }

 private:
  int passed_ = 0;
  int failed_ = 0;
};

Checker check;

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

struct GifSource {
  const std::string* bytes;
  std::size_t offset;
};

int ReadGif(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  std::size_t n = source->bytes->size() - source->offset;
  if (n > static_cast<std::size_t>(length)) n = static_cast<std::size_t>(length);
  std::memcpy(out, source->bytes->data() + source->offset, n);
  source->offset += n;
  return static_cast<int>(n);
}

// Decodes the whole GIF; returns "" when it is a well-formed image, else what went wrong.
std::string DecodeProblem(const std::string& bytes) {
  if (bytes.compare(0, 6, "GIF89a") != 0) return "no GIF89a signature";
  GifSource source{&bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, &ReadGif, &error);
  if (gif == nullptr) return std::string("DGifOpen: ") + GifErrorString(error);
  std::string problem;
  if (DGifSlurp(gif) != GIF_OK) {
    problem = std::string("DGifSlurp: ") + GifErrorString(gif->Error);
  } else if (gif->SWidth <= 0 || gif->SHeight <= 0 || gif->ImageCount < 1) {
    problem = "empty image";
  } else {
    const SavedImage& image = gif->SavedImages[0];
    if (image.ImageDesc.Width <= 0 || image.ImageDesc.Height <= 0) problem = "empty frame";
  }
  DGifCloseFile(gif, &error);
  return problem;
}

// Rows of the Windows-only checks below; `parts` must all appear in the body.
struct Case {
  const char* name;
  const char* method;
  const char* query;
  const char* body;
  DWORD result;
  const char* status;
  std::vector<const char*> parts;
};

// What every answer of a case table must show: the extension's result, one header send with
// the status line, and each expected text (a null one is skipped) in the body.
template <typename Parts>
void CheckAnswer(const Request& request, DWORD result, const char* name, DWORD expectedResult,
                 const char* status, const Parts& parts) {
  check.Expect(result == expectedResult,
               std::string(name) + ": result " + std::to_string(expectedResult),
               std::to_string(result));
  check.Expect(request.headerSends == 1 && request.statusLine == status,
               std::string(name) + ": status " + status, request.statusLine);
  for (const char* part : parts) {
    if (part == nullptr) continue;
    check.Expect(Contains(request.body, part), std::string(name) + ": body has " + part,
                 request.body);
  }
}

void RunCases(Module& module, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Request request(c.method, c.query, c.body);
    CheckAnswer(request, module.proc(request.block()), c.name, c.result, c.status, c.parts);
  }
}

// The shared request table: checks each answer against its row (and decodes every image with
// giflib), and returns the transcript the Linux module test compares with its own.
std::string RunSharedCases(Module& module) {
  std::string transcript;
  for (const cases::RequestCase& c : cases::kRequestCases) {
    Request request(c.method, c.query, c.body);
    request.block()->lpszPathInfo = const_cast<char*>(cases::kCasePathInfo);
    request.block()->lpszPathTranslated = const_cast<char*>(cases::kCasePathInfo);
    request.block()->lpszContentType = const_cast<char*>(cases::kCaseContentType);
    const DWORD result = module.proc(request.block());
    CheckAnswer(request, result, c.name, c.result, c.status, c.parts);
    const std::size_t gif = request.body.find("GIF89a");
    if (gif != std::string::npos) {
      const std::string problem = DecodeProblem(request.body.substr(gif));
      check.Expect(problem.empty(), std::string(c.name) + ": image decodes", problem);
    }
    transcript += cases::Transcript(c, result, request.headerSends, request.statusLine,
                                    request.header, request.body);
  }
  return transcript;
}

// Requests an image of counter `name` and checks that a whole, decodable GIF comes back.
void CheckImage(Module& module, const char* name) {
  const std::string query = std::string("counter?p=df=") + name;
  Request request("GET", query.c_str());
  const DWORD result = module.proc(request.block());
  check.Expect(result == HSE_STATUS_SUCCESS && request.statusLine == "200 OK",
               query + ": answered 200", request.statusLine);
  check.Expect(Contains(request.header, "Content-Type: image/gif\r\n"), query + ": GIF type",
               request.header);
  const std::string gif = request.body.size() >= 2 ? request.body.substr(2) : std::string();
  check.Expect(request.body.compare(0, 2, "\r\n") == 0 &&
                   Contains(request.header,
                            ("Content-Length: " + std::to_string(gif.size()) + "\r\n").c_str()),
               query + ": length matches the image", request.header);
  const std::string problem = DecodeProblem(gif);
  check.Expect(problem.empty(), query + ": image decodes", problem);
}

// A fresh folder under the temporary directory, named for the test and this process.
std::string MakeHome(const char* test) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string home =
      std::string(temp) + "vormel-wine-" + test + "-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(home.c_str(), nullptr);
  return home;
}

std::string ReadFileText(const std::string& path) {
  std::string text;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return text;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  CloseHandle(file);
  return text;
}

bool WriteFileText(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
                  put == text.size();
  CloseHandle(file);
  return ok;
}

// Reads a value back with the system's own INI reader: the file must be one Windows tools read.
std::string SystemProfileValue(const char* section, const char* key, const std::string& path) {
  char value[256];
  GetPrivateProfileStringA(section, key, "<missing>", value, sizeof value, path.c_str());
  return value;
}

// Settings in the directory VORMEL_HOME names: pages, maintenance, images, the file after unload.
void TestWithSettingsHome(const std::string& dll, std::string& transcript) {
  const std::string home = MakeHome("test");
  const std::string settings = home + "\\vormel.ini";
  check.Expect(WriteFileText(settings, cases::kCaseSettings), "seed settings written");
  SetEnvironmentVariableA("VORMEL_HOME", (home + "\\").c_str());

  Module module(dll);
  check.Expect(module.Loaded(), "LoadLibraryA and the three exports");
  if (!module.Loaded()) return;

  HSE_VERSION_INFO info{};
  check.Expect(module.version(&info) == TRUE, "GetExtensionVersion succeeds");
  check.Expect(info.dwExtensionVersion == 0x40000, "extension version 4.0",
               std::to_string(info.dwExtensionVersion));
  check.Expect(std::strcmp(info.lpszExtensionDesc, "Vormel Extension") == 0,
               "description from the string table", info.lpszExtensionDesc);

  transcript = RunSharedCases(module);

  for (DWORD flags : {DWORD{0}, DWORD{HSE_TERM_ADVISORY_UNLOAD}, DWORD{HSE_TERM_MUST_UNLOAD}}) {
    check.Expect(module.terminate(flags) == TRUE,
                 "TerminateExtension(" + std::to_string(flags) + ")");
  }
  check.Expect(module.Unload(), "FreeLibrary");

  // The final commit at unload wrote the image hits; maintenance wrote its own changes.
  const std::string text = ReadFileText(settings);
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } kExpected[] = {
      {"desc", "seed", "Seeded,2020/01/02"},
      {"desc", "Mixed", "<missing>"},
      {"global", "pass", "secret"},
      {"other", "spaced key", "kept as is"},
  };
  for (const auto& row : cases::kCountersAfterUnload) {
    const char* value = row.value != nullptr ? row.value : "<missing>";
    check.Expect(SystemProfileValue("counter", row.key, settings) == value,
                 std::string("after unload: [counter] ") + row.key + " = " + value, text);
  }
  for (const auto& row : kExpected) {
    check.Expect(SystemProfileValue(row.section, row.key, settings) == row.value,
                 std::string("after unload: [") + row.section + "] " + row.key + " = " + row.value,
                 text);
  }
  check.Expect(SystemProfileValue("desc", "fresh", settings).compare(0, 6, "Fresh,") == 0,
               "after unload: [desc] fresh holds the description and date", text);
  for (const char* line :
       {"; hand-written settings\r\n[global]\r\npass=secret\r\n\r\n[Counter]\r\n",
        "[other]\r\n  spaced key = kept as is  \r\n"}) {
    check.Expect(Contains(text, line), "untouched lines kept byte for byte", text);
  }
  bool crlf = !text.empty() && !Contains(text, "\r\r");
  for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
    crlf = crlf && i > 0 && text[i - 1] == '\r';
  }
  check.Expect(crlf, "every line of the file still ends in CRLF", text);

  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((home + "\\*.tmp").c_str(), &found);
  check.Expect(search == INVALID_HANDLE_VALUE, "no temporary file left beside the settings");
  if (search != INVALID_HANDLE_VALUE) FindClose(search);

  DeleteFileA(settings.c_str());
  RemoveDirectoryA(home.c_str());
}

// The counting settings and the exchange commands in the DLL: the visitor window (with its key
// from BCryptGenRandom), Value, Export and Import. The request blocks carry no address or
// User-Agent, so every request comes from one visitor.
void TestCountingAndExchange(const std::string& dll) {
  const std::string home = MakeHome("count");
  const std::string settings = home + "\\vormel.ini";
  check.Expect(WriteFileText(settings,
                             "[global]\r\npass=secret\r\nwindow=60\r\n[counter]\r\nw=0\r\n"
                             "[desc]\r\nw=Windowed,2026/01/02\r\n"),
               "counting settings written");
  SetEnvironmentVariableA("VORMEL_HOME", (home + "\\").c_str());
  {
    Module module(dll);
    check.Expect(module.Loaded(), "LoadLibraryA with window=60");
    if (!module.Loaded()) return;
    CheckImage(module, "w");
    CheckImage(module, "w");
    // A badge of the same visitor inside the window: drawn, not counted.
    RunCases(module, {{"badge within the window",
                       "GET",
                       "badge?p=df=w,style=for-the-badge",
                       "",
                       HSE_STATUS_SUCCESS,
                       "200 OK",
                       {"<svg xmlns=", ">VIEWS</text>", ">1</text></g></svg>"}},
                      {"badge of no counter",
                       "GET",
                       "badge?p=df=nosuch",
                       "",
                       HSE_STATUS_SUCCESS,
                       "200 OK",
                       {">no such counter</text></g></svg>"}}});
    RunCases(module,
             {
                 {"value after a reload within the window",
                  "GET",
                  "value?name=w",
                  "",
                  HSE_STATUS_SUCCESS,
                  "200 OK",
                  {"{\"name\":\"w\",\"value\":1}"}},
                 {"value of no counter",
                  "GET",
                  "value?name=nosuch",
                  "",
                  HSE_STATUS_SUCCESS,
                  "404 Not Found",
                  {"{\"error\":\"no such counter\"}"}},
                 {"export",
                  "POST",
                  "export",
                  "pass=secret",
                  HSE_STATUS_SUCCESS,
                  "200 OK",
                  {"name,value,description,created\r\nw,1,Windowed,2026/01/02\r\n"}},
                 {"import",
                  "POST",
                  "import",
                  "pass=secret&csv=name%2Cvalue%2Cdescription%2Ccreated%0D%0Aw%2C7%2Cx%2Cy%0D%0A"
                  "new%2C5%2CNew%2C2026%2F02%2F03%0D%0A",
                  HSE_STATUS_SUCCESS,
                  "200 OK",
                  {"Imported 2 counters (1 added, 1 updated)", "<TD>new</TD>", "lit=00000005",
                   "lit=00000007"}},
             });
    check.Expect(module.Unload(), "FreeLibrary after the exchange");
  }
  check.Expect(SystemProfileValue("desc", "new", settings) == "New,2026/02/03",
               "imported description and date in the file", ReadFileText(settings));
  check.Expect(SystemProfileValue("counter", "w", settings) == "7", "imported value in the file",
               ReadFileText(settings));
  DeleteFileA(settings.c_str());
  RemoveDirectoryA(home.c_str());
}

// A server's pool starts and ends worker threads while others serve: each ending thread must
// leave the heap as it found it. Thousands of short-lived threads, a few images each; every
// answer must be a whole image and every hit must reach the file.
struct ShortLivedWorker {
  Module* module = nullptr;
  LONG* served = nullptr;
  LONG* bad = nullptr;
};

DWORD WINAPI ServeAFewImages(LPVOID argument) {
  const ShortLivedWorker& worker = *static_cast<const ShortLivedWorker*>(argument);
  for (int i = 0; i < 3; ++i) {
    Request request("GET", "counter?p=df=pool,dd=a");
    const bool whole =
        worker.module->proc(request.block()) == HSE_STATUS_SUCCESS &&
        request.body.compare(0, 8, "\r\nGIF89a") == 0 &&
        Contains(request.header,
                 ("Content-Length: " + std::to_string(request.body.size() - 2) + "\r\n").c_str());
    InterlockedIncrement(whole ? worker.served : worker.bad);
  }
  return 0;
}

void TestThreadsThatComeAndGo(const std::string& dll) {
  const std::string home = MakeHome("threads");
  const std::string settings = home + "\\vormel.ini";
  check.Expect(WriteFileText(settings, "[global]\r\ncommit=3600\r\n[counter]\r\npool=0\r\n"),
               "pool settings written");
  SetEnvironmentVariableA("VORMEL_HOME", (home + "\\").c_str());
  constexpr int kRounds = 2000;
  constexpr int kThreads = 8;
  LONG served = 0;
  LONG bad = 0;
  {
    Module module(dll);
    check.Expect(module.Loaded(), "LoadLibraryA for the thread rounds");
    if (!module.Loaded()) return;
    ShortLivedWorker worker{&module, &served, &bad};
    for (int round = 0; round < kRounds; ++round) {
      HANDLE threads[kThreads];
      int started = 0;
      for (; started < kThreads; ++started) {
        threads[started] = CreateThread(nullptr, 0, &ServeAFewImages, &worker, 0, nullptr);
        if (threads[started] == nullptr) break;
      }
      WaitForMultipleObjects(static_cast<DWORD>(started), threads, TRUE, INFINITE);
      for (int i = 0; i < started; ++i) CloseHandle(threads[i]);
      if (started < kThreads) break;
    }
    check.Expect(served == kRounds * kThreads * 3 && bad == 0,
                 "short-lived threads: every answer a whole image",
                 std::to_string(served) + " whole, " + std::to_string(bad) + " not");
    check.Expect(module.Unload(), "FreeLibrary after the thread rounds");
  }
  check.Expect(SystemProfileValue("counter", "pool", settings) == std::to_string(served),
               "every hit of the thread rounds in the file", ReadFileText(settings));
  DeleteFileA(settings.c_str());
  RemoveDirectoryA(home.c_str());
}

// Without VORMEL_HOME the settings live in the system directory.
void TestWithSystemDirectory(const std::string& dll) {
  SetEnvironmentVariableA("VORMEL_HOME", nullptr);
  char system[MAX_PATH];
  const UINT length = GetSystemDirectoryA(system, sizeof system);
  check.Expect(length > 0 && length < sizeof system, "GetSystemDirectoryA");
  const std::string settings = std::string(system) + "\\vormel.ini";
  DeleteFileA(settings.c_str());

  {
    Module module(dll);
    check.Expect(module.Loaded(), "second LoadLibraryA");
    if (!module.Loaded()) return;
    Request add("POST", "command", "name=sys&desc=System&pass=-&type=add");
    check.Expect(
        module.proc(add.block()) == HSE_STATUS_SUCCESS && Contains(add.body, "Counter Added!"),
        "add with the default password", add.body);
    CheckImage(module, "sys");
    CheckImage(module, "sys");
    check.Expect(module.Unload(), "second FreeLibrary");
  }
  check.Expect(SystemProfileValue("counter", "sys", settings) == "2",
               "system directory file holds the counter after unload", ReadFileText(settings));
  DeleteFileA(settings.c_str());
}

}  // namespace
}  // namespace vormel

// wine_test [TRANSCRIPT]: the answers to the shared request cases go to TRANSCRIPT, for the
// Linux module test to compare with its own.
int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // progress stays visible if a step hangs
  // Kandri.dll is found beside Vormel.dll, as on the server.
  const std::string dll = vormel::ProgramDirectory() + "Vormel.dll";
  std::string transcript;
  vormel::TestWithSettingsHome(dll, transcript);
  vormel::TestCountingAndExchange(dll);
  vormel::TestThreadsThatComeAndGo(dll);
  vormel::TestWithSystemDirectory(dll);
  if (argc > 1) {
    vormel::check.Expect(vormel::WriteFileText(argv[1], transcript),
                         std::string("transcript written to ") + argv[1]);
  }
  return vormel::check.Finish();
}
