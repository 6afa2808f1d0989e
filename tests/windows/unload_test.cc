// One life of Vormel.dll in a process of its own, ended the way a server worker ends it:
//   unload_test load  DIR   LoadLibraryA, then FreeLibrary at once
//   unload_test serve DIR   8 threads of image requests, TerminateExtension, FreeLibrary, exit
//   unload_test exit  DIR   8 threads of image requests, then exit without FreeLibrary
// DIR holds vormel.ini (VORMEL_HOME) and receives result.txt: the hits served and how long
// FreeLibrary took. Standard handles may be closed, so nothing is printed; unload_runs.sh
// starts it, times it to its exit and reads the settings file back.
#include <httpext.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/windows/loaded_module.h"

namespace vormel {
namespace {

constexpr int kThreads = 8;
constexpr int kRequestsPerThread = 250;

struct Worker {
  Module* module = nullptr;
  LONG served = 0;        // requests the module answered with an image
  char failure[96] = {};  // the first request that was not: its status and answer
};

DWORD WINAPI ServeImages(LPVOID argument) {
  Worker& worker = *static_cast<Worker*>(argument);
  for (int i = 0; i < kRequestsPerThread; ++i) {
    Request request("GET", "counter?p=df=hits,dd=a");
    const DWORD status = worker.module->proc(request.block());
    if (status == HSE_STATUS_SUCCESS && request.body.find("GIF89a") != std::string::npos) {
      ++worker.served;
    } else if (worker.failure[0] == '\0') {
      std::snprintf(worker.failure, sizeof worker.failure, "status=%lu http=%lu body=%lu bytes",
                    static_cast<unsigned long>(status),
                    static_cast<unsigned long>(request.block()->dwHttpStatusCode),
                    static_cast<unsigned long>(request.body.size()));
    }
  }
  return 0;
}

// Runs the request threads to their end; returns the number of images served and keeps the
// first failure in `failure`.
long Serve(Module& module, std::string& failure) {
  Worker workers[kThreads];
  HANDLE threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    workers[i].module = &module;
    threads[i] = CreateThread(nullptr, 0, &ServeImages, &workers[i], 0, nullptr);
    if (threads[i] == nullptr) return -1;
  }
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  long served = 0;
  for (int i = 0; i < kThreads; ++i) {
    CloseHandle(threads[i]);
    served += workers[i].served;
    if (failure.empty()) failure = workers[i].failure;
  }
  return served;
}

void Report(const std::string& dir, const char* mode, bool loaded, long served, long unloadMs,
            const std::string& failure = "") {
  const std::string path = dir + "\\result.txt";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char line[256];
  const int length = std::snprintf(
      line, sizeof line, "mode=%s loaded=%d served=%ld unload_ms=%ld%s%s\n", mode, loaded ? 1 : 0,
      served, unloadMs, failure.empty() ? "" : " first failure: ", failure.c_str());
  DWORD put = 0;
  WriteFile(file, line, static_cast<DWORD>(length), &put, nullptr);
  CloseHandle(file);
}

}  // namespace
}  // namespace vormel

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const std::string dir = argv[2];
  if (mode != "load" && mode != "serve" && mode != "exit") return 2;
  SetEnvironmentVariableA("VORMEL_HOME", dir.c_str());

  vormel::Module module(vormel::ProgramDirectory() + "Vormel.dll");
  if (!module.Loaded()) {
    vormel::Report(dir, mode.c_str(), false, 0, -1);
    return 1;
  }
  long served = 0;
  std::string failure;
  if (mode != "load") {
    HSE_VERSION_INFO info{};
    if (module.version(&info) != TRUE || info.dwExtensionVersion != 0x40000) return 1;
    served = vormel::Serve(module, failure);
    module.terminate(HSE_TERM_MUST_UNLOAD);
  }
  if (mode == "exit") {
    // Written before the exit: the module's final commit happens in the exit itself.
    vormel::Report(dir, mode.c_str(), true, served, -1, failure);
    module.Abandon();
    return 0;
  }
  const DWORD start = GetTickCount();
  const bool freed = module.Unload();
  const long unloadMs = static_cast<long>(GetTickCount() - start);
  vormel::Report(dir, mode.c_str(), freed, served, unloadMs, failure);
  return freed ? 0 : 1;
}
