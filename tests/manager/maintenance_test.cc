// The maintenance commands through the server's handler, over the in-memory backend: the
// rules of the form, the page's messages and what each change hands the store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>

#include "tests/manager/fake_store_fixture.h"
#include "tests/manager/maintenance_settings.h"

namespace vormel::testing {
namespace {

// A row of the parameterized table; label also becomes the generated test's name.
struct CommandCase {
  const char* label;
  std::string type, name, desc, pass;
  std::string message;  // "<auth>": the authorization-failure page
  // Expected table slots, sections of the file, and slots after a reload; empty: unchanged.
  std::string slots, counter, descs, reloaded;
};

// 64 bytes is the name length kept. The "name cut to 64 bytes" case sends k64 plus "tail" and
// expects exactly k64 as the key.
const std::string k64(64, 'n');
const std::string kSjis = "\x83\x65\x83\x58\x83\x67";  // three Shift-JIS characters

// All four expectations are left empty, and MessageTableAndFile reads empty as kSlots, kCounter,
// kDesc and kSlots after the reload.
CommandCase Unchanged(const char* label, std::string type, std::string name, std::string desc,
                      std::string pass, std::string message) {
  return {label, type, name, desc, pass, message, "", "", "", ""};
}

// An add with the right password appends key=0 to the table, to the counter section and to the
// reloaded table. It appends key=stored, the description with its date, to the desc section.
CommandCase Added(const char* label, std::string name, std::string desc, std::string key,
                  std::string stored) {
  return {label,
          "add",
          name,
          desc,
          kPass,
          "Counter Added!",
          kSlots + key + "=0;",
          kCounter + key + "=0;",
          kDesc + key + "=" + stored + ";",
          kSlots + key + "=0;"};
}

// A reset on alpha puts the parsed number in the table and the reload, but the counter section
// keeps the typed text. "12abc" gives "alpha=12;" in the slots and "alpha=12abc;" in the section;
// " -3" is kept as "-3".
CommandCase Reset(const char* label, std::string name, std::string desc, std::string text,
                  int value) {
  const std::string v = std::to_string(value);
  return {label,
          "reset",
          name,
          desc,
          kPass,
          "Counter Reset!",
          "alpha=" + v + ";neg=-7;",
          "alpha=" + text + ";neg=-7;",
          kDesc,
          "alpha=" + v + ";neg=-7;"};
}

class CommandTest : public FakeManagerTest, public ::testing::WithParamInterface<CommandCase> {};

// Each case starts from kIni and checks the message, the slots and both sections as the fake holds
// them. It then reloads to see what a fresh store builds from the backend.
TEST_P(CommandTest, MessageTableAndFile) {
  const CommandCase& c = GetParam();
  Start(kIni);
  const std::string page =
      CommandPage(c.type.c_str(), c.name.c_str(), c.desc.c_str(), c.pass.c_str());
  EXPECT_EQ(MessageOf(page), c.message);
  EXPECT_EQ(Slots(), c.slots.empty() ? kSlots : c.slots);
  EXPECT_EQ(Section("counter"), c.counter.empty() ? kCounter : c.counter);
  EXPECT_EQ(Section("desc"), c.descs.empty() ? kDesc : c.descs);
  Reload();
  EXPECT_EQ(Slots(), c.reloaded.empty() ? kSlots : c.reloaded);
}

// Each of these 17 bytes, placed between "a" and "b", must be refused by add, reset and del alike,
// which adds 51 cases.
std::string RefusedNameCases() { return "=[];,&%+?#\"'<>\x01\x1f\x7f"; }

std::vector<CommandCase> Cases() {
  // The rows fix the order of the checks. The password comes first, even before a bogus type. Next
  // comes the type, matched with case. After that comes empty input, where blanks and ideographic
  // spaces count as empty. Only then does the command look at whether the name exists.
  std::vector<CommandCase> cases = {
      Unchanged("wrong password", "add", "x", "y", "pass word", "<auth>"),
      Unchanged("password cut at its blank", "add", "x", "y", "Pass", "<auth>"),
      Unchanged("password checked before type", "bogus", "", "", "", "<auth>"),
      Unchanged("type in other case", "Add", "x", "y", kPass, "Error  invalid command type"),
      Unchanged("type checked before empty input", "delete", "", "", kPass,
                "Error  invalid command type"),
      Unchanged("empty type", "", "x", "y", kPass, "Error  invalid command type"),
      Unchanged("blank name", "add", "   ", "y", kPass, "Error  Input Counter Name or Description"),
      Unchanged("name of ideographic spaces", "del", " \x81\x40\x81\x40 ", "", kPass,
                "Error  Input Counter Name or Description"),
      Unchanged("add without description", "add", "x", "", kPass,
                "Error  Input Counter Name or Description"),
      Unchanged("add with blank description", "add", "x", "  \x81\x40 ", kPass,
                "Error  Input Counter Name or Description"),
      Unchanged("reset without value", "reset", "alpha", "", kPass,
                "Error  Input Counter Name or Description"),
      Unchanged("add existing", "add", "alpha", "again", kPass, "Error  Counter Name Exist!"),
      Unchanged("add existing negative", "add", "neg", "again", kPass,
                "Error  Counter Name Exist!"),
      Unchanged("add existing after clean-up", "add", " al\x81\x40pha ", "again", kPass,
                "Error  Counter Name Exist!"),
      Unchanged("names compare with case", "del", "Alpha", "", kPass,
                "Error  Counter Name not found!"),
      Unchanged("reset missing", "reset", "beta", "3", kPass, "Error  Counter Name not found!"),
      Unchanged("description with a line break", "add", "x", "a\r\nevil=1", kPass,
                "Error  Invalid Description"),
      Unchanged("reset value with a tab", "reset", "alpha", "1\t2", kPass,
                "Error  Invalid Description"),
      Added("two words joined", "two words", "  my  desc ", "twowords", "my  desc ,2024/05/06"),
      Added("ideographic spaces dropped",
            "a\x81\x40"
            "b",
            "\x81\x40x\x81\x40y", "ab", "xy,2024/05/06"),
      Added("name cut to 64 bytes", k64 + "tail", "d", k64, "d,2024/05/06"),
      Added("64-byte description", "x", std::string(64, 'd') + "cut", "x",
            std::string(64, 'd') + ",2024/05/06"),
      Added("comma in description", "x", "a,b", "x", "a,b,2024/05/06"),
      Added("Shift-JIS name", kSjis, "sjis", kSjis, "sjis,2024/05/06"),
      Added("bytes of the page are allowed in descriptions", "x", "<b>&'\"=;[]", "x",
            "<b>&'\"=;[],2024/05/06"),
      Reset("reset with trailing text", "alpha", "12abc", "12abc", 12),
      Reset("reset negative", "alpha", " -3", "-3", -3),
      Reset("reset without digits", "alpha", "xyz", "xyz", 0),
      {"delete", "del", "alpha", "", kPass, "Counter Deleted!", " lpha=0;neg=-7;", "neg=-7;",
       "neg=Neg,1999/01/02;", "neg=-7;"},
      {"delete ignores the description", "del", "neg", "a\nb", kPass, "Counter Deleted!",
       "alpha=5; eg=0;", "alpha=5;", "alpha=Alpha,1999/01/01;", "alpha=5;"},
  };
  for (char c : RefusedNameCases()) {
    const std::string name = std::string("a") + c + "b";
    for (const char* type : {"add", "reset", "del"}) {
      cases.push_back(
          Unchanged("refused name", type, name, "1", kPass, "Error  Invalid Counter Name"));
    }
  }
  return cases;
}

// Test names may hold only letters, digits and underscores, so other characters become '_'. The
// index prefix keeps names unique where labels repeat, as in the 51 "refused name" cases.
INSTANTIATE_TEST_SUITE_P(Rules, CommandTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                           std::string name = std::to_string(info.index) + "_";
                           for (const char* p = info.param.label; *p != '\0'; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

class MaintenanceTest : public FakeManagerTest {};

// A delete leaves page's slot in place, so adding page again takes a new slot. The table then
// shows " age=0;page=0;", and only the reload drops the dead slot.
TEST_F(MaintenanceTest, AddDeleteAddLeavesTwoSlots) {
  Start(kIni);
  EXPECT_EQ(MessageOf(CommandPage("add", "page", "Home", kPass)), "Counter Added!");
  // Slot 2 is page's, after alpha and neg; the value 9 makes the delete's zeroing show as "=0".
  server_->store().table().values[2] = 9;
  EXPECT_EQ(MessageOf(CommandPage("del", "page", "", kPass)), "Counter Deleted!");
  EXPECT_EQ(MessageOf(CommandPage("del", "page", "", kPass)), "Error  Counter Name not found!");
  EXPECT_EQ(Section("counter"), kCounter);
  EXPECT_EQ(Section("desc"), kDesc);
  EXPECT_EQ(MessageOf(CommandPage("add", "page", "Again", kPass)), "Counter Added!");
  EXPECT_EQ(Slots(), kSlots + " age=0;page=0;");
  EXPECT_EQ(Section("counter"), kCounter + "page=0;");
  EXPECT_EQ(Section("desc"), kDesc + "page=Again,2024/05/06;");
  Reload();
  EXPECT_EQ(Slots(), kSlots + "page=0;");
}

// The answer to a command is the list after the change, with the password kept in the form. Values
// show as eight zero-padded digits, so the new counter reads lit=00000000 and a reset to 31 reads
// lit=00000031.
TEST_F(MaintenanceTest, ThePageAnsweringAChangeShowsIt) {
  Start(kIni);
  const std::string page = CommandPage("add", "new", "Fresh one", kPass);
  EXPECT_NE(page.find("<TR><TD>new</TD><TD><IMG ALIGN=middle "
                      "SRC=\"Vormel.dll?counter?p=lit=00000000\"></TD><TD>Fresh one</TD><TD>"
                      "2024/05/06</TD></TR>\r\n"),
            std::string::npos);
  EXPECT_NE(page.find("VALUE=\"Pass Word\""), std::string::npos);
  EXPECT_EQ(CommandPage("del", "alpha", "", kPass).find("<TD>alpha</TD>"), std::string::npos);
  EXPECT_NE(CommandPage("reset", "neg", "31", kPass).find("lit=00000031"), std::string::npos);
}

TEST_F(MaintenanceTest, FullTableRefusesAdd) {
  Start(kIni);
  {
    // The table is filled directly, under its lock, from its current count up to kMaxCounters, so
    // the add is refused at the table and neither section changes.
    std::unique_lock<SharedMutex> guard(server_->store().table().lock);
    for (int i = server_->store().table().count; i < kMaxCounters; ++i) {
      ASSERT_TRUE(server_->store().table().Append(("c" + std::to_string(i)).c_str()));
    }
  }
  EXPECT_EQ(MessageOf(CommandPage("add", "x", "y", kPass)), "Error  Counter Table Full");
  EXPECT_EQ(server_->store().table().count, kMaxCounters);
  EXPECT_EQ(Section("counter"), kCounter);
  EXPECT_EQ(Section("desc"), kDesc);
}

TEST_F(MaintenanceTest, FullNamesBufferRefusesAdd) {
  Start(kIni);
  const int before = server_->store().table().NamesUsed();
  {
    std::unique_lock<SharedMutex> guard(server_->store().table().lock);
    // Fill the buffer up to two bytes: room for a one-byte name, not for a two-byte one.
    int left = kNamesCapacity - before - 2;
    for (int i = 0; left > 0; ++i) {
      std::string name = std::to_string(i) + "-";
      // Each name takes up to 64 bytes and fills the rest exactly: with left at 100, a 64-byte
      // name leaves 35, then a 34-byte one leaves 0. The numeric prefix keeps the names distinct,
      // and resize pads with 'x' or cuts.
      const int length = std::min(left - 1, 64);
      name.resize(static_cast<std::size_t>(length), 'x');
      ASSERT_TRUE(server_->store().table().Append(name.c_str()));
      left -= length + 1;
    }
  }
  ASSERT_EQ(server_->store().table().NamesUsed(), kNamesCapacity - 2);
  const int count = server_->store().table().count;
  EXPECT_EQ(MessageOf(CommandPage("add", "xy", "y", kPass)), "Error  Counter Table Full");
  EXPECT_EQ(server_->store().table().count, count);
  EXPECT_EQ(Section("counter"), kCounter);
  EXPECT_EQ(MessageOf(CommandPage("add", "z", "y", kPass)), "Counter Added!");
  // After "z" the names buffer is exactly full.
  EXPECT_EQ(server_->store().table().NamesUsed(), kNamesCapacity);
}

}  // namespace
}  // namespace vormel::testing
