// Maintenance changes as the settings file takes them: a write the file refused, and the value
// text a reset leaves in the file until a commit pass writes the number.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "tests/manager/maintenance_settings.h"
#include "tests/manager/manager_fixture.h"

namespace vormel::testing {
namespace {

class SettingsFileMaintenanceTest : public ManagerTest {};

// A change the file did not take is reported, and the table stays as the file is. The file
// is given a name so long that the temporary beside it cannot be created (root ignores modes).
TEST_F(SettingsFileMaintenanceTest, FailedFileWriteChangesNothing) {
  Start(kIni);
  const std::string dir = std::filesystem::temp_directory_path().string() + "/";
  const std::size_t room = kPathCapacity - 1 - dir.size();
  ASSERT_GE(room, 250u) << "temporary directory path too long for this test";
  const std::filesystem::path path =
      dir + std::to_string(std::random_device()()) + std::string(250 - 10, 'v');
  std::filesystem::copy_file(home_ / "vormel.ini", path);
  server_->store().RedirectSettingsFileForTests(path.c_str());
  for (const char* type : {"add", "reset", "del"}) {
    const char* name = std::string(type) == "add" ? "fresh" : "alpha";
    EXPECT_EQ(MessageOf(CommandPage(type, name, "3", kPass)),
              "Error  Could not write settings file")
        << type;
    EXPECT_EQ(Slots(), kSlots) << type;
    EXPECT_EQ(Section("counter"), kCounter) << type;
    EXPECT_EQ(Section("desc"), kDesc) << type;
  }
  std::filesystem::remove(path);
}

TEST_F(SettingsFileMaintenanceTest, ResetValueStandsInTheFileUntilACommitWritesTheNumber) {
  Start(kIni);
  CommandPage("reset", "alpha", "12abc", kPass);
  EXPECT_NE(FileText().find("alpha=12abc\r\n"), std::string::npos);
  server_.reset();  // the final commit pass writes the changed value
  EXPECT_NE(FileText().find("alpha=12\r\n"), std::string::npos);
  server_ = std::make_unique<CounterExtension>();
}

}  // namespace
}  // namespace vormel::testing
