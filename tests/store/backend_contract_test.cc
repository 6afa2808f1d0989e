// The backend contract's table of cases against the settings file and against the in-memory
// fake that the manager's tests use (so the fake behaves as a backend does).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <shared_mutex>

#include "platform/profile.h"
#include "store/decimal.h"
#include "store/file_backend.h"
#include "tests/store/backend_contract.h"
#include "tests/support/memory_backend.h"
#include "tests/support/temp_home.h"

namespace vormel::testing {
namespace {

class FileHarness final : public ContractHarness {
 public:
  explicit FileHarness(const std::vector<ImportEntry>& initial) {
    std::string text = "[counter]\n";
    for (const ImportEntry& e : initial) text += e.name + "=" + std::to_string(e.value) + "\n";
    text += "[desc]\n";
    for (const ImportEntry& e : initial) text += e.name + "=" + e.description + "\n";
    home_.WriteSettings(text);
    table_.Load(ProfileSnapshot(path_.c_str()));
    backend_ = std::make_unique<FileBackend>(table_, path_.c_str());
  }
  CounterTable& table() override { return table_; }
  CounterBackend& backend() override { return *backend_; }
  std::optional<std::int64_t> Stored(const std::string& name) override {
    char value[64];
    GetProfileString("counter", name.c_str(), "-", value, sizeof value, path_.c_str());
    if (std::string(value) == "-") return std::nullopt;
    return ParseDecimal64(value);
  }
  // A directory in the file's place makes every replacement fail, for root too.
  void Break() override {
    ASSERT_EQ(std::rename(path_.c_str(), (home_.dir() + "/saved").c_str()), 0);
    ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  }
  void Heal() override {
    ASSERT_EQ(::rmdir(path_.c_str()), 0);
    ASSERT_EQ(std::rename((home_.dir() + "/saved").c_str(), path_.c_str()), 0);
  }
  StoreStatus BrokenStatus() const override { return StoreStatus::kWriteFailed; }
  // The days go to the history file beside the settings file, as the store opens it.
  void AttachHistory(DayHistory& history, const DayZone& zone, WallClock clock) override {
    backend_->AttachHistory(&history, zone, clock);
    backend_->OpenHistory(home_.dir() + "/vormel.history");
  }

 private:
  TempHome home_;
  std::string path_ = home_.settingsPath();
  CounterTable table_;
  std::unique_ptr<FileBackend> backend_;
};

class MemoryHarness final : public ContractHarness {
 public:
  // Empty, then the initial counters as an import brings them: every one added.
  explicit MemoryHarness(const std::vector<ImportEntry>& initial)
      : backend_(std::make_unique<MemoryBackend>(table_)) {
    SetOutcome outcome;
    EXPECT_EQ(backend_->SetCounters(initial, outcome), StoreStatus::kDone);
  }
  CounterTable& table() override { return table_; }
  CounterBackend& backend() override { return *backend_; }
  std::optional<std::int64_t> Stored(const std::string& name) override {
    return backend_->Stored(name);
  }
  void Break() override { backend_->FailWith(StoreStatus::kUnavailable); }
  void Heal() override { backend_->FailWith(StoreStatus::kDone); }
  StoreStatus BrokenStatus() const override { return StoreStatus::kUnavailable; }

 private:
  CounterTable table_;
  std::unique_ptr<MemoryBackend> backend_;
};

class FileContract : public ::testing::TestWithParam<std::size_t> {};
class MemoryContract : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FileContract, Case) {
  RunContractCase(GetParam(), [](const std::vector<ImportEntry>& initial) {
    return std::make_unique<FileHarness>(initial);
  });
}

TEST_P(MemoryContract, Case) {
  RunContractCase(GetParam(), [](const std::vector<ImportEntry>& initial) {
    return std::make_unique<MemoryHarness>(initial);
  });
}

std::string CaseName(const ::testing::TestParamInfo<std::size_t>& info) {
  return ContractCaseName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Backend, FileContract,
                         ::testing::Range<std::size_t>(0, ContractCaseCount()), CaseName);
INSTANTIATE_TEST_SUITE_P(Backend, MemoryContract,
                         ::testing::Range<std::size_t>(0, ContractCaseCount()), CaseName);

}  // namespace
}  // namespace vormel::testing
