// Loading refuses a module that lacks an entry point or declines to start, and unloading runs
// TerminateExtension and then the module's static destruction.
#include "host/module_loader.h"
#include "tests/support/http_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vormel {
namespace {

using vormel::testing::ReadFile;

class ModuleLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vormel-loader-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    setenv("VORMEL_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VORMEL_HOME");
    // Clearing FAKE_MODULE_REFUSE here as well keeps a case that stopped early from leaving the
    // variable set for the next test.
    unsetenv("FAKE_MODULE_REFUSE");
    std::filesystem::remove_all(home_);
  }
  std::string ModuleLog() { return ReadFile(home_ + "/fake_module.log"); }
  std::string home_;
};

TEST_F(ModuleLoaderTest, LoadsReportsVersionAndUnloadsInOrder) {
  std::string error;
  std::unique_ptr<Module> module = Module::Load(FAKE_MODULE_PATH, error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_EQ(module->version().dwExtensionVersion, 0x40000u);
  EXPECT_STREQ(module->version().lpszExtensionDesc, "Fake Module");
  // Loading writes nothing to the log; only Unload adds lines, TerminateExtension's before the
  // module's static destruction.
  EXPECT_EQ(ModuleLog(), "");
  module->Unload();
  EXPECT_EQ(ModuleLog(), "terminated\nunloaded\n");
  module->Unload();  // a second unload changes nothing
  EXPECT_EQ(ModuleLog(), "terminated\nunloaded\n");
}

TEST_F(ModuleLoaderTest, Refusals) {
  struct Case {
    const char* name;
    const char* path;
    bool refuse;
    const char* message_part;
  } cases[] = {
      {"missing file", "/nonexistent/Vormel.so", false, "cannot load module"},
      {"missing export", FAKE_MODULE_INCOMPLETE_PATH, false,
       "lacks the entry point TerminateExtension"},
      {"declined", FAKE_MODULE_PATH, true, "GetExtensionVersion answered FALSE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The refusal variable is set only for the declined case and removed after each case, so the
    // other cases load normally.
    if (c.refuse) setenv("FAKE_MODULE_REFUSE", "1", 1);
    std::string error;
    EXPECT_EQ(Module::Load(c.path, error), nullptr);
    EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
    unsetenv("FAKE_MODULE_REFUSE");
  }
  // A declined module is unloaded without TerminateExtension.
  EXPECT_EQ(ModuleLog().find("terminated"), std::string::npos);
}

// An installed program takes the module from the install layout's module directory, a build
// tree's from beside itself.
TEST(DefaultModulePathTest, InstalledLayoutFirst) {
  char pattern[] = "/tmp/vormel-layout-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  const std::string program = (root / "usr/bin/vormel-host").string();
  const std::filesystem::path installed =
      (root / "usr/bin" / VORMEL_MODULE_DIR_FROM_BIN / "Vormel.so").lexically_normal();
  // Before the installed file exists, the lookup falls back to the program's own directory.
  EXPECT_EQ(ModulePathFor(program), (root / "usr/bin/Vormel.so").string());
  std::filesystem::create_directories(installed.parent_path());
  std::ofstream(installed) << "x";
  EXPECT_EQ(ModulePathFor(program), installed.string());
  // From usr/bin, VORMEL_MODULE_DIR_FROM_BIN must climb to usr/lib/vormel for this normalized path
  // to match.
  EXPECT_EQ(installed, root / "usr/lib/vormel/Vormel.so");  // the Debian layout
  std::filesystem::remove_all(root);
}

TEST(DefaultModulePathTest, BesideTheProgram) {
  std::string path = DefaultModulePath();
  // /proc/self/exe names this test binary, so the expected path is its directory, slash included,
  // plus Vormel.so.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(path, self.substr(0, self.rfind('/') + 1) + "Vormel.so");
}

}  // namespace
}  // namespace vormel
