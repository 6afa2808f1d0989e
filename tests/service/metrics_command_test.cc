// The module's Metrics command through the request flow: absent without the setting (the
// request selects no command, as before) and to every request but the host's own, and with it
// the figures of commit passes, counted hits and refused sign-ins in the Prometheus text format.
#include <gtest/gtest.h>

#include <string>

#include "abi/host_request.h"
#include "store/counter_store.h"
#include "tests/manager/manager_fixture.h"
#include "tests/support/fake_request.h"

namespace vormel::testing {
namespace {

class MetricsCommandTest : public ManagerTest {
 protected:
  // Runs one request through HttpExtensionProc; the status code and what was written.
  // Through vormel-host; figures: its own request for the figures.
  std::pair<DWORD, std::string> Call(const char* method, const char* query, bool figures = true) {
    FakeRequest request(method, query);
    request.variables.emplace_back("SERVER_SOFTWARE", "Vormel/2.31");
    if (figures) request.variables.emplace_back(kFiguresRequestVariable, "1");
    server_->HttpExtensionProc(request.block());
    std::string header = request.headerSends.empty() ? "" : request.headerSends[0].header;
    return {request.block()->dwHttpStatusCode, header + request.Written()};
  }
};

TEST_F(MetricsCommandTest, WithoutTheSettingNoCommandAnswers) {
  Start("[global]\npass=p\n[counter]\nsample=0\n");
  auto [status, text] = Call("GET", "metrics");
  EXPECT_EQ(status, 501u);
  EXPECT_NE(text.find("<b>metrics</b>"), std::string::npos) << text;
}

// Under vormel-host only its own request has the variable: a client asking through the module's
// URL, in any spelling that selects the command, gets the answer of a request that selects none.
TEST_F(MetricsCommandTest, NoRequestButTheHostsGetsTheFigures) {
  Start("[global]\npass=p\nmetrics=1\n[counter]\nsample=0\n");
  for (const char* query : {"metrics", "Metrics?", "MfcISAPICommand=metrics"}) {
    auto [status, text] = Call("GET", query, false);
    EXPECT_EQ(status, 501u) << query;
    EXPECT_EQ(text.find("vormel_"), std::string::npos) << query << text;
  }
  FakeRequest forged("GET", "metrics");
  forged.variables = {{"SERVER_SOFTWARE", "Vormel/2.31"}, {kFiguresRequestVariable, "0"}};
  server_->HttpExtensionProc(forged.block());
  EXPECT_EQ(forged.block()->dwHttpStatusCode, 501u);
  EXPECT_EQ(Call("GET", "MfcISAPICommand=metrics").first, 200u);
  // Under another web server the module's URL is where the figures are.
  FakeRequest iis("GET", "metrics");
  iis.variables = {{"SERVER_SOFTWARE", "Microsoft-IIS/10.0"}};
  server_->HttpExtensionProc(iis.block());
  EXPECT_EQ(iis.block()->dwHttpStatusCode, 200u);
  EXPECT_NE(iis.Written().find("vormel_hits_counted_total"), std::string::npos);
}

TEST_F(MetricsCommandTest, FiguresOfCommitPassesHitsAndSignIns) {
  Start("[global]\npass=p\nmetrics=1\n[counter]\nsample=7\nother=0\n");
  for (const char* query : {"counter?p=df=sample", "counter?p=df=sample", "counter?p=df=other",
                            "counter?p=df=sample,count=no", "counter?p=lit=5"}) {
    ASSERT_EQ(Call("GET", query).first, 200u) << query;
  }
  EXPECT_EQ(Call("GET", "list?pass=wrong").first, 200u);
  EXPECT_EQ(Call("GET", "command?type=add&name=x&desc=&pass=wrong").first, 200u);

  CounterStore& store = server_->store();
  ASSERT_EQ(store.CommitPass(), 2);  // sample and other changed
  ASSERT_EQ(store.CommitPass(), 0);  // nothing left: still a good pass
  // A pass that cannot write its file: counted as failed, its advances not as written.
  server_->store().table().SetValue(server_->store().table().FindCounter("other"), 5);
  const std::string path = store.settingsPath();
  store.RedirectSettingsFileForTests((home_.string() + "/missing/vormel.ini").c_str());
  ASSERT_EQ(store.CommitPass(), -1);
  store.RedirectSettingsFileForTests(path.c_str());

  auto [status, text] = Call("GET", "metrics");
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(text.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), 0u) << text;
  for (const char* line : {
           "\nvormel_hits_counted_total 3\n",
           "\nvormel_hits_not_counted_total{reason=\"no_image\"} 0\n",
           "\nvormel_commit_passes_total{result=\"ok\"} 2\n",
           "\nvormel_commit_passes_total{result=\"failed\"} 1\n",
           "\nvormel_sign_in_failures_total 2\n",
           "\nvormel_sign_in_lockouts_total 0\n",
           "\nvormel_last_good_commit_age_seconds 0.",
           "\n# TYPE vormel_commit_passes_total counter\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  // The page commands are still there behind Metrics.
  EXPECT_NE(Call("GET", "list?pass=p").second.find("sample"), std::string::npos);
}

}  // namespace
}  // namespace vormel::testing
