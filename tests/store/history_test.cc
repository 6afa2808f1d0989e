// Hits per day: the in-memory ring (DayHistory), the zones that end a day, and the settings-file
// backend's history file across passes, midnight, restarts, failed writes, torn and corrupt
// files. The wall clock is injected; the commit thread waits an hour, so only the test passes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "abi/value_slot.h"
#include "exchange/day_date.h"
#include "store/counter_store.h"
#include "store/day_history.h"
#include "tests/support/temp_home.h"

namespace vormel {
namespace {

using testing::TempHome;

std::int32_t Day(int year, int month, int day) { return DayFromCivil(year, month, day); }

std::string Date(std::int32_t day) {
  char text[kDateTextSize];
  FormatDate(day, text);
  return text;
}

TEST(DayHistoryTest, RollKeepsTheRingAndClearsWhatEntersIt) {
  DayHistory history(3);
  EXPECT_EQ(history.Hits(0, 100), 0u);
  history.Add(0, 100, 5);  // nothing is held before the first roll
  history.Roll(100);
  EXPECT_EQ(history.Hits(0, 100), 0u);
  history.Add(0, 98, 1);
  history.Add(0, 100, 5);
  history.Add(1, 99, 7);
  history.Add(0, 97, 9);   // before the ring
  history.Add(0, 101, 9);  // after today
  EXPECT_EQ(history.Hits(0, 97), 0u);
  EXPECT_EQ(history.Hits(0, 101), 0u);

  history.Roll(101);  // 98 leaves, 101 enters empty
  std::uint32_t days[3];
  history.Days(0, 101, 3, days);
  EXPECT_EQ(std::vector<std::uint32_t>(days, days + 3), (std::vector<std::uint32_t>{0, 5, 0}));
  EXPECT_EQ(history.Hits(1, 99), 7u);
  EXPECT_EQ(history.Hits(0, 98), 0u);

  history.Roll(99);  // never back
  EXPECT_EQ(history.today(), 101);
  EXPECT_EQ(history.Hits(0, 100), 5u);

  history.Clear(1);
  EXPECT_EQ(history.Hits(1, 99), 0u);
  EXPECT_EQ(history.Hits(0, 100), 5u);

  history.Roll(101 + 3 * 1000);  // far ahead: the whole ring wraps many times, all of it cleared
  history.Days(0, history.today(), 3, days);
  EXPECT_EQ(std::vector<std::uint32_t>(days, days + 3), (std::vector<std::uint32_t>{0, 0, 0}));
}

TEST(DayHistoryTest, SumsSaturateAndDaysBefore1970Work) {
  DayHistory history(2);
  history.Roll(-1);  // 1969-12-31
  history.Set(0, -2, std::numeric_limits<std::uint32_t>::max() - 1);
  history.Add(0, -2, 5);
  EXPECT_EQ(history.Hits(0, -2), std::numeric_limits<std::uint32_t>::max());
  history.Add(0, -1, 3);
  history.Roll(0);
  EXPECT_EQ(history.Hits(0, -2), 0u);
  EXPECT_EQ(history.Hits(0, -1), 3u);
}

TEST(DayZoneTest, ParseAndDayOf) {
  const std::int64_t noonUtc = std::int64_t{Day(2026, 12, 13)} * 86400 + 12 * 3600;
  struct Case {
    std::int64_t when;
    const char* zone;
    const char* date;
  } cases[] = {
      {noonUtc, "+0000", "2026-12-13"},
      {noonUtc + 11 * 3600 + 59 * 60, "+0000", "2026-12-13"},  // 23:59 UTC
      {noonUtc + 12 * 3600, "+0000", "2026-12-14"},            // midnight UTC
      {noonUtc + 11 * 3600, "+0100", "2026-12-14"},            // 23:00 UTC is 00:00 at +01
      {noonUtc - 12 * 3600, "-0001", "2026-12-12"},            // midnight UTC is 23:59 at -00:01
      {noonUtc - 12 * 3600 + 59, "-0001", "2026-12-12"},
      {noonUtc - 12 * 3600 + 60, "-0001", "2026-12-13"},
      {noonUtc, "+1400", "2026-12-14"},
      {noonUtc, "-1400", "2026-12-12"},
      {noonUtc - 7 * 3600, "+0530", "2026-12-13"},  // 05:00 UTC is 10:30
      {noonUtc - 12 * 3600 - 1, "+0000", "2026-12-12"},
      {-1, "+0000", "1969-12-31"},
      {0, "-0100", "1969-12-31"},
  };
  for (const Case& c : cases) {
    DayZone zone;
    ASSERT_TRUE(ParseDayZone(c.zone, zone)) << c.zone;
    EXPECT_EQ(Date(DayOf(c.when, zone)), c.date) << c.zone << " at " << c.when;
  }
  for (const char* bad :
       {"", "0100", "+100", "+01:00", "+1500", "+0060", "+01000", "UTC", "-1a00"}) {
    DayZone zone;
    EXPECT_FALSE(ParseDayZone(bad, zone)) << bad;
    EXPECT_FALSE(zone.fixed) << bad;
  }
}

std::atomic<std::int64_t> g_now{0};
std::int64_t TestClock() { return g_now.load(); }
std::int64_t At(std::int32_t day, int hour, int minute, int second = 0) {
  return std::int64_t{day} * 86400 + hour * 3600 + minute * 60 + second;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Files in the home other than the settings file, by name.
std::vector<std::string> Others(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "vormel.ini") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { g_now = At(Day(2026, 12, 12), 12, 0); }

  // A store over the home's settings file, on the test clock.
  std::unique_ptr<CounterStore> Open() {
    auto store = std::make_unique<CounterStore>();
    store->SetWallClockForTests(&TestClock);
    return store;
  }
  static void Hit(CounterStore& store, const char* name, int times) {
    std::int32_t value = 0;
    for (int k = 0; k < times; ++k) ASSERT_TRUE(store.Hit(name, value)) << name;
  }
  // The non-zero days of `name` among the last `count`, "YYYY-MM-DD=hits," oldest first.
  static std::string Days(const CounterStore& store, const char* name, int count = 7) {
    std::vector<std::uint32_t> days(static_cast<std::size_t>(count));
    if (!store.CounterDays(name, count, days.data())) return "none";
    std::string text;
    for (int k = 0; k < count; ++k) {
      if (days[static_cast<std::size_t>(k)] == 0) continue;
      text += Date(store.Today() - (count - 1 - k)) + "=" +
              std::to_string(days[static_cast<std::size_t>(k)]) + ",";
    }
    return text;
  }
  std::string historyPath() const { return home_.dir() + "/vormel.history"; }

  TempHome home_;
};

TEST_F(HistoryStoreTest, WithoutTheSettingNothingIsKeptOrWritten) {
  home_.WriteSettings("[global]\ncommit=3600\n[counter]\na=1\n");
  {
    auto store = Open();
    EXPECT_EQ(store->HistoryDays(), 0);
    Hit(*store, "a", 2);
    EXPECT_EQ(store->CommitPass(), 1);
    EXPECT_EQ(store->Reset("a", "9"), StoreStatus::kDone);
    EXPECT_EQ(store->Add("b", "B,2026/12/12"), StoreStatus::kDone);
    EXPECT_EQ(store->Delete("b"), StoreStatus::kDone);
    const DayEntry day{"a", Day(2026, 12, 11), 4};
    EXPECT_EQ(store->SetDays({&day, 1}), StoreStatus::kDone);
    EXPECT_EQ(Days(*store, "a"), "none");
  }
  EXPECT_EQ(Others(home_.dir()), std::vector<std::string>{});
}

// Days end at the zone's midnight; a pass carries its hits to the day it runs on, so hits
// counted before midnight and passed after it land on the new day. All of it survives a restart.
TEST_F(HistoryStoreTest, PassesFillTheDayTheyRunOnInTheZoneAndReload) {
  home_.WriteSettings("[global]\ncommit=3600\nhistory=7\ntz=+0100\n[counter]\na=10\nb=0\n");
  const std::int32_t d12 = Day(2026, 12, 12);
  {
    auto store = Open();
    EXPECT_EQ(store->HistoryDays(), 7);
    g_now = At(d12, 22, 30);  // 23:30 at +01: still the 12th
    Hit(*store, "a", 3);
    EXPECT_EQ(store->CommitPass(), 1);
    Hit(*store, "a", 2);
    g_now = At(d12, 22, 59, 59);
    Hit(*store, "b", 1);
    // Not passed yet: shown as today's.
    EXPECT_EQ(Days(*store, "a"), "2026-12-12=5,");
    g_now = At(d12, 23, 0, 1);  // 00:00:01 on the 13th at +01
    EXPECT_EQ(store->CommitPass(), 2);
    EXPECT_EQ(Days(*store, "a"), "2026-12-12=3,2026-12-13=2,");
    EXPECT_EQ(Days(*store, "b"), "2026-12-13=1,");
    g_now = At(d12 + 2, 10, 0);  // a day without hits between
    Hit(*store, "a", 4);
  }  // the final pass, on the 14th
  auto store = Open();
  EXPECT_EQ(store->table().Value(store->table().FindCounter("a")), 19);
  EXPECT_EQ(Days(*store, "a"), "2026-12-12=3,2026-12-13=2,2026-12-14=4,");
  EXPECT_EQ(Days(*store, "b"), "2026-12-13=1,");
  // A week on, the 12th has left the ring of 7 days.
  g_now = At(d12 + 7, 10, 0);
  Hit(*store, "b", 1);
  EXPECT_EQ(store->CommitPass(), 1);
  EXPECT_EQ(Days(*store, "a"), "2026-12-13=2,2026-12-14=4,");
  store.reset();
  store = Open();
  EXPECT_EQ(Days(*store, "a"), "2026-12-13=2,2026-12-14=4,");
  EXPECT_EQ(Days(*store, "b"), "2026-12-13=1,2026-12-19=1,");
}

// A reset keeps the days and the hits counted before it; a delete drops them; the same name
// added again starts empty; an import of days is kept. Each as a restart reads it back.
TEST_F(HistoryStoreTest, ResetKeepsDeleteDropsAddAgainStartsEmpty) {
  home_.WriteSettings("[global]\ncommit=3600\nhistory=30\n[counter]\na=0\nb=0\nc=0\n");
  const std::int32_t today = Day(2026, 12, 12);
  {
    auto store = Open();
    Hit(*store, "a", 2);
    Hit(*store, "b", 3);
    EXPECT_EQ(store->CommitPass(), 2);
    Hit(*store, "a", 4);
    EXPECT_EQ(store->Reset("a", "100"), StoreStatus::kDone);
    EXPECT_EQ(store->Delete("b"), StoreStatus::kDone);
    EXPECT_EQ(store->Add("b", "B again,2026/12/12"), StoreStatus::kDone);
    Hit(*store, "b", 1);
    Hit(*store, "c", 5);
    SetOutcome outcome;
    const ImportEntry imports[] = {{"c", 50, ""}, {"n", 7, "New,2026/12/12"}};
    EXPECT_EQ(store->SetCounters(imports, outcome), StoreStatus::kDone);
    const DayEntry days[] = {{"a", today - 3, 11}, {"n", today - 1, 2}};
    EXPECT_EQ(store->SetDays(days), StoreStatus::kDone);
    EXPECT_EQ(store->CommitPass(), 1);
  }
  auto store = Open();
  EXPECT_EQ(Days(*store, "a"), "2026-12-09=11,2026-12-12=6,");
  EXPECT_EQ(Days(*store, "b"), "2026-12-12=1,");
  EXPECT_EQ(Days(*store, "c"), "2026-12-12=5,");
  EXPECT_EQ(Days(*store, "n"), "2026-12-11=2,");
  EXPECT_EQ(store->table().Value(store->table().FindCounter("a")), 100);
}

// A pass whose settings-file write fails takes its record back: the retry brings the hits once.
TEST_F(HistoryStoreTest, AFailedSettingsWriteLeavesNoDaysBehind) {
  home_.WriteSettings("[global]\ncommit=3600\nhistory=30\n[counter]\na=0\n");
  {
    auto store = Open();
    Hit(*store, "a", 5);
    const std::string saved = home_.ReadSettings();
    // A directory in the file's place makes every replacement fail, for root too.
    ASSERT_EQ(std::rename(home_.settingsPath().c_str(), (home_.dir() + "/saved").c_str()), 0);
    ASSERT_EQ(::mkdir(home_.settingsPath().c_str(), 0700), 0);
    EXPECT_EQ(store->CommitPass(), -1);
    EXPECT_EQ(store->Reset("a", "1"), StoreStatus::kWriteFailed);
    EXPECT_EQ(store->Delete("a"), StoreStatus::kWriteFailed);
    ASSERT_EQ(::rmdir(home_.settingsPath().c_str()), 0);
    ASSERT_EQ(std::rename((home_.dir() + "/saved").c_str(), home_.settingsPath().c_str()), 0);
    EXPECT_EQ(Days(*store, "a"), "2026-12-12=5,");
    EXPECT_EQ(store->CommitPass(), 1);
    EXPECT_EQ(Days(*store, "a"), "2026-12-12=5,");
  }
  auto store = Open();
  EXPECT_EQ(Days(*store, "a"), "2026-12-12=5,");
}

// A stop between the record and the settings file's write: the load drops the record the
// settings file does not hold, so the days are never ahead of the totals.
TEST_F(HistoryStoreTest, ALastRecordTheSettingsFileLacksIsDropped) {
  home_.WriteSettings("[global]\ncommit=3600\nhistory=30\n[counter]\na=0\nb=0\n");
  std::string before;
  {
    auto store = Open();
    Hit(*store, "a", 2);
    EXPECT_EQ(store->CommitPass(), 1);
    before = home_.ReadSettings();
    Hit(*store, "a", 3);
    Hit(*store, "b", 1);
    EXPECT_EQ(store->CommitPass(), 2);
  }
  const std::string after = home_.ReadSettings();
  const std::string records = ReadFile(historyPath());
  home_.WriteSettings(before);  // as if the kill fell between the two writes
  {
    auto store = Open();
    EXPECT_EQ(Days(*store, "a"), "2026-12-12=2,");
    EXPECT_EQ(Days(*store, "b"), "");
  }
  // With the settings file that holds it, the same record is kept.
  home_.WriteSettings(after);
  WriteFile(historyPath(), records);
  auto store = Open();
  EXPECT_EQ(Days(*store, "a"), "2026-12-12=5,");
  EXPECT_EQ(Days(*store, "b"), "2026-12-12=1,");
}

// The history file of two passes, and its size after the first (where the second begins).
struct TwoPasses {
  std::string settingsAfterFirst;
  std::string file;
  std::size_t firstEnd = 0;
  std::size_t snapshotEnd = 0;
};

TEST_F(HistoryStoreTest, ATornLastRecordIsDroppedAtEveryCut) {
  home_.WriteSettings("[global]\ncommit=3600\nhistory=30\n[counter]\na=0\n");
  TwoPasses written;
  {
    auto store = Open();
    written.snapshotEnd = std::filesystem::file_size(historyPath());
    Hit(*store, "a", 2);
    EXPECT_EQ(store->CommitPass(), 1);
    written.firstEnd = std::filesystem::file_size(historyPath());
    written.settingsAfterFirst = home_.ReadSettings();
    Hit(*store, "a", 3);
    EXPECT_EQ(store->CommitPass(), 1);
  }
  written.file = ReadFile(historyPath());
  ASSERT_GT(written.file.size(), written.firstEnd);
  ASSERT_GT(written.firstEnd, written.snapshotEnd);
  for (std::size_t cut = written.firstEnd; cut < written.file.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    home_.WriteSettings(written.settingsAfterFirst);
    WriteFile(historyPath(), written.file.substr(0, cut));
    auto store = Open();
    EXPECT_EQ(Days(*store, "a"), "2026-12-12=2,");
    EXPECT_EQ(Others(home_.dir()), std::vector<std::string>{"vormel.history"});
  }
  // A last frame whose bytes reach the end but not its checksum (zeros a lost write left).
  std::string zeroed = written.file;
  std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(written.firstEnd) + 8, zeroed.end(), '\0');
  home_.WriteSettings(written.settingsAfterFirst);
  WriteFile(historyPath(), zeroed);
  auto store = Open();
  EXPECT_EQ(Days(*store, "a"), "2026-12-12=2,");
  EXPECT_EQ(Others(home_.dir()), std::vector<std::string>{"vormel.history"});
}

// A history file that is not one is moved aside with its bytes, logged, and begun anew; the
// counting goes on and the new file holds it.
TEST_F(HistoryStoreTest, ACorruptFileIsMovedAsideAndCountingGoesOn) {
  home_.WriteSettings("[global]\ncommit=3600\nhistory=30\n[counter]\na=0\n");
  std::string valid;
  std::size_t snapshotEnd = 0;
  {
    auto store = Open();
    Hit(*store, "a", 2);
    EXPECT_EQ(store->CommitPass(), 1);
    // Rewritten on the first record, with the hits in the snapshot from now on.
    Hit(*store, "a", 1);
    g_now = g_now + 86400;
    EXPECT_EQ(store->CommitPass(), 1);
    Hit(*store, "a", 1);
    EXPECT_EQ(store->CommitPass(), 1);
  }
  valid = ReadFile(historyPath());
  const std::string settings = home_.ReadSettings();
  {
    // The snapshot's end: the first frame's length after the magic.
    const auto length = static_cast<unsigned char>(valid[8]) | static_cast<unsigned char>(valid[9])
                                                                   << 8;
    snapshotEnd = 16 + length;
    ASSERT_LT(snapshotEnd, valid.size());
  }
  std::string wrongMagic = valid;
  wrongMagic[0] = 'X';
  std::string damagedSnapshot = valid;
  damagedSnapshot[snapshotEnd - 1] ^= 0x40;  // its checksum fails, and a record follows
  struct Case {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"garbage", "this is not a history file at all\n"},
      {"wrong magic", wrongMagic},
      {"cut inside the magic", valid.substr(0, 5)},
      {"cut inside the snapshot", valid.substr(0, snapshotEnd - 3)},
      {"damaged snapshot", damagedSnapshot},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(historyPath());
    for (const std::string& name : Others(home_.dir()))
      std::filesystem::remove(home_.dir() + "/" + name);
    home_.WriteSettings(settings);
    WriteFile(historyPath(), c.bytes);
    auto store = Open();
    const std::vector<std::string> others = Others(home_.dir());
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[0], "vormel.history");
    ASSERT_EQ(others[1].rfind("vormel.history.corrupt-", 0), 0u) << others[1];
    EXPECT_EQ(ReadFile(home_.dir() + "/" + others[1]), c.bytes);
    EXPECT_EQ(Days(*store, "a"), "");
    Hit(*store, "a", 4);
    EXPECT_EQ(store->CommitPass(), 1);
    store.reset();
    store = Open();
    EXPECT_EQ(Days(*store, "a"), "2026-12-13=4,");
    EXPECT_EQ(Others(home_.dir()).size(), 2u) << "the new file loads";
  }
  // Two corrupt files in the same second: the second aside never replaces the first.
  for (const std::string& name : Others(home_.dir()))
    std::filesystem::remove(home_.dir() + "/" + name);
  WriteFile(historyPath(), "first");
  Open().reset();
  WriteFile(historyPath(), "second");
  Open().reset();
  std::vector<std::string> contents;
  for (const std::string& name : Others(home_.dir())) {
    if (name != "vormel.history") contents.push_back(ReadFile(home_.dir() + "/" + name));
  }
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first", "second"}));
}

