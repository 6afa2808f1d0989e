// First run creates the settings file with a fresh password once and never overwrites it.
#include "host/first_run.h"
#include "tests/support/http_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace vormel {
namespace {

using vormel::testing::ReadFile;

// Each test gets a fresh directory under /tmp as its settings home, so a settings file written by
// one test is never seen by another.
class FirstRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing six X characters in place, so the pattern must be a writable
    // array and the created path is read back from it.
    char pattern[] = "/tmp/vormel-first-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
  }
  // remove_all deletes the home together with the settings file written into it.
  void TearDown() override { std::filesystem::remove_all(home_); }
  // Reads the settings file that EnsureSettingsFile writes into the home; the tests compare its
  // whole text.
  std::string Settings() { return ReadFile(home_ + "/vormel.ini"); }
  std::string home_;
};

TEST_F(FirstRunTest, CreatesOnceWithARandomPassword) {
  FirstRunResult first = EnsureSettingsFile(home_);
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_TRUE(first.new_password.has_value());
  // Exactly sixteen letters or digits, the same alphabet whose 62 characters RandomPasswordTest
  // expects to see drawn.
  EXPECT_TRUE(std::regex_match(*first.new_password, std::regex("[A-Za-z0-9]{16}")));
  std::string text = Settings();
  // The whole file must match: the new password, a history of 400 days, one counter named sample
  // at zero, and its description ending in a date of four, two and two digits.
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\\[global\\]\npass=" + *first.new_password +
                       "\nhistory=400\n\\[counter\\]\nsample=0\n\\[desc\\]\nsample=Sample counter,"
                       "[0-9]{4}/[0-9]{2}/[0-9]{2}\n")));
  struct stat info {};
  ASSERT_EQ(stat((home_ + "/vormel.ini").c_str(), &info), 0);
  // Only the permission bits are compared; 0600 leaves the file readable and writable by its owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A second call on the same home finds the file, reports no new password and leaves the text
  // byte for byte as it was.
  FirstRunResult second = EnsureSettingsFile(home_);
  EXPECT_TRUE(second.ok);
  EXPECT_FALSE(second.new_password.has_value());
  EXPECT_EQ(Settings(), text);
}

// With --metrics the new file turns on the module's figures too; an existing file still stays.
TEST_F(FirstRunTest, WithMetricsTheNewFileTurnsThemOn) {
  FirstRunResult first = EnsureSettingsFile(home_, true);
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_TRUE(first.new_password.has_value());
  EXPECT_EQ(Settings().find("[global]\npass=" + *first.new_password +
                            "\nmetrics=1\nhistory=400\n[counter]\n"),
            0u)
      << Settings();
}

TEST_F(FirstRunTest, ExistingFileIsNeverTouched) {
  { std::ofstream(home_ + "/vormel.ini") << "[global]\npass=mine\n[counter]\nsample=5\n"; }
  FirstRunResult result = EnsureSettingsFile(home_);
  EXPECT_TRUE(result.ok);
  EXPECT_FALSE(result.new_password.has_value());
  EXPECT_EQ(Settings(), "[global]\npass=mine\n[counter]\nsample=5\n");
}

TEST_F(FirstRunTest, UnwritableHomeIsAnError) {
  // The parent directories do not exist, so the file cannot be created and the error text must say
  // so.
  FirstRunResult result = EnsureSettingsFile(home_ + "/missing/dir");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("cannot create"), std::string::npos);
}

TEST(RandomPasswordTest, DrawsEveryCharacterAndRepeatsNothing) {
  std::set<std::string> seen;
  std::set<char> characters;
  // 200 passwords of 16 characters make 3200 draws; every password must differ from all the
  // others, and each of the 62 letters and digits must turn up.
  for (int i = 0; i < 200; ++i) {
    std::string password = RandomPassword(16);
    ASSERT_EQ(password.size(), 16u);
    seen.insert(password);
    characters.insert(password.begin(), password.end());
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(characters.size(), 62u);  // 3200 draws over 62 characters leave none out
}

TEST_F(FirstRunTest, AFreshPasswordNeedsNoWarningAMissingFileDoes) {
  // Before any file exists the warning names the missing password; once EnsureSettingsFile has
  // written a fresh one, the warning is empty.
  EXPECT_NE(WeakPasswordWarning(home_).find("no service password is set"), std::string::npos);
  ASSERT_TRUE(EnsureSettingsFile(home_).ok);
  EXPECT_EQ(WeakPasswordWarning(home_), "");
}

}  // namespace
}  // namespace vormel
