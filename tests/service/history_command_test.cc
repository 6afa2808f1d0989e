// The days of a counter through the request flow of a real server object, on a clock the test
// moves: show= on the image and the badge, value's today, the history answer, and the history
// file's export and import. Hits land on a day when a pass carries them; the test runs its
// passes itself (the fixture's interval is an hour).
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "exchange/day_date.h"
#include "manager/exchange.h"
#include "resources/string_ids.h"
#include "tests/badge/svg_document.h"
#include "tests/manager/manager_fixture.h"
#include "tests/renderer/gif_decode.h"
#include "tests/support/fake_request.h"

namespace vormel::testing {
namespace {

std::atomic<std::int64_t> now{0};
std::int64_t TestClock() { return now.load(); }

// Noon UTC of a day, as the test's zone (tz=+0000) reads it.
std::int64_t NoonOf(std::int32_t day) { return std::int64_t{day} * 86400 + 12 * 3600; }
std::string DateOf(std::int32_t day) {
  char text[kDateTextSize];
  FormatDate(day, text);
  return text;
}

const std::int32_t kFirstDay = DayFromCivil(2026, 11, 20);

struct Answer {
  DWORD status = 0;
  std::string header;
  std::string body;
};

class HistoryCommandTest : public ManagerTest {
 protected:
  // Starts over `ini`, its days ending on kFirstDay.
  void StartOn(const std::string& ini) {
    Start(ini);
    SetDay(kFirstDay);
  }
  void SetDay(std::int32_t day) {
    now = NoonOf(day);
    server_->store().SetWallClockForTests(&TestClock);
  }

  Answer Call(const std::string& query, const char* address = "127.0.0.1") {
    FakeRequest request("GET", query);
    request.remoteAddr = address;
    server_->HttpExtensionProc(request.block());
    std::string body = request.Written();
    if (body.starts_with("\r\n")) body.erase(0, 2);  // the end of the header block
    return {request.block()->dwHttpStatusCode,
            request.headerSends.empty() ? "" : request.headerSends[0].header, body};
  }
  // The image's picture: its size and the colour of every pixel. The bytes of two images of
  // one picture may differ (a repeated image is coded afresh), the picture may not.
  std::string Image(const std::string& p) {
    const Answer answer = Call("counter?p=" + p);
    EXPECT_EQ(answer.status, 200u) << p;
    const DecodedGif gif = DecodeGif(reinterpret_cast<const unsigned char*>(answer.body.data()),
                                     static_cast<int>(answer.body.size()));
    EXPECT_TRUE(gif.ok) << p;
    std::string picture = std::to_string(gif.width) + "x" + std::to_string(gif.height) + ":";
    for (const std::uint8_t index : gif.pixels) {
      const Rgb colour = index < gif.palette.size() ? gif.palette[index] : Rgb{};
      picture +=
          {static_cast<char>(colour.r), static_cast<char>(colour.g), static_cast<char>(colour.b)};
    }
    return picture;
  }
  std::string BadgeText(const std::string& p) {
    const SvgDocument doc(Call("badge?p=" + p).body);
    EXPECT_TRUE(doc.wellFormed) << p;
    const auto texts = doc.All("text");
    return texts.empty() ? "" : texts.back()->text;
  }
  void Hits(const char* name, int count) {
    for (int i = 0; i < count; ++i) Image(std::string("df=") + name);
  }
  std::int32_t ValueOf(const char* name) {
    const CounterTable& table = server_->store().table();
    return table.Value(table.FindCounter(name));
  }

