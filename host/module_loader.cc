/*
 * Loads the module with dlopen, resolves its three entry points and asks GetExtensionVersion
 * whether it will run. Terminate and Unload end it, in that order. terminated_ makes
 * TerminateExtension run at most once, so an Unload after Terminate, or the destructor after
 * Unload, does not call it again. ModulePathFor and DefaultModulePath choose the file that Load
 * gets.
 */
#include "host/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <filesystem>

namespace vormel {

namespace {

std::string DlError() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

}  // namespace

std::unique_ptr<Module> Module::Load(const std::string& path, std::string& error) {
  // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather than on
  // the first request. RTLD_LOCAL keeps the module's symbols out of later lookups.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    error = "cannot load module: " + DlError();
    return nullptr;
  }
  auto resolve = [&](const char* name) -> void* {
    dlerror();
    void* symbol = dlsym(handle, name);
    // error is set only while it is empty, so only the first missing entry point is named.
    // Clearing it first keeps text the caller left in it from hiding the reason.
    if (!symbol && error.empty()) error = "module " + path + " lacks the entry point " + name;
    return symbol;
  };
  error.clear();
  auto get_version = reinterpret_cast<GetExtensionVersionFn>(resolve("GetExtensionVersion"));
  auto proc = reinterpret_cast<HttpExtensionProcFn>(resolve("HttpExtensionProc"));
  auto terminate = reinterpret_cast<TerminateExtensionFn>(resolve("TerminateExtension"));
  if (!get_version || !proc || !terminate) {
    dlclose(handle);
    return nullptr;
  }
  HSE_VERSION_INFO version{};
  if (!get_version(&version)) {
    // Like the web server: a module that declines is unloaded without TerminateExtension.
    dlclose(handle);
    error = "module " + path + " refused to start (GetExtensionVersion answered FALSE)";
    return nullptr;
  }
  // The module fills this description, and main prints it with %s. Forcing a terminator into the
  // last byte bounds that read.
  version.lpszExtensionDesc[sizeof version.lpszExtensionDesc - 1] = '\0';
  return std::make_unique<Module>(handle, proc, terminate, version);
}

Module::Module(void* handle, HttpExtensionProcFn proc, TerminateExtensionFn terminate,
               const HSE_VERSION_INFO& version)
    : handle_(handle), proc_(proc), terminate_(terminate), version_(version) {}

Module::~Module() { Unload(); }

bool Module::Terminate() {
  if (terminated_) return true;
  terminated_ = true;
  return terminate_(HSE_TERM_MUST_UNLOAD) != FALSE;
}

void Module::Unload() {
  if (!handle_) return;
  Terminate();
  dlclose(handle_);
  handle_ = nullptr;
}

std::string ModulePathFor(const std::string& program_path) {
  std::filesystem::path directory = std::filesystem::path(program_path).parent_path();
  std::filesystem::path installed =
      (directory / VORMEL_MODULE_DIR_FROM_BIN / "Vormel.so").lexically_normal();
  std::error_code ec;
  if (std::filesystem::is_regular_file(installed, ec)) return installed.string();
  return (directory / "Vormel.so").string();
}

std::string DefaultModulePath() {
  std::array<char, 4096> buffer{};
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return "Vormel.so";
  return ModulePathFor(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

}  // namespace vormel