// A file the load cannot read (here a directory in its place) is moved aside as well.
TEST_F(HistoryStoreTest, AnUnreadableFileIsMovedAside) {
  home_.WriteSettings("[global]\ncommit=3600\nhistory=30\n[counter]\na=0\n");
  ASSERT_EQ(::mkdir(historyPath().c_str(), 0700), 0);
  WriteFile(historyPath() + "/inside", "kept");
  auto store = Open();
  const std::vector<std::string> others = Others(home_.dir());
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(ReadFile(home_.dir() + "/" + others[1] + "/inside"), "kept");
  Hit(*store, "a", 1);
  EXPECT_EQ(store->CommitPass(), 1);
  EXPECT_EQ(Days(*store, "a"), "2026-12-12=1,");
}

// A history file that cannot be written (a directory in its place) never stops the counting:
// passes go on, an import of days is refused whole, and once the place is free the next change
// writes everything counted meanwhile.
TEST_F(HistoryStoreTest, AnUnwritableFileNeverStopsCounting) {
  home_.WriteSettings("[global]\ncommit=3600\nhistory=30\n[counter]\na=0\n");
  {
    auto store = Open();
    Hit(*store, "a", 1);
    EXPECT_EQ(store->CommitPass(), 1);
    ASSERT_EQ(std::rename(historyPath().c_str(), (home_.dir() + "/moved").c_str()), 0);
    ASSERT_EQ(::mkdir(historyPath().c_str(), 0700), 0);
    g_now = g_now + 86400;  // a new day: the file is due to be rewritten
    Hit(*store, "a", 2);
    EXPECT_EQ(store->CommitPass(), 1);
    const DayEntry day{"a", Day(2026, 12, 10), 9};
    EXPECT_EQ(store->SetDays({&day, 1}), StoreStatus::kWriteFailed);
    Hit(*store, "a", 3);
    EXPECT_EQ(store->CommitPass(), 1);
    EXPECT_EQ(Days(*store, "a"), "2026-12-12=1,2026-12-13=5,");
    ASSERT_EQ(::rmdir(historyPath().c_str()), 0);
    Hit(*store, "a", 1);
  }  // the final pass rewrites the file
  auto store = Open();
  EXPECT_EQ(Days(*store, "a"), "2026-12-12=1,2026-12-13=6,");
  EXPECT_EQ(store->table().Value(store->table().FindCounter("a")), 7);
}

