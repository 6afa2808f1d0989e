/*
 * The manager's list page is read again and again while a second thread adds, resets and deletes
 * counters, once over each backend. Every page must hold only whole rows. The main thread reads
 * until the changer is done, and always at least once. It walks the rows between the form's submit
 * row and the table's end with a regex anchored at each step, so a torn row stops the walk short
 * of the closing tags and fails the final check. Afterwards two commands confirm the changer's net
 * effect on the names.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "tests/manager/fake_store_fixture.h"

namespace vormel::testing {
namespace {

// Over the settings file and over the in-memory backend: the walk's guarantee is the store's,
// whichever backend makes the changes.
class ManagerConcurrencyTest : public FakeManagerTest, public ::testing::WithParamInterface<bool> {
 protected:
  // True builds the fake-backed server and false the file-backed one; the instantiation below
  // names them Memory and File.
  void StartOnBackend(const std::string& ini) {
    if (GetParam()) {
      FakeManagerTest::Start(ini);
    } else {
      ManagerTest::Start(ini);
    }
  }
};

// Pages written while other requests add, reset and delete list only whole rows, alternating.
TEST_P(ManagerConcurrencyTest, PagesDuringChangesListWholeRows) {
  StartOnBackend(
      "[global]\r\npass=pw\r\n[counter]\r\nkeep=1\r\n[desc]\r\nkeep=Kept,2000/01/01\r\n");
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; i < 80; ++i) {
      const std::string name = "c" + std::to_string(i);
      CommandPage("add", name.c_str(), "D", "pw");
      CommandPage("reset", name.c_str(), std::to_string(i * 7).c_str(), "pw");
      // Only even-numbered counters are deleted, so c1 survives and c0 is gone, as the checks
      // after join expect.
      if (i % 2 == 0) CommandPage("del", name.c_str(), "", "pw");
    }
    done = true;
  });
  const std::regex row(
      "<TR( BGCOLOR=#FFFFAA)?><TD>(keep|c[0-9]+)</TD><TD><IMG ALIGN=middle "
      "SRC=\"Vormel.dll\\?counter\\?p=lit=[0-9]{8}\"></TD><TD>(Kept|D)</TD><TD>"
      "(2000/01/01|2024/05/06)</TD></TR>\r\n");
  int pages = 0;
  // The pages == 0 test forces one read even when the changer finishes before the first page.
  while (!done || pages == 0) {
    const std::string page = ListPage("pw");
    const std::string end = "</TABLE></FORM>\r\n";
    // 25 is the length of the marker, so at points just past the form's header row, where the
    // first counter row starts.
    std::size_t at = page.find("VALUE=Submit></TD></TR>\r\n") + 25;
    bool yellow = false;
    // match_continuous makes each row begin exactly at at, within the region before the end
    // marker, so stray text between rows ends the loop.
    for (std::smatch m; std::regex_search(page.cbegin() + static_cast<long>(at),
                                          page.cbegin() + static_cast<long>(page.find(end)), m, row,
                                          std::regex_constants::match_continuous);) {
      // Group 1 is the optional BGCOLOR: the first row is plain, and colours must alternate
      // without a gap.
      ASSERT_EQ(m[1].matched, yellow) << page;
      yellow = !yellow;
      at += static_cast<std::size_t>(m.length(0));
    }
    // Whatever follows the last matched row must be the end marker itself.
    ASSERT_EQ(page.compare(at, end.size(), end), 0) << page.substr(at, 200);
    ++pages;
  }
  changer.join();
  EXPECT_EQ(MessageOf(CommandPage("add", "c1", "D", "pw")), "Error  Counter Name Exist!");
  EXPECT_EQ(MessageOf(CommandPage("del", "c0", "", "pw")), "Error  Counter Name not found!");
}

INSTANTIATE_TEST_SUITE_P(Backends, ManagerConcurrencyTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Memory" : "File";
                         });

}  // namespace
}  // namespace vormel::testing
