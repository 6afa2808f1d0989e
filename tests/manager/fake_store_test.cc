// The manager's commands over a store whose backend is the in-memory fake: what they hand the
// store (stored descriptions, values as typed), how each answer of the backend becomes the
// page's message, and export and import agreeing with the page's reading of a description.
#include <gtest/gtest.h>

#include <cstdio>

#include "manager/creation_date.h"
#include "manager/exchange.h"
#include "manager/maintenance.h"
#include "resources/string_ids.h"
#include "store/counter_store.h"
#include "tests/support/memory_backend.h"
#include "tests/support/temp_home.h"

namespace vormel::testing {
namespace {

void FixedToday(char* buffer, std::size_t size) { std::snprintf(buffer, size, "2024/05/06"); }

class FakeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { today = &FixedToday; }
  void TearDown() override {
    store_.reset();
    today = &LocalToday;
  }
  // A store over the fake, with the counters of `counters` ("[counter]" lines) in its table.
  void Start(const std::string& counters) {
    home_.WriteSettings("[global]\ncommit=3600\n[counter]\n" + counters);
    store_ = std::make_unique<CounterStore>(nullptr, [this](CounterTable& table) {
      auto backend = std::make_unique<MemoryBackend>(table);
      fake_ = backend.get();
      return backend;
    });
  }

  TempHome home_;
  std::unique_ptr<CounterStore> store_;
  MemoryBackend* fake_ = nullptr;
};

TEST_F(FakeStoreTest, EachAnswerOfTheBackendIsItsMessage) {
  const struct {
    const char* type;
    const char* name;
    StoreStatus failure;
    unsigned message;
  } kCases[] = {
      {"add", "new", StoreStatus::kDone, IDS_COUNTER_ADDED},
      {"add", "a", StoreStatus::kDone, IDS_ERROR_NAME_EXISTS},
      {"add", "new", StoreStatus::kUnavailable, IDS_ERROR_STORE_UNAVAILABLE},
      {"add", "new", StoreStatus::kWriteFailed, IDS_ERROR_WRITE_FAILED},
      {"add", "new", StoreStatus::kFull, IDS_ERROR_TABLE_FULL},
      {"reset", "a", StoreStatus::kDone, IDS_COUNTER_RESET},
      {"reset", "zz", StoreStatus::kDone, IDS_ERROR_NAME_NOT_FOUND},
      {"reset", "a", StoreStatus::kWriteFailed, IDS_ERROR_WRITE_FAILED},
      {"del", "a", StoreStatus::kDone, IDS_COUNTER_DELETED},
      {"del", "zz", StoreStatus::kDone, IDS_ERROR_NAME_NOT_FOUND},
      {"del", "a", StoreStatus::kUnavailable, IDS_ERROR_STORE_UNAVAILABLE},
  };
  for (const auto& c : kCases) {
    Start("a=5\n");
    fake_->FailWith(c.failure);
    EXPECT_EQ(ApplyMaintenanceCommand(*store_, c.type, c.name, "12"), c.message)
        << c.type << " " << c.name << " " << static_cast<int>(c.failure);
    if (c.failure != StoreStatus::kDone) {
      EXPECT_EQ(fake_->Stored("a"), 5) << "a refused change changes nothing";
      EXPECT_EQ(fake_->Stored("new"), std::nullopt);
    }
  }
}

TEST_F(FakeStoreTest, TheFormIsCheckedBeforeTheStoreIsAsked) {
  Start("a=5\n");
  fake_->FailWith(StoreStatus::kUnavailable);  // any call reaching it would say so
  EXPECT_EQ(ApplyMaintenanceCommand(*store_, "Add", "x", "y"), IDS_ERROR_COMMAND_TYPE);
  EXPECT_EQ(ApplyMaintenanceCommand(*store_, "add", "x", " "), IDS_ERROR_NAME_OR_DESCRIPTION);
  EXPECT_EQ(ApplyMaintenanceCommand(*store_, "add", "x=y", "d"), IDS_ERROR_INVALID_NAME);
  EXPECT_EQ(ApplyMaintenanceCommand(*store_, "add", "x", "a\nb"), IDS_ERROR_INVALID_DESCRIPTION);
}

TEST_F(FakeStoreTest, AddHandsTheStoredDescriptionResetTheTypedValue) {
  Start("a=5\n");
  EXPECT_EQ(ApplyMaintenanceCommand(*store_, "add", " n e w ", "  Fresh, one"), IDS_COUNTER_ADDED);
  EXPECT_EQ(fake_->Description("new"), "Fresh, one,2024/05/06");
  EXPECT_EQ(ApplyMaintenanceCommand(*store_, "reset", "a", "12abc"), IDS_COUNTER_RESET);
  EXPECT_EQ(fake_->Stored("a"), 12);
}

// A description typed with a comma: the page shows its tail in the date column, the export
// file says the same, and importing that file stores the very same text again.
TEST_F(FakeStoreTest, ExportAndImportReadADescriptionAsThePageDoes) {
  Start("");
  ASSERT_EQ(ApplyMaintenanceCommand(*store_, "add", "c", "a,b"), IDS_COUNTER_ADDED);
  ASSERT_EQ(ApplyMaintenanceCommand(*store_, "add", "p", "plain"), IDS_COUNTER_ADDED);
  const std::string csv = ExportCounters(*store_);
  EXPECT_EQ(csv,
            "name,value,description,created\r\n"
            "c,0,a,\"b,2024/05/06\"\r\n"
            "p,0,plain,2024/05/06\r\n");

  Start("");
  const ImportMessage imported = ImportCounters(*store_, csv);
  EXPECT_EQ(imported.text, "Imported 2 counters (2 added, 0 updated)");
  EXPECT_EQ(fake_->Description("c"), "a,b,2024/05/06");
  EXPECT_EQ(ExportCounters(*store_), csv);
}

TEST_F(FakeStoreTest, ImportReportsTheBackendsAnswer) {
  const std::string csv = "name,value,description,created\r\na,1,,\r\nb,2,,\r\n";
  Start("");
  fake_->FailWith(StoreStatus::kWriteFailed);
  EXPECT_EQ(ImportCounters(*store_, csv).stringId, IDS_ERROR_WRITE_FAILED);
  fake_->FailWith(StoreStatus::kUnavailable);
  EXPECT_EQ(ImportCounters(*store_, csv).stringId, IDS_ERROR_STORE_UNAVAILABLE);
  fake_->FailWith(StoreStatus::kDone);
  EXPECT_EQ(fake_->Stored("a"), std::nullopt);

  // No room for the second name: its line is named, nothing is set.
  std::string names;
  for (int i = 0; i < kMaxCounters - 1; ++i) names += "f" + std::to_string(i) + "=0\n";
  Start(names);
  const ImportMessage full = ImportCounters(*store_, csv);
  EXPECT_EQ(full.text, "Error  Import line 3: the counter table is full");
  EXPECT_EQ(fake_->Stored("a"), std::nullopt);
}

}  // namespace
}  // namespace vormel::testing