  // a: 3 hits on the first day, 2 on the next, 2 (not yet carried by a pass) seven days after
  // it, which is today.
  void CountOverAWeek() {
    StartOn("[global]\npass=p\nhistory=40\ntz=+0000\n[counter]\na=100\nb=0\n");
    Hits("a", 3);
    ASSERT_EQ(server_->store().CommitPass(), 1);
    SetDay(kFirstDay + 1);
    Hits("a", 2);
    ASSERT_EQ(server_->store().CommitPass(), 1);
    SetDay(kFirstDay + 7);
    Hits("a", 2);
  }
};

// show= draws the figure exactly as lit= draws that number, in the same look; the hit itself
// advances the counter and is in today's figure.
TEST_F(HistoryCommandTest, ShowDrawsTheFigureAsALitImageOfIt) {
  CountOverAWeek();
  const std::string look = ",dd=c,digits=3,ft=4";
  const struct {
    const char* show;
    int drawn;  // the figure drawn
    int value;  // the total afterwards
  } kCases[] = {
      {"show=today", 3, 108},             // 2 before, this hit
      {"show=today,count=no", 3, 108},    // no hit
      {"show=7D,count=no", 5, 108},       // the second day and today
      {"count=no,show=30d", 8, 108},      // every day
      {"show=7d", 6, 109},                // counts, then sums
      {"show=total,count=no", 109, 109},  // the total, as without show=
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Image("df=a" + look + "," + c.show), Image("lit=" + std::to_string(c.drawn) + look))
        << c.show;
    EXPECT_EQ(ValueOf("a"), c.value) << c.show;
  }
  // Nothing to sum: lit= and the date draw as ever, an unknown counter is the renderer's error.
  EXPECT_EQ(Image("lit=42,show=today" + look), Image("lit=42" + look));
  EXPECT_EQ(Image("df=nosuch,show=today" + look), Image("df=nosuch" + look));
  EXPECT_EQ(Image("df=b,show=30d" + look), Image("lit=1" + look));
  EXPECT_EQ(ValueOf("b"), 1);

  // The badge shows the same figures.
  EXPECT_EQ(BadgeText("df=a,show=today,count=no"), "4");
  EXPECT_EQ(BadgeText("df=a,show=7d"), "7");
  EXPECT_EQ(BadgeText("df=a,show=30d,count=no"), "10");
  EXPECT_EQ(BadgeText("df=a,count=no"), "110");