// Many records (imports of days, which leave the settings file alone): the file is rewritten
// before it grows far past its snapshot, and the rewritten file loads the same days.
TEST_F(HistoryStoreTest, TheFileStaysBoundedOverManyRecords) {
  std::string text = "[global]\ncommit=3600\nhistory=400\n[counter]\n";
  for (int i = 0; i < 10; ++i) text += "c" + std::to_string(i) + "=0\n";
  home_.WriteSettings(text);
  const std::int32_t today = Day(2026, 12, 12);
  std::uintmax_t largest = 0;
  {
    auto store = Open();
    std::vector<DayEntry> days;
    for (std::uint32_t round = 1; round <= 160; ++round) {
      days.clear();
      for (int i = 0; i < 10; ++i) {
        for (int d = 0; d < 100; ++d) days.push_back({"c" + std::to_string(i), today - d, round});
      }
      ASSERT_EQ(store->SetDays(days), StoreStatus::kDone);
      largest = std::max(largest, std::filesystem::file_size(historyPath()));
    }
  }
  // One record of 1000 days is about 13 KB: 160 of them would be 2 MB.
  EXPECT_LT(largest, 1100u * 1024u);
  auto store = Open();
  std::uint32_t days[100];
  for (const char* name : {"c0", "c9"}) {
    ASSERT_TRUE(store->CounterDays(name, 100, days));
    EXPECT_EQ(std::count(days, days + 100, 160u), 100) << name;
  }
}

