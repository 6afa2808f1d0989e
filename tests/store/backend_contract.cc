/*
 * Runs one table of cases against any counter backend: the caller passes a maker that builds a
 * harness over each case's initial entries, and the case's steps then drive the backend, table,
 * clock and day history in order. RunContractCase checks the results afterwards: live table
 * entries, what the backend stored, descriptions, kept days and pass figures. A parameterised test
 * uses ContractCaseCount and ContractCaseName to make one test per case. A kClock step sets g_now,
 * and the backend reads it through ContractClock once a history is attached. A kBreak step makes
 * every later expected status the harness's BrokenStatus() until a kHeal step.
 */
#include "tests/store/backend_contract.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "exchange/day_date.h"

namespace vormel::testing {

namespace {

// The kind of a step; each enumerator's comment names the Step fields it reads, and the fields it
// does not read keep their defaults.
enum class Op {
  kAdd,     // name, text: the stored description
  kReset,   // name, text: the value as typed
  kDelete,  // name
  kSet,     // entries
  kHit,     // name, count: what an image request does, count times
  kPass,    // a commit pass
  kFinal,   // the final pass
  kFill,    // appends entries straight to the table until it holds its most counters
  kBreak,   // the backend becomes unreachable; every later step answers BrokenStatus()
  kHeal,    // and reachable again
  kClock,   // text: the wall clock is now "YYYY-MM-DD HH:MM:SS" (UTC)
  kDays,    // days: an import of days
};

// One action and the status it must return. An empty `expect` is resolved at run time to the
// harness's BrokenStatus(), so one case fits backends that fail in different ways.
struct Step {
  Op op;
  std::string name;
  std::string text;
  int count = 0;
  std::optional<StoreStatus> expect = StoreStatus::kDone;  // none: BrokenStatus()
  std::vector<ImportEntry> entries = {};
  int refused = -1;  // kSet with kFull
  int added = 0;     // kSet with kDone
  std::vector<DayEntry> days = {};
};

// The builders fill Step's members by position in declaration order, so reordering those members
// would silently shift these values.
Step Add(std::string name, std::string stored, StoreStatus expect = StoreStatus::kDone) {
  return {Op::kAdd, std::move(name), std::move(stored), 0, expect};
}
Step Reset(std::string name, std::string text, StoreStatus expect = StoreStatus::kDone) {
  return {Op::kReset, std::move(name), std::move(text), 0, expect};
}
Step Delete(std::string name, StoreStatus expect = StoreStatus::kDone) {
  return {Op::kDelete, std::move(name), "", 0, expect};
}
// kHit never checks a status, so the default kDone in `expect` plays no part; only the count
// matters.
Step Hit(std::string name, int count) { return {Op::kHit, std::move(name), "", count}; }
Step Pass() { return {Op::kPass, "", ""}; }
Step Final() { return {Op::kFinal, "", ""}; }
// Leaves `expect` empty so that the step is compared against whatever failure status this harness
// reports.
Step Broken(Op op, std::string name = "", std::string text = "") {
  return {op, std::move(name), std::move(text), 0, std::nullopt};
}
Step Clock(std::string when) { return {Op::kClock, "", std::move(when)}; }
// Every member before `days` is spelled out because `days` is the last member; -1 and 0 are the
// same values as the defaults.
Step SetDays(std::vector<DayEntry> days) {
  return {Op::kDays, "", "", 0, StoreStatus::kDone, {}, -1, 0, std::move(days)};
}
// Turns "YYYY-MM-DD" into a day number. Bad text records a test failure but returns 0 rather than
// stopping the case. It is used both while the case table is built and by kClock.
std::int32_t Date(const char* text) {
  std::int32_t day = 0;
  EXPECT_TRUE(ParseDate(text, day)) << text;
  return day;
}

// The contract's wall clock, which kClock sets.
std::atomic<std::int64_t> g_now{0};
// g_now holds seconds since the epoch in UTC. For example, "2026-12-12 23:00:00" becomes
// Date("2026-12-12")*86400 + 82800.
std::int64_t ContractClock() { return g_now.load(); }

}  // namespace

// Expected results of one case. An empty `table`, an empty `descriptions` or a negative `advances`
// skips that check.
struct ContractCase {
  const char* label;
  std::vector<ImportEntry> initial;
  std::vector<Step> steps;
  // After the steps: the table's live entries, "name=value;" in table order.
  std::string table = {};
  // What the backend holds for these names ("-": nothing) and their stored descriptions.
  std::vector<std::pair<std::string, std::string>> stored = {};
  std::vector<std::pair<std::string, std::string>> descriptions = {};
  // Figures of the passes the steps ran: good, failed, and the advances they sent (-1: any).
  std::uint32_t goodPasses = 0;
  // Unlike goodPasses and advances, this is compared against the backend's absolute count, not the
  // growth during the steps.
  std::uint32_t failedPasses = 0;
  std::int64_t advances = -1;
  // With days kept (history > 0, midnight at `tz`): every live counter's non-zero days after the
  // steps, "name:YYYY-MM-DD=hits,...;" in table order; a counter without any is left out.
  int history = 0;
  const char* tz = "+0000";
  std::string days = {};
};

namespace {

const std::vector<ContractCase>& ContractCases() {
  const std::vector<ImportEntry> kTwo = {{"a", 5, "Alpha,1999/01/01"}, {"b", 1, "Beta,1999/01/02"}};
  // Built once on first use. Trace of DaysFollowThePassAcrossMidnight: 3 hits passed at 23:00 land
  // on 12-12; 2 hits on a and 1 on b, passed at 00:00:01, land on 12-13; the final pass carries 1
  // hit to 12-15. That gives a=5+6=11, b=2 and advances 3+3+1=7. With tz -0500, 04:59 UTC is still
  // 12-12 local time.
  static const std::vector<ContractCase> cases = {
      {"AddThenHitsReachTheBackend",
       kTwo,
       {Add("n", "News,2024/02/03"), Hit("n", 3), Hit("a", 2), Pass(), Pass()},
       "a=7;b=1;n=3;",
       {{"n", "3"}, {"a", "7"}},
       {{"n", "News,2024/02/03"}, {"a", "Alpha,1999/01/01"}},
       2,
       0,
       5},
      {"AddOfATakenNameChangesNothing",
       kTwo,
       {Add("a", "Other,2024/01/01", StoreStatus::kExists)},
       "a=5;b=1;",
       {{"a", "5"}},
       {{"a", "Alpha,1999/01/01"}}},
      {"ResetSetsTheValueAndWinsOverHits",
       kTwo,
       {Hit("a", 4), Reset("a", "40"), Pass(), Reset("zz", "1", StoreStatus::kNotFound)},
       "a=40;b=1;",
       {{"a", "40"}, {"zz", "-"}},
       {},
       1},
      {"ResetTakesTheDecimalValueOfItsText",
       kTwo,
       {Reset("b", "12abc"), Pass()},
       "a=5;b=12;",
       {{"b", "12"}},
       {},
       1},
      {"DeleteRemovesCounterAndDescription",
       kTwo,
       {Hit("a", 3), Delete("a"), Delete("a", StoreStatus::kNotFound), Pass()},
       "b=1;",
       {{"a", "-"}, {"b", "1"}},
       {{"a", ""}, {"b", "Beta,1999/01/02"}},
       1},
      {"ImportSetsExistingAndAddsNew",
       kTwo,
       {{Op::kSet,
         "",
         "",
         0,
         StoreStatus::kDone,
         {{"a", 50, "Ignored,2020/01/01"}, {"n", 9, "New page,2023/05/06"}},
         -1,
         1},
        Hit("n", 1),
        Pass()},
       "a=50;b=1;n=10;",
       {{"a", "50"}, {"n", "10"}},
       {{"a", "Alpha,1999/01/01"}, {"n", "New page,2023/05/06"}},
       1},
      {"AFullTableRefusesAddAndImportWithoutChange",
       kTwo,
       {{Op::kFill, "", ""},
        Add("x", "X,2024/01/01", StoreStatus::kFull),
        {Op::kSet, "", "", 0, StoreStatus::kFull, {{"a", 1, ""}, {"extra", 1, ""}}, 1},
        Reset("a", "6")},
       "",  // not compared: the fill's own names
       {{"a", "6"}, {"extra", "-"}, {"x", "-"}},
       {}},
      {"TheFinalPassSendsEverythingCounted",
       kTwo,
       {Hit("b", 4), Final()},
       "a=5;b=5;",
       {{"b", "5"}},
       {},
       1,
       0,
       4},
      {"AnUnreachableBackendLosesNothingAndChangesNothing",
       kTwo,
       {Hit("a", 2),
        {Op::kBreak, "", ""},
        Broken(Op::kPass),
        Broken(Op::kAdd, "x", "X,2024/01/01"),
        Broken(Op::kReset, "b", "9"),
        Broken(Op::kDelete, "b"),
        Hit("a", 1),
        {Op::kHeal, "", ""},
        Pass(),
        Pass()},
       "a=8;b=1;",
       {{"a", "8"}, {"b", "1"}, {"x", "-"}},
       {},
       2,
       1,
       3},
      // Hits land on the day of the pass that carries them: hits counted before midnight and
      // passed after it belong to the new day.
      {.label = "DaysFollowThePassAcrossMidnight",
       .initial = kTwo,
       .steps = {Clock("2026-12-12 23:00:00"), Hit("a", 3), Pass(), Hit("a", 2),
                 Clock("2026-12-12 23:59:59"), Hit("b", 1), Clock("2026-12-13 00:00:01"), Pass(),
                 Clock("2026-12-15 08:00:00"), Hit("a", 1), Final()},
       .table = "a=11;b=2;",
       .goodPasses = 3,
       .advances = 7,
       .history = 7,
       .days = "a:2026-12-12=3,2026-12-13=2,2026-12-15=1;b:2026-12-13=1;"},
      {.label = "TheZoneEndsTheDay",
       .initial = kTwo,
       .steps = {Clock("2026-12-13 04:59:00"), Hit("a", 1), Pass(), Clock("2026-12-13 05:00:00"),
                 Hit("a", 2), Pass()},
       .goodPasses = 2,
       .history = 7,
       .tz = "-0500",
       .days = "a:2026-12-12=1,2026-12-13=2;"},
      {.label = "OnlyTheLastDaysAreKept",
       .initial = kTwo,
       .steps = {Clock("2026-12-10 12:00:00"), Hit("a", 1), Pass(), Clock("2026-12-11 12:00:00"),
                 Hit("a", 2), Pass(), Clock("2026-12-13 12:00:00"), Hit("a", 3), Pass()},
       .goodPasses = 3,
       .history = 3,
       .days = "a:2026-12-11=2,2026-12-13=3;"},
      {.label = "ResetKeepsDaysDeleteDropsThemAddAgainStartsEmpty",
       .initial = kTwo,
       .steps = {Clock("2026-12-12 10:00:00"), Hit("a", 2), Pass(), Hit("a", 4), Reset("a", "100"),
                 Hit("b", 3), Pass(), Delete("b"), Add("b", "Again,2026/12/12"), Hit("b", 1),
                 Pass()},
       .table = "a=100;b=1;",
       .goodPasses = 3,
       .history = 30,
       .days = "a:2026-12-12=6;b:2026-12-12=1;"},
      {.label = "ImportKeepsTheHitsBeforeItAndNewCountersStartEmpty",
       .initial = kTwo,
       .steps = {Clock("2026-12-12 10:00:00"),
                 Hit("a", 2),
                 {Op::kSet,
                  "",
                  "",
                  0,
                  StoreStatus::kDone,
                  {{"a", 50, ""}, {"n", 9, "N,2026/12/12"}},
                  -1,
                  1},
                 Hit("n", 1),
                 Pass()},
       .table = "a=50;b=1;n=10;",
       .goodPasses = 1,
       .advances = 1,
       .history = 30,
       .days = "a:2026-12-12=2;n:2026-12-12=1;"},
      {.label = "AFailedPassAddsNoDay",
       .initial = kTwo,
       .steps = {Clock("2026-12-12 10:00:00"),
                 Hit("a", 2),
                 {Op::kBreak, "", ""},
                 Broken(Op::kPass),
                 {Op::kHeal, "", ""},
                 Pass(),
                 Pass()},
       .table = "a=7;b=1;",
       .goodPasses = 2,
       .failedPasses = 1,
       .advances = 2,
       .history = 30,
       .days = "a:2026-12-12=2;"},
      {.label = "ImportedDaysAreSetAndPassesAddToThem",
       .initial = kTwo,
       .steps = {Clock("2026-12-12 10:00:00"),
                 SetDays({{"a", Date("2026-12-09"), 7},
                          {"b", Date("2026-12-11"), 2},
                          {"a", Date("2026-12-12"), 5}}),
                 Hit("a", 1), Pass(), SetDays({{"a", Date("2026-12-09"), 1}})},
       .goodPasses = 1,
       .history = 30,
       .days = "a:2026-12-09=1,2026-12-12=6;b:2026-12-11=2;"},
  };
  // The reference is to a static vector, so indices and labels stay the same across calls.
  return cases;
}

}  // namespace

// The caller must keep every index below this count; the lookups below do not check it.
std::size_t ContractCaseCount() { return ContractCases().size(); }

std::string ContractCaseName(std::size_t index) { return ContractCases()[index].label; }

// Builds the harness, attaches a history if the case asks for one, runs each step and checks its
// status, then compares the end state with the case's expectations.
void RunContractCase(std::size_t index, const HarnessMaker& make) {
  const ContractCase& c = ContractCases()[index];
  // Before the harness, so it outlives the backend that holds it.
  std::unique_ptr<DayHistory> history;
  std::unique_ptr<ContractHarness> harness = make(c.initial);
  // ASSERT returns from this function, so a maker that yields no harness ends the case before any
  // step runs.
  ASSERT_TRUE(harness);
  if (c.history > 0) {
    history = std::make_unique<DayHistory>(c.history);
    DayZone zone;
    ASSERT_TRUE(ParseDayZone(c.tz, zone));
    // Resetting the clock keeps the previous case's time out of this one; hits before the first
    // kClock fall on day 0.
    g_now = 0;
    harness->AttachHistory(*history, zone, &ContractClock);
  }
  CounterTable& table = harness->table();
  CounterBackend& backend = harness->backend();
  // The harness may already have passed, so good passes and advances are measured as growth from
  // these starting values.
  const std::uint32_t good = backend.figures().goodPasses.load();
  const std::uint64_t advances = backend.figures().advancesWritten.load();
  std::int64_t lastGood = backend.figures().lastGoodPassMs.load();
  for (std::size_t k = 0; k < c.steps.size(); ++k) {
    const Step& step = c.steps[k];
    // Resolves the broken expectation before the switch, so every op compares against a single
    // value.
    const StoreStatus expect = step.expect.value_or(harness->BrokenStatus());
    SCOPED_TRACE("step " + std::to_string(k));
    switch (step.op) {
      case Op::kAdd:
        EXPECT_EQ(backend.Add(step.name.c_str(), step.text.c_str()), expect);
        break;
      case Op::kReset:
        EXPECT_EQ(backend.Reset(step.name.c_str(), step.text.c_str()), expect);
        break;
      case Op::kDelete:
        EXPECT_EQ(backend.Delete(step.name.c_str()), expect);
        break;
      case Op::kSet: {
        SetOutcome outcome;
        EXPECT_EQ(backend.SetCounters(step.entries, outcome), expect);
        if (expect == StoreStatus::kFull) {
          EXPECT_EQ(outcome.refused, step.refused);
        }
        if (expect == StoreStatus::kDone) {
          EXPECT_EQ(outcome.added, step.added);
        }
        break;
      }
      case Op::kHit: {
        // Advances under the shared lock, as an image request does. An unknown name makes ASSERT
        // end the whole case.
        std::shared_lock<SharedMutex> guard(table.lock);
        const int i = table.FindCounter(step.name.c_str());
        ASSERT_GE(i, 0) << step.name;
        for (int n = 0; n < step.count; ++n) table.Advance(i);
        break;
      }
      case Op::kPass:
        EXPECT_EQ(backend.CommitPass(), expect);
        break;
      case Op::kFinal:
        EXPECT_EQ(backend.FinalPass(5000), expect);
        break;
      case Op::kFill: {
        // Appending needs the exclusive lock. Names run from the current count, so a two-counter
        // table gains f2 through f(kMaxCounters-1).
        std::unique_lock<SharedMutex> guard(table.lock);
        for (int i = table.count; i < kMaxCounters; ++i) {
          ASSERT_TRUE(table.Append(("f" + std::to_string(i)).c_str()));
        }
        break;
      }
      case Op::kBreak:
        harness->Break();
        break;
      case Op::kHeal:
        harness->Heal();
        break;
      case Op::kClock: {
        int hour = 0;
        int minute = 0;
        int second = 0;
        char date[kDateTextSize] = {};
        // Needs all four fields. %10s takes the date word of at most ten characters into the
        // zeroed buffer.
        ASSERT_EQ(std::sscanf(step.text.c_str(), "%10s %d:%d:%d", date, &hour, &minute, &second),
                  4);
        g_now = std::int64_t{Date(date)} * 86400 + hour * 3600 + minute * 60 + second;
        break;
      }
      case Op::kDays:
        EXPECT_EQ(backend.SetDays(step.days), expect);
        break;
    }
    // The pass clock is checked to be non-decreasing only after a pass expected to succeed, but
    // the baseline follows every pass.
    if (step.op == Op::kPass || step.op == Op::kFinal) {
      // The pass clock moves with every good pass, on every backend.
      const std::int64_t now = backend.figures().lastGoodPassMs.load();
      if (expect == StoreStatus::kDone) {
        EXPECT_GE(now, 0) << "pass clock";
        EXPECT_GE(now, lastGood) << "pass clock";
      }
      lastGood = now;
    }
  }

  if (!c.table.empty()) {
    std::string live;
    std::shared_lock<SharedMutex> guard(table.lock);
    // Entries whose name starts with a space are not live and are left out of the comparison.
    table.ForEach([&](int i, const char* name) {
      if (name[0] != ' ') live += std::string(name) + "=" + std::to_string(table.Value(i)) + ";";
    });
    EXPECT_EQ(live, c.table);
  }
  for (const auto& [name, value] : c.stored) {
    const std::optional<std::int64_t> held = harness->Stored(name);
    // A name the backend does not hold prints as "-", matching the expectation for deleted or
    // refused counters.
    EXPECT_EQ(held ? std::to_string(*held) : "-", value) << name;
  }
  if (!c.descriptions.empty()) {
    const std::unique_ptr<const DescriptionSnapshot> descriptions = backend.Descriptions();
    for (const auto& [name, stored] : c.descriptions) {
      char text[256];
      // A name without a description yields the "" default, which is what the delete case expects.
      descriptions->Find(name.c_str(), "", text, sizeof text);
      EXPECT_EQ(std::string(text), stored) << name;
    }
  }
  if (history) {
    std::string days;
    std::vector<std::uint32_t> hits(static_cast<std::size_t>(history->days()));
    // Today comes from the backend, so it follows the attached zone and the contract clock.
    const std::int32_t today = backend.Today();
    std::shared_lock<SharedMutex> guard(table.lock);
    table.ForEach([&](int i, const char* name) {
      if (name[0] == ' ') return;
      // Days fills the slots oldest first, so slot k is today-(days-1-k). For example, with 3 days
      // kept and today 12-13, slot 0 is 12-11.
      history->Days(i, today, history->days(), hits.data());
      std::string line;
      for (int k = 0; k < history->days(); ++k) {
        if (hits[static_cast<std::size_t>(k)] == 0) continue;
        char date[kDateTextSize];
        FormatDate(today - (history->days() - 1 - k), date);
        line += std::string(line.empty() ? "" : ",") + date + "=" +
                std::to_string(hits[static_cast<std::size_t>(k)]);
      }
      // Counters without any non-zero day are omitted, as the case format requires.
      if (!line.empty()) days += std::string(name) + ":" + line + ";";
    });
    EXPECT_EQ(days, c.days) << "days";
  }
  EXPECT_EQ(backend.figures().goodPasses.load() - good, c.goodPasses) << "good passes";
  EXPECT_EQ(backend.figures().failedPasses.load(), c.failedPasses) << "failed passes";
  if (c.advances >= 0) {
    EXPECT_EQ(backend.figures().advancesWritten.load() - advances,
              static_cast<std::uint64_t>(c.advances))
        << "advances";
  }
}

}  // namespace vormel::testing
