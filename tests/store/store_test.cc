/*
 * Tests the counter store: decimal parsing and formatting, turning the commit setting into
 * milliseconds, loading settings and counters from a profile-style file in a temporary home, the
 * counter table's append, delete, lookup and capacity limits, commit passes, the commit thread,
 * the final pass on unload, concurrent advances and the name index. Most tests write a settings
 * file first and then build a CounterStore, so what is checked is what its constructor loaded.
 * Commit passes are run directly through CommitPass to get exact write counts. Results on disk are
 * read back through the profile API or by loading a second store.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "abi/counter_index.h"
#include "abi/value_slot.h"
#include "platform/profile.h"
#include "store/counter_store.h"
#include "store/decimal.h"
#include "tests/support/temp_home.h"

namespace vormel {
namespace {

using testing::TempHome;

// Reads a key's current text from the settings file itself, not from the table, so a test sees
// what a pass really wrote; an absent key reads as "<missing>".
std::string ValueInFile(const std::string& path, const char* key) {
  char value[64];
  GetProfileString("counter", key, "<missing>", value, sizeof value, path.c_str());
  return value;
}

TEST(DecimalTest, ConversionTable) {
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {{"12abc", 12},
               {" 7", 7},
               {"-3", -3},
               {"", 0},
               {"xyz", 0},
               {"\t\n+42", 42},
               {"- 5", 0},
               {"--5", 0},
               {"007", 7},
               {"2147483647", 2147483647},
               {"99999999999", std::numeric_limits<std::int32_t>::max()},
               {"-99999999999", std::numeric_limits<std::int32_t>::min()}};
  // Leading whitespace is skipped and one sign may stand directly before the digits, and digits
  // end at the first non-digit: "- 5" and "--5" give 0 because no digit follows the sign, "12abc"
  // gives 12, and text with no digits gives 0. Values out of range clamp to the int32 limits
  // instead of wrapping.
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;

  // Each value must survive formatting and then parsing, and its text must equal std::to_string's,
  // so both int32 extremes must print as plain decimals.
  for (std::int32_t v : {0, -5, 44, std::numeric_limits<std::int32_t>::min(),
                         std::numeric_limits<std::int32_t>::max()}) {
    char text[32];
    FormatDecimal(v, text, sizeof text);
    EXPECT_EQ(ParseDecimal(text), v);
    EXPECT_EQ(std::string(text), std::to_string(v));
  }
}

// The setting is in seconds and becomes milliseconds; anything below 1 (zero, negative,
// unparsable, empty) becomes 1000. Parsing stops at the first non-digit, so "15 s" is 15000. The
// product clamps: 2147483 × 1000 = 2147483000 still fits, but 2147484 × 1000 = 2147484000 exceeds
// 2147483647, so it gives the int32 maximum.
TEST(CommitIntervalTest, Table) {
  struct Case {
    const char* text;
    std::int32_t ms;
  } cases[] = {{"0", 1000},
               {"-5", 1000},
               {"abc", 1000},
               {"", 1000},
               {"1", 1000},
               {"2", 2000},
               {"60", 60000},
               {"15 s", 15000},
               {"2147483", 2147483000},
               {"2147484", std::numeric_limits<std::int32_t>::max()},
               {"99999999999999", std::numeric_limits<std::int32_t>::max()}};
  for (const Case& c : cases) EXPECT_EQ(CommitIntervalFromText(c.text), c.ms) << c.text;
}

// gtest builds a fresh fixture for each test, so each test gets its own TempHome, and the store
// finds its settings file there (see the settingsPath check below).
class StoreTest : public ::testing::Test {
 protected:
  TempHome home_;
};

// With no settings file the store still starts, with a one-character default password, "cgi-bin",
// empty head and foot, a 1000 ms interval and an empty table whose names buffer is all zero.
TEST_F(StoreTest, MissingFileGivesDefaults) {
  CounterStore server;
  EXPECT_STREQ(server.global().password, kDefaultPassword);
  EXPECT_EQ(std::strlen(server.global().password), 1u);
  EXPECT_STREQ(server.global().bin, "cgi-bin");
  EXPECT_STREQ(server.global().head, "");
  EXPECT_STREQ(server.global().foot, "");
  EXPECT_EQ(server.global().commitIntervalMs, 1000);
  EXPECT_EQ(server.table().count, 0);
  EXPECT_EQ(server.settingsPath(), home_.settingsPath());
  for (char c : server.table().names) ASSERT_EQ(c, '\0');
}

TEST_F(StoreTest, LoadsSettingsWithCuts) {
  home_.WriteSettings("[global]\npass=" + std::string(79, 'p') +
                      "\nbin=scripts\nhead=<h1>x</h1>\n"
                      "commit=15 s\n");
  // The 79-character password is kept whole, and "commit=15 s" gives 15000 ms by the same
  // conversion tested above.
  CounterStore server;
  EXPECT_EQ(std::string(server.global().password), std::string(79, 'p'));
  EXPECT_STREQ(server.global().bin, "scripts");
  EXPECT_STREQ(server.global().head, "<h1>x</h1>");
  EXPECT_EQ(server.global().commitIntervalMs, 15000);
}

// A password the module would have to cut is kept by no one: its first 79 characters must not
// open the manager.
TEST_F(StoreTest, APasswordLongerThanKeptOpensNothing) {
  home_.WriteSettings("[global]\npass=" + std::string(100, 'p') + "\n");
  CounterStore server;
  EXPECT_FALSE(server.PasswordMatches(std::string(79, 'p').c_str()));
  EXPECT_FALSE(server.PasswordMatches(std::string(100, 'p').c_str()));
  // The empty string is refused as well.
  EXPECT_FALSE(server.PasswordMatches(""));
}

// Entries keep the order of the file, and values are parsed as in ParseDecimal: "b=" and "c=xyz"
// give 0, and "12abc" gives 12.
TEST_F(StoreTest, LoadsCountersInFileOrder) {
  home_.WriteSettings("[counter]\na=5\nb=\nc=xyz\nd=-3\ne=12abc\n");
  CounterStore server;
  const CounterTable& t = server.table();
  ASSERT_EQ(t.count, 5);
  const std::int32_t expected[] = {5, 0, 0, -3, 12};
  const char* names[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(t.values[i], expected[i]);
    // After loading, each committed value equals its value, so a first pass has nothing to write.
    EXPECT_EQ(t.committedValues[i], expected[i]);
    // A name's length includes its terminating NUL, so "a" counts 2 and entry i starts at offset 2
    // × i in the packed names buffer.
    EXPECT_EQ(t.nameLengths[i], 2);
    EXPECT_STREQ(t.names + 2 * i, names[i]);
  }
  // The length after the last entry stays 0, and the bytes after the ten used ones stay zero.
  EXPECT_EQ(t.nameLengths[5], 0);
  for (int i = 10; i < kNamesCapacity; ++i) ASSERT_EQ(t.names[i], '\0');
  EXPECT_EQ(std::memcmp(t.values, t.committedValues, sizeof t.values), 0);
}

TEST_F(StoreTest, LookupIsExactAndSkipsDeleted) {
  home_.WriteSettings("[counter]\nFoo=1\nfoo=2\nabcdefghij=3\n");
  CounterStore server;
  CounterTable& t = server.table();
  // "abcdefghij" has 10 characters, plus its NUL gives 11.
  EXPECT_EQ(t.nameLengths[2], 11);
  EXPECT_EQ(t.FindCounter("Foo"), 0);
  EXPECT_EQ(t.FindCounter("foo"), 1);
  EXPECT_EQ(t.FindCounter("FOO"), -1);
  EXPECT_EQ(t.FindCounter("foo "), -1);
  EXPECT_EQ(t.FindCounter("abcdefghij"), 2);
  // Deleting blanks the name's first character to a space ("foo" at offset 4 becomes " oo") but
  // keeps count and length, so the offsets of later entries stay valid and "foo" is no longer
  // found.
  t.MarkDeleted(1);
  EXPECT_EQ(t.FindCounter("foo"), -1);
  EXPECT_STREQ(t.names + 4, " oo");
  EXPECT_EQ(t.count, 3);
  EXPECT_EQ(t.nameLengths[1], 4);
}

TEST_F(StoreTest, LoadStopsAtCapacity) {
  std::string text = "[counter]\n";
  // 1200 entries are offered; loading stops at kMaxCounters entries, and the entries it keeps come
  // first, so index 999 holds c999.
  for (int i = 0; i < 1200; ++i) text += "c" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  home_.WriteSettings(text);
  CounterStore server;
  EXPECT_EQ(server.table().count, kMaxCounters);
  EXPECT_EQ(server.table().values[999], 999);
  EXPECT_LE(server.table().NamesUsed(), kNamesCapacity);
}

TEST_F(StoreTest, LoadDropsNameCutByFullBuffer) {
  std::string text = "[counter]\n";
  // Each name is 60 'n's plus four digits (1000 to 1199), 64 characters and 65 bytes with its NUL,
  // so the names buffer fills before all 200 fit.
  for (int i = 0; i < 200; ++i) text += std::string(60, 'n') + std::to_string(1000 + i) + "=7\n";
  home_.WriteSettings(text);
  CounterStore server;
  const CounterTable& t = server.table();
  ASSERT_GT(t.count, 0);
  EXPECT_LT(t.count, 200);
  const char* cursor = t.names;
  // Walking the buffer by nameLengths, each kept name is still 64 characters long: the name that
  // would have been cut off is dropped, and the buffer after the last kept name stays zero.
  for (int i = 0; i < t.count; ++i) {
    EXPECT_EQ(std::strlen(cursor), 64u) << i;
    EXPECT_EQ(t.values[i], 7);
    cursor += t.nameLengths[i];
  }
  EXPECT_LE(t.NamesUsed(), kNamesCapacity);
  for (int i = t.NamesUsed(); i < kNamesCapacity; ++i) ASSERT_EQ(t.names[i], '\0');
}

struct PassFixture : StoreTest {
  // Three counters whose values tests change and commit; the file is written before each store is
  // built, so the store loads them.
  void SetUp() override { home_.WriteSettings("[counter]\na=41\nb=0\nc=7\n"); }
};

TEST_F(PassFixture, WritesOnlyChangedValuesOnce) {
  CounterStore server;
  // CommitPass returns how many entries it wrote.
  EXPECT_EQ(server.CommitPass(), 0);

  CounterTable& t = server.table();
  // Three advances take a from 41 to 44, and b is set to -5, so exactly two entries differ from
  // their committed values.
  for (int k = 0; k < 3; ++k) AdvanceValue(t.values[0]);
  StoreValue(t.values[1], -5);
  EXPECT_EQ(server.CommitPass(), 2);
  EXPECT_EQ(ValueInFile(home_.settingsPath(), "a"), "44");
  EXPECT_EQ(ValueInFile(home_.settingsPath(), "b"), "-5");
  EXPECT_EQ(t.committedValues[0], 44);
  // The pass moved the committed values to 44 and -5, so nothing is written again.
  EXPECT_EQ(server.CommitPass(), 0);

  // A deleted entry (value and committed value 0) is not written again.
  {
    // Takes the table's lock exclusively across marking the entry deleted and removing its key, as
    // the churn thread in the concurrency test does.
    std::unique_lock<SharedMutex> guard(t.lock);
    t.MarkDeleted(2);
    WriteProfileString("counter", "c", nullptr, server.settingsPath());
  }
  EXPECT_EQ(server.CommitPass(), 0);
  EXPECT_EQ(ValueInFile(home_.settingsPath(), "c"), "<missing>");
}

TEST_F(PassFixture, FollowsEntriesAddedAfterStart) {
  CounterStore server;
  CounterTable& t = server.table();
  {
    std::unique_lock<SharedMutex> guard(t.lock);
    // Append needs the exclusive lock; the new entry lands at index 3, after a, b and c.
    ASSERT_TRUE(t.Append("late"));
  }
  // From 0 to 1, so the pass writes one key that was not in the file before.
  AdvanceValue(t.values[3]);
  EXPECT_EQ(server.CommitPass(), 1);
  EXPECT_EQ(ValueInFile(home_.settingsPath(), "late"), "1");
}

TEST_F(PassFixture, FailedWriteIsRetried) {
  CounterStore server;
  CounterTable& t = server.table();
  AdvanceValue(t.values[2]);
  std::string saved = home_.ReadSettings();
  // A directory in the file's place makes every replacement fail, for root too.
  ASSERT_EQ(std::rename(home_.settingsPath().c_str(), (home_.dir() + "/saved").c_str()), 0);
  ASSERT_EQ(::mkdir(home_.settingsPath().c_str(), 0700), 0);
  // The pass fails as a whole: it returns -1, leaves c's committed value at 7 and counts one
  // failed pass.
  EXPECT_EQ(server.CommitPass(), -1);
  EXPECT_EQ(t.committedValues[2], 7);
  EXPECT_EQ(server.figures().failedPasses.load(), 1u);

  ASSERT_EQ(::rmdir(home_.settingsPath().c_str()), 0);
  home_.WriteSettings(saved);
  // Because the committed value stayed 7, the change is still pending, and the next pass after the
  // file is restored writes 8.
  EXPECT_EQ(server.CommitPass(), 1);
  EXPECT_EQ(ValueInFile(home_.settingsPath(), "c"), "8");
  EXPECT_EQ(t.committedValues[2], 8);
}

TEST_F(PassFixture, UnloadRunsFinalPassPromptly) {
  auto start = std::chrono::steady_clock::now();
  {
    // At a 3600-second interval no timed pass runs during this test, so the 46 in the file can
    // come only from the store's destruction.
    home_.WriteSettings("[global]\ncommit=3600\n[counter]\na=41\n");
    CounterStore server;
    for (int i = 0; i < 5; ++i) AdvanceValue(server.table().values[0]);
  }
  // Far less than the 10.1 s bound: the destructor went on as soon as the thread finished.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(ValueInFile(home_.settingsPath(), "a"), "46");
  // A new store loads the value the final pass wrote.
  CounterStore reloaded;
  EXPECT_EQ(reloaded.table().values[0], 46);
}

TEST_F(PassFixture, ThreadCommitsAfterOneInterval) {
  CounterStore server;
  AdvanceValue(server.table().values[0]);
  // At the default 1 s interval the thread should write 42; polling lasts up to 40 × 100 ms = 4 s
  // before the check.
  for (int i = 0; i < 40 && ValueInFile(home_.settingsPath(), "a") != "42"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(ValueInFile(home_.settingsPath(), "a"), "42");
}

// Many threads advance counters through the renderer's atomic path while another appends and
// deletes entries and the commit thread runs: after unload the file holds every advance.
TEST_F(StoreTest, ConcurrentAdvancesAreAllCommitted) {
  std::string text = "[counter]\n";
  // Eight counters at 0 come first in the file, so their indices are 0 to 7, and the entries the
  // churn thread appends come after them.
  for (int i = 0; i < 8; ++i) text += "hot" + std::to_string(i) + "=0\n";
  home_.WriteSettings(text);
  constexpr int kThreads = 4;
  constexpr int kAdvances = 20000;
  {
    CounterStore server;
    CounterTable& t = server.table();
    std::atomic<bool> stop{false};
    std::thread churn([&] {
      for (int n = 0; !stop.load(); ++n) {
        std::string name = "tmp" + std::to_string(n);
        std::unique_lock<SharedMutex> guard(t.lock);
        // Append fails once the table is full; the churn thread then stops instead of retrying.
        if (!t.Append(name.c_str())) break;
        WriteProfileString("counter", name.c_str(), "0", server.settingsPath());
        // Even-numbered entries are deleted again at once and odd ones stay live, so the table
        // keeps growing while the workers run.
        if (n % 2 == 0) {
          t.MarkDeleted(t.FindCounter(name.c_str()));
          WriteProfileString("counter", name.c_str(), nullptr, server.settingsPath());
        }
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w) {
      workers.emplace_back([&, w] {
        for (int k = 0; k < kAdvances; ++k) {
          // The shared lock lets workers advance counters together but never while the churn
          // thread holds the table exclusively.
          std::shared_lock<SharedMutex> guard(t.lock);
          // (w + k) % 8 spreads each worker's 20000 advances evenly, 2500 to each hot counter, so
          // each counter ends at 4 × 2500 = 10000.
          AdvanceValue(t.values[(w + k) % 8]);
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    stop = true;
    churn.join();
  }
  // The first store was destroyed when its scope ended, so this store reads what its final pass
  // left in the file.
  CounterStore reloaded;
  std::int64_t total = 0;
  for (int i = 0; i < 8; ++i) {
    std::string name = "hot" + std::to_string(i);
    int index = reloaded.table().FindCounter(name.c_str());
    ASSERT_GE(index, 0);
    EXPECT_EQ(reloaded.table().values[index], kThreads * kAdvances / 8);
    total += reloaded.table().values[index];
  }
  EXPECT_EQ(total, kThreads * kAdvances);
}

TEST(ValueSlotTest, AdvanceSaturates) {
  std::int32_t slot = std::numeric_limits<std::int32_t>::max() - 1;
  // From max − 1 one advance reaches max; the next stays at max instead of wrapping, and the call
  // returns the new value.
  EXPECT_EQ(AdvanceValue(slot), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(AdvanceValue(slot), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(slot, std::numeric_limits<std::int32_t>::max());
}

TEST(CounterTableTest, AppendRespectsBothCapacities) {
  auto table = std::make_unique<CounterTable>();
  std::string name(63, 'x');
  int appended = 0;
  while (table->Append((name + std::to_string(appended % 10)).c_str())) ++appended;
  EXPECT_EQ(appended, kNamesCapacity / 65);
  EXPECT_LE(table->NamesUsed(), kNamesCapacity);

  auto small = std::make_unique<CounterTable>();
  // One-character names take 2 bytes each, so here the count limit stops Append first.
  for (int i = 0; i < kMaxCounters; ++i) ASSERT_TRUE(small->Append("a"));
  EXPECT_FALSE(small->Append("b"));
  EXPECT_EQ(small->count, kMaxCounters);
}

// The first entry named `name` by the walk alone, deleted ones included: what the index must give.
int WalkFind(const CounterTable& table, const char* name) {
  return WalkCounterNames(
      table.names, table.nameLengths, table.count,
      [&](int, const char* entry, int) { return std::strcmp(entry, name) == 0; });
}

// Lookups through the index agree with the walk for every name, wherever it stands, across
// appends, deletes, re-adds and names a settings file listed twice.
TEST_F(StoreTest, IndexFindsWhatTheWalkFinds) {
  // The file uses CRLF line ends and lists c5 twice; with the duplicate the table may hold more
  // than 900 entries.
  std::string ini = "[counter]\r\n";
  for (int i = 0; i < 900; ++i) ini += "c" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  ini += "c5=77\r\n";  // listed twice: the first entry keeps the name
  home_.WriteSettings(ini);
  CounterStore store;
  CounterTable& table = store.table();
  const int loaded = table.count;
  ASSERT_GE(loaded, 900);

  // c899 and c0 are deleted, then c0 is appended again, so the live "c0" is now the entry at index
  // loaded, and the old entry's name is " 0".
  table.MarkDeleted(table.FindCounter("c899"));
  table.MarkDeleted(table.FindCounter("c0"));
  ASSERT_TRUE(table.Append("c0"));  // re-added: a new entry at the end
  ASSERT_TRUE(table.Append("late"));
  const char* names[] = {"c0", "c1", "c5",   "c450", "c898",  "c899", "late",
                         "C1", "c",  "c10 ", " 0",   "c9999", "x"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const int walked = WalkFind(table, name);
    EXPECT_EQ(table.FindCounter(name), walked);
    // The render block for this table; IndexOfBlock gets the table's index back from it.
    const RenderBlock block = table.BlockFor("", nullptr);
    const int indexed = FindIndexedCounter(IndexOfBlock(block), block.names, block.nameLengths,
                                           name, std::strlen(name));
    // The index holds live names only; a blanked one is left to the walk.
    EXPECT_EQ(indexed, walked < 0 || name[0] == ' ' ? kIndexNoEntry : walked);
  }
  // FindCounter returns the re-added entry, not the deleted one at index 0.
  EXPECT_EQ(table.FindCounter("c0"), loaded);
  EXPECT_EQ(table.FindCounter("late"), loaded + 1);
  EXPECT_EQ(table.FindCounter("c899"), -1);
  // FindCounter still finds a blanked name by walking the names, as WalkFind does.
  EXPECT_EQ(table.FindCounter(" 899"), 899);  // a deleted entry's blanked name, by the walk
}

// The renderer takes the index only from the table it belongs to, lying just before its names;
// a block whose word carries anything else, or whose index is in the middle of a change, walks.
TEST(CounterIndexTest, OfferedOnlyWhereItBelongs) {
  auto table = std::make_unique<CounterTable>();
  auto other = std::make_unique<CounterTable>();
  ASSERT_TRUE(table->Append("a"));
  ASSERT_TRUE(other->Append("a"));
  const RenderBlock block = table->BlockFor("df=a", nullptr);
  EXPECT_EQ(IndexOfBlock(block), &table->nameIndex);

  const std::uintptr_t foreign = reinterpret_cast<std::uintptr_t>(&other->nameIndex);
  // The test replaces the index word in turn with zero, an arbitrary value, another table's index
  // address, and that address plus 8; each must be refused.
  const std::uintptr_t words[] = {0, 0xDEAD, foreign, foreign + 8};
  for (std::uintptr_t word : words) {
    RenderBlock changed = block;
    changed.index = word;
    EXPECT_EQ(IndexOfBlock(changed), nullptr) << word;
  }
  RenderBlock otherNames = block;  // its own index word, another table's lengths
  otherNames.nameLengths = other->nameLengths;
  EXPECT_EQ(IndexOfBlock(otherNames), nullptr);

  // The name "a" has length 1 and lies at index 0.
  EXPECT_EQ(FindIndexedCounter(&table->nameIndex, table->names, table->nameLengths, "a", 1), 0);
  ++table->nameIndex.generation;  // as while a change is being made
  // kIndexUnsure tells the caller to walk the names.
  EXPECT_EQ(FindIndexedCounter(&table->nameIndex, table->names, table->nameLengths, "a", 1),
            kIndexUnsure);
  --table->nameIndex.generation;
  table->names[0] = 'b';  // a name changed behind the index's back is never taken for "a"
  EXPECT_EQ(FindIndexedCounter(&table->nameIndex, table->names, table->nameLengths, "a", 1),
            kIndexNoEntry);
}

}  // namespace
}  // namespace vormel