// Hits from several threads while passes run, pages read the days, and the manager adds,
// deletes and resets, until 40 passes and 40 changes have run: after a clean stop every hit is in
// exactly one day, reset or not, as the restarted store reads them.
TEST_F(HistoryStoreTest, ConcurrentHitsPassesAndChangesKeepEveryHitOnce) {
  constexpr int kHot = 4;
  constexpr int kThreads = 3;
  std::string text = "[global]\ncommit=3600\nhistory=30\n[counter]\n";
  for (int i = 0; i < kHot; ++i) text += "hot" + std::to_string(i) + "=0\n";
  home_.WriteSettings(text);
  std::atomic<std::uint64_t> given[kHot] = {};
  {
    auto store = Open();
    std::atomic<int> passesRun{0};
    std::atomic<int> changesRun{0};
    std::atomic<bool> stop{false};
    std::thread passes([&] {
      while (!stop.load()) {
        if (store->CommitPass() >= 0) ++passesRun;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::thread changes([&] {
      for (int n = 0; !stop.load(); ++n) {
        const std::string name = "tmp" + std::to_string(n % 50);
        store->Add(name.c_str(), "T,2026/12/12");
        Hit(*store, name.c_str(), 1);
        if (n % 2 == 0) store->Delete(name.c_str());
        EXPECT_EQ(store->Reset(("hot" + std::to_string(n % kHot)).c_str(), "0"),
                  StoreStatus::kDone);
        ++changesRun;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::thread reader([&] {
      std::uint64_t site[30];
      std::uint32_t days[30];
      while (!stop.load()) {
        EXPECT_TRUE(store->SiteDays(30, site));
        EXPECT_TRUE(store->CounterDays("hot0", 30, days));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w) {
      workers.emplace_back([&, w] {
        for (int k = 0; passesRun.load() < 40 || changesRun.load() < 40; ++k) {
          const int i = (w + k) % kHot;
          Hit(*store, ("hot" + std::to_string(i)).c_str(), 1);
          ++given[i];
          // Room for the changes, which wait for the table alone.
          if (k % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    stop = true;
    passes.join();
    changes.join();
    reader.join();
  }
  auto store = Open();
  for (int i = 0; i < kHot; ++i) {
    std::uint64_t hits = 0;
    ASSERT_TRUE(store->RecentHits(("hot" + std::to_string(i)).c_str(), 30, hits));
    EXPECT_EQ(hits, given[i].load()) << i;
  }
}

}  // namespace
}  // namespace vormel