  // After midnight today's figure starts again; the week still holds the days before.
  ASSERT_GE(server_->store().CommitPass(), 1);
  SetDay(kFirstDay + 8);
  EXPECT_EQ(Image("df=a,show=today,count=no" + look), Image("lit=0" + look));
  EXPECT_EQ(BadgeText("df=a,show=7d,count=no"), "5");
}

// Without the days a figure needs, show= is an unknown value: the image draws the total (and
// advances as ever), the badge names the key it did not understand.
TEST_F(HistoryCommandTest, WithoutTheDaysShowIsAnUnknownValue) {
  for (const char* global : {"", "history=6\n"}) {
    StartOn(std::string("[global]\npass=p\n") + global + "[counter]\na=5\n");
    const std::string week = Image("df=a,dd=b,show=7d");
    EXPECT_EQ(week, Image("lit=6,dd=b")) << global;
    const std::string unknown = Image("df=a,dd=b,show=weekly");
    EXPECT_EQ(unknown, Image("lit=7,dd=b")) << global;
    EXPECT_EQ(ValueOf("a"), 7) << global;
    EXPECT_EQ(BadgeText("df=a,show=7d"), "bad show") << global;
    EXPECT_EQ(BadgeText("df=a,show=forever"), "bad show") << global;
    EXPECT_EQ(ValueOf("a"), 7) << global;
  }
  EXPECT_EQ(BadgeText("df=a,show=today"), "3") << "two images and this badge";
}

TEST_F(HistoryCommandTest, ValueAddsTodayOnlyWithAHistory) {
  StartOn("[global]\npass=p\n[counter]\na=5\n");
  Hits("a", 2);
  EXPECT_EQ(Call("value?name=a").body, "{\"name\":\"a\",\"value\":7}");

  CountOverAWeek();
  EXPECT_EQ(Call("value?name=a").body, "{\"name\":\"a\",\"value\":107,\"today\":2}");
  ASSERT_EQ(server_->store().CommitPass(), 1);
  EXPECT_EQ(Call("value?name=a").body, "{\"name\":\"a\",\"value\":107,\"today\":2}")
      << "a pass moves today's hits from the table to the day";
  EXPECT_EQ(Call("value?name=b").body, "{\"name\":\"b\",\"value\":0,\"today\":0}");
  EXPECT_EQ(Call("value?name=nosuch").body, "{\"error\":\"no such counter\"}");
}

TEST_F(HistoryCommandTest, HistoryAnswersEveryDayOldestFirst) {
  CountOverAWeek();
  const Answer week = Call("history?name=a&days=8");
  EXPECT_EQ(week.status, 200u);
  EXPECT_EQ(week.header,
            "Content-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
            "Cache-Control: no-cache\r\n");
  std::string expected = "{\"name\":\"a\",\"days\":[";
  const int hits[] = {3, 2, 0, 0, 0, 0, 0, 2};
  for (int k = 0; k < 8; ++k) {
    expected += (k == 0 ? "" : ",") + std::string("{\"date\":\"") + DateOf(kFirstDay + k) +
                "\",\"hits\":" + std::to_string(hits[k]) + "}";
  }
  EXPECT_EQ(week.body, expected + "]}");

  const auto dayCount = [](const std::string& body) {
    std::size_t count = 0;
    for (std::size_t at = body.find("\"date\""); at != std::string::npos;
         at = body.find("\"date\"", at + 1)) {
      ++count;
    }
    return count;
  };
  const struct {
    std::string query;
    DWORD status;
    std::size_t days;  // for 200
    const char* body;  // for errors
  } kCases[] = {
      {"history?name=a", 200, 30, nullptr},
      {"history?name=a&days=", 200, 30, nullptr},
      {"history?a&1", 200, 1, nullptr},
      {"history?days=40&name=a", 200, 40, nullptr},
      {"history?name=a&days=41", 200, 40, nullptr},
      {"history?name=a&days=99999999999999999999", 200, 40, nullptr},
      {"history?name=a&days=0", 400, 0,
       "{\"error\":\"days must be a whole number from 1 (at most 40 are kept)\"}"},
      {"history?name=a&days=-3", 400, 0,
       "{\"error\":\"days must be a whole number from 1 (at most 40 are kept)\"}"},
      {"history?name=a&days=7x", 400, 0,
       "{\"error\":\"days must be a whole number from 1 (at most 40 are kept)\"}"},
      {"history?name=nosuch", 404, 0, "{\"error\":\"no such counter\"}"},
      {"history?name=A", 404, 0, "{\"error\":\"no such counter\"}"},
      {"history?name=", 404, 0, "{\"error\":\"no such counter\"}"},
  };
  for (const auto& c : kCases) {
    const Answer answer = Call(c.query);
    EXPECT_EQ(answer.status, c.status) << c.query;
    EXPECT_EQ(answer.header, week.header) << c.query;
    if (c.status == 200) {
      EXPECT_EQ(dayCount(answer.body), c.days) << c.query;
      EXPECT_NE(answer.body.find("{\"date\":\"" + DateOf(kFirstDay + 7) + "\",\"hits\":2}]}"),
                std::string::npos)
          << c.query << ": today last";
    } else {
      EXPECT_EQ(answer.body, c.body) << c.query;
    }
  }
  EXPECT_EQ(Call("history?days=3").status, 400u) << "name is required";

  // A deleted counter has no days, and one added again under its name starts without them.
  ASSERT_EQ(MessageOf(CommandPage("del", "a", "", "p")), "Counter Deleted!");
  EXPECT_EQ(Call("history?name=a").status, 404u);
  ASSERT_EQ(MessageOf(CommandPage("add", "a", "again", "p")), "Counter Added!");
  EXPECT_EQ(Call("history?name=a&days=40").body.find("\"hits\":2"), std::string::npos);
}

TEST_F(HistoryCommandTest, HistoryFollowsValuesRules) {
  StartOn("[global]\npass=p\npublic=no\nhistory=10\n[counter]\na=5\n");
  EXPECT_EQ(Call("history?name=a").status, 404u);
  EXPECT_EQ(Call("history?name=a").body, "{\"error\":\"no such counter\"}");
  StartOn("[global]\npass=p\n[counter]\na=5\n");
  const Answer off = Call("history?name=a");
  EXPECT_EQ(off.status, 404u);
  EXPECT_EQ(off.body, "{\"error\":\"no history is kept\"}");
  EXPECT_NE(off.header.find("Content-Type: application/json\r\n"), std::string::npos);
}

// The history file lists every kept day with hits; importing it into an install of the same
// counters sets those days, and the answers of both agree.
TEST_F(HistoryCommandTest, ExportAndImportCarryTheDays) {
  CountOverAWeek();
  ASSERT_EQ(MessageOf(CommandPage("add", "-sum", "formula", "p")), "Counter Added!");
  Hits("-sum", 1);
  const std::string exported = ExportHistory(server_->store());
  EXPECT_EQ(exported, "name,date,hits\r\na," + DateOf(kFirstDay) + ",3\r\na," +
                          DateOf(kFirstDay + 1) + ",2\r\na," + DateOf(kFirstDay + 7) +
                          ",2\r\n'-sum," + DateOf(kFirstDay + 7) + ",1\r\n");
  const Answer file = Call("export?pass=p&history=yes");
  EXPECT_EQ(file.body, exported);
  EXPECT_NE(file.header.find("filename=\"vormel-history-20240506.csv\""), std::string::npos)
      << file.header;
  EXPECT_EQ(Call("export?pass=p&history=no").body.substr(0, 30), "name,value,description,created")
      << "anything but yes is the counter file";
  const std::string before = Call("history?name=a&days=40").body;

  StartOn("[global]\npass=p\nhistory=40\ntz=+0000\n[counter]\na=0\nb=0\n-sum=0\n");
  SetDay(kFirstDay + 7);
  EXPECT_EQ(ImportCounters(server_->store(), exported).text, "Imported 4 days of 2 counters");
  EXPECT_EQ(Call("history?name=a&days=40").body, before);
  EXPECT_EQ(Call("value?name=-sum").body, "{\"name\":\"-sum\",\"value\":0,\"today\":1}");
  // An import sets the days it lists and leaves the others.
  EXPECT_EQ(
      ImportCounters(server_->store(), "name,date,hits\n\"a\"," + DateOf(kFirstDay) + ",9").text,
      "Imported 1 days of 1 counters");
  EXPECT_NE(Call("history?name=a&days=40")
                .body.find(",\"hits\":9},{\"date\":\"" + DateOf(kFirstDay + 1) + "\",\"hits\":2}"),
            std::string::npos);
}

TEST_F(HistoryCommandTest, ImportOfDaysRefusesAnyBadRecordWhole) {
  StartOn("[global]\npass=p\nhistory=10\ntz=+0000\n[counter]\na=0\nb=0\n");
  SetDay(kFirstDay + 20);
  const std::string today = DateOf(kFirstDay + 20);
  const std::string good = "a," + today + ",5\r\n";
  const struct {
    std::string records;  // after the header and one good record
    std::string message;
  } kCases[] = {
      {"nosuch," + today + ",1", "Error  Import line 3: no such counter"},
      {" a," + today + ",1", "Error  Import line 3: no such counter"},
      {"b,2026-02-30,1", "Error  Import line 3: the date is not a date written YYYY-MM-DD"},
      {"b,20261210,1", "Error  Import line 3: the date is not a date written YYYY-MM-DD"},
      {"b," + DateOf(kFirstDay + 21) + ",1", "Error  Import line 3: the day is in the future"},
      {"b," + DateOf(kFirstDay + 10) + ",1",
       "Error  Import line 3: the day is older than the 10 days kept"},
      {"b," + DateOf(kFirstDay + 11) + ",-1",
       "Error  Import line 3: the hits are not a whole number from 0 to 4294967295"},
      {"b," + today + ",4294967296",
       "Error  Import line 3: the hits are not a whole number from 0 to 4294967295"},
      {"b," + today + ",",
       "Error  Import line 3: the hits are not a whole number from 0 to "
       "4294967295"},
      {"b," + today + ",1\r\na," + today + ",2",
       "Error  Import line 4: a on " + today + " appears twice"},
      {"b," + today, "Error  Import line 3: expected 3 fields, found 2"},
      {"b,\"" + today + ",1", "Error  Import line 3: quote not closed"},
  };
  for (const auto& c : kCases) {
    const std::string csv = "name,date,hits\r\n" + good + c.records + "\r\n";
    EXPECT_EQ(ImportCounters(server_->store(), csv).text, c.message) << c.records;
  }
  EXPECT_EQ(Call("history?name=a&days=1").body,
            "{\"name\":\"a\",\"days\":[{\"date\":\"" + today + "\",\"hits\":0}]}")
      << "no refused file changed a day";
  // The oldest kept day and today are in the window; the hits' largest value fits.
  EXPECT_EQ(ImportCounters(server_->store(), "name,date,hits\r\nb," + DateOf(kFirstDay + 11) +
                                                 ",4294967295\r\n" + good)
                .text,
            "Imported 2 days of 2 counters");

  StartOn("[global]\npass=p\n[counter]\na=0\n");
  EXPECT_EQ(ImportCounters(server_->store(), "name,date,hits\r\n" + good).stringId,
            IDS_ERROR_NO_HISTORY);
}

}  // namespace
}  // namespace vormel::testing
