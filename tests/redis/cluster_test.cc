// Several vormel-host processes sharing their counters through one real redis-server (or a
// master, a replica and a Sentinel), loaded by wrk, on loopback: totals stay exact through
// a killed Redis, lost replies, a failover and a killed host; maintenance changes reach every
// host within two intervals; the settings file is imported once; /healthz follows the store.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "../host/host_process.h"
#include "redis_process.h"

namespace vormel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kPassword[] = "cluster-pw";

std::string SettingsFor(const std::string& store, const std::string& more = "") {
  return std::string("[global]\r\npass=") + kPassword + "\r\ncommit=1\r\nstore=" + store + "\r\n" +
         more;
}

std::unique_ptr<HostProcess> StartHost(const std::string& settings) {
  auto host = std::make_unique<HostProcess>(std::vector<std::string>{}, std::vector<std::string>{},
                                            settings);
  EXPECT_TRUE(host->started()) << host->Stderr();
  return host;
}

// The result message a manager page shows in red.
std::string PageMessage(const std::optional<Response>& page) {
  if (!page) return "no answer";
  return RedMessage(page->body).value_or("no message");
}

// The result message of a maintenance command.
std::string Command(int port, const std::string& type, const std::string& name,
                    const std::string& desc) {
  return PageMessage(
      Post(port, "/cgi-bin/Vormel.dll?command",
           "type=" + type + "&name=" + name + "&desc=" + desc + "&pass=" + kPassword));
}

// The value the manager page of the host shows for `name`; -1 when it is not listed.
long long PageValue(int port, const std::string& name) {
  std::optional<Response> page =
      Post(port, "/cgi-bin/Vormel.dll?list", std::string("pass=") + kPassword);
  if (!page || page->status != 200) return -2;
  const std::string row =
      "<TD>" + name + "</TD><TD><IMG ALIGN=middle SRC=\"Vormel.dll?counter?p=lit=";
  const std::size_t at = page->body.find(row);
  return at == std::string::npos ? -1 : std::atoll(page->body.c_str() + at + row.size());
}

bool Image(int port, const std::string& name) {
  std::optional<Response> image = Get(port, "/cgi-bin/Vormel.dll?counter?p=df=" + name);
  return image && image->status == 200;
}

int HealthStatus(int port, std::string* body = nullptr) {
  std::optional<Response> health = Get(port, "/healthz");
  if (body != nullptr && health) *body = health->body;
  return health ? health->status : 0;
}

// wrk against one host through the benchmark's script, which ends each run with a drain of 404
// requests so that every counted hit was answered. The drain is long enough for the slowest
// image of a sanitized host on a busy machine.
class Wrk {
 public:
  Wrk(int port, const std::string& counter, int seconds, const std::string& dir) {
    seconds += 2;  // the drain
    requests_ = dir + "/wrk-" + std::to_string(port) + ".req";
    output_ = dir + "/wrk-" + std::to_string(port) + ".out";
    std::ofstream(requests_) << "GET /cgi-bin/Vormel.dll?counter?p=df=" << counter << "\n";
    pid_ = fork();
    if (pid_ == 0) {
      std::freopen(output_.c_str(), "w", stdout);
      const std::string duration = std::to_string(seconds);
      execlp("wrk", "wrk", "-t1", "-c8", ("-d" + duration + "s").c_str(), "--timeout", "5s", "-s",
             VORMEL_WRK_SCRIPT, ("http://127.0.0.1:" + std::to_string(port)).c_str(), "--",
             requests_.c_str(), duration.c_str(), "2", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // The 200 responses of the run; -1 when wrk failed. Prints the run's summary.
  long long Wait() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::ifstream output(output_);
    std::string line;
    while (std::getline(output, line)) {
      std::smatch m;
      static const std::regex summary(R"re("requests":(\d+),"status_errors":(\d+))re");
      if (std::regex_search(line, m, summary)) {
        std::printf("%s\n", line.c_str());
        return std::stoll(m[1].str()) - std::stoll(m[2].str());
      }
    }
    return -1;
  }
  ~Wrk() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  std::string requests_;
  std::string output_;
  int pid_ = -1;
};

// Waits until every host's /healthz answers 200.
bool AllHealthy(const std::vector<std::unique_ptr<HostProcess>>& hosts,
                std::chrono::milliseconds limit) {
  return WaitFor(
      [&] {
        for (const auto& host : hosts) {
          if (HealthStatus(host->port()) != 200) return false;
        }
        return true;
      },
      limit);
}

void StopAll(std::vector<std::unique_ptr<HostProcess>>& hosts) {
  for (auto& host : hosts) EXPECT_EQ(host->Stop(SIGTERM), 0) << host->Stderr();
}

enum class Fault { kNone, kRedisKilled, kLostReplies };

// Three hosts, wrk against each on one counter; the fault strikes during the load. After every
// host has stopped, the shared total equals the 200 responses.
void LoadThroughThreeHosts(Fault fault) {
  std::unique_ptr<RedisProcess> redis = RedisProcess::Server();
  ASSERT_TRUE(redis);
  std::vector<std::unique_ptr<HostProcess>> hosts;
  for (int i = 0; i < 3; ++i) hosts.push_back(StartHost(SettingsFor(redis->Url())));
  ASSERT_EQ(Command(hosts[0]->port(), "add", "load", "Load"), "Counter Added!");
  // An image of a counter its host does not know yet is drawn but counts nowhere.
  for (const auto& host : hosts) {
    ASSERT_TRUE(WaitFor([&] { return PageValue(host->port(), "load") == 0; }, 3s));
  }

  constexpr int kSeconds = 5;
  std::vector<std::unique_ptr<Wrk>> runs;
  for (const auto& host : hosts) {
    runs.push_back(std::make_unique<Wrk>(host->port(), "load", kSeconds, redis->dir()));
  }
  if (fault == Fault::kRedisKilled) {
    std::this_thread::sleep_for(1500ms);
    redis->Kill(SIGKILL);
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(redis->Start());  // on its append-only file
  } else if (fault == Fault::kLostReplies) {
    // Longer than the hosts' 500 ms timeout: batches are applied while their senders give up.
    for (int i = 0; i < 2; ++i) {
      std::this_thread::sleep_for(1000ms);
      EXPECT_TRUE(redis->Command({"DEBUG", "SLEEP", "1.2"}, 5s));
    }
  }
  long long served = 0;
  for (auto& run : runs) {
    const long long ok = run->Wait();
    ASSERT_GT(ok, 0);
    served += ok;
  }
  ASSERT_TRUE(AllHealthy(hosts, 15s));
  StopAll(hosts);
  const long long total = redis->Integer({"HGET", "{vormel}:totals", "load"});
  std::printf("3 hosts served %lld images; shared total %lld\n", served, total);
  EXPECT_EQ(total, served);
}

TEST(ClusterTest, ThreeHostsCountEveryHitExactly) { LoadThroughThreeHosts(Fault::kNone); }

TEST(ClusterTest, RedisKilledUnderLoadRestartsOnItsAppendOnlyFile) {
  LoadThroughThreeHosts(Fault::kRedisKilled);
}

TEST(ClusterTest, LostRepliesAreNotCountedTwice) { LoadThroughThreeHosts(Fault::kLostReplies); }

TEST(ClusterTest, ChangesReachEveryHostWithinTwoIntervals) {
  std::unique_ptr<RedisProcess> redis = RedisProcess::Server();
  ASSERT_TRUE(redis);
  std::vector<std::unique_ptr<HostProcess>> hosts;
  for (int i = 0; i < 3; ++i) hosts.push_back(StartHost(SettingsFor(redis->Url())));
  const int a = hosts[0]->port(), b = hosts[1]->port(), c = hosts[2]->port();

  ASSERT_EQ(Command(a, "add", "page", "A%20page"), "Counter Added!");
  EXPECT_EQ(Command(b, "add", "page", "Again"), "Error  Counter Name Exist!");
  EXPECT_TRUE(WaitFor([&] { return PageValue(b, "page") == 0; }, 2s));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Image(b, "page"));
  EXPECT_TRUE(WaitFor([&] { return PageValue(a, "page") == 3; }, 2s));

  ASSERT_EQ(Command(b, "reset", "page", "100"), "Counter Reset!");
  EXPECT_TRUE(WaitFor([&] { return PageValue(c, "page") == 100; }, 2s));
  EXPECT_TRUE(WaitFor([&] { return PageValue(a, "page") == 100; }, 2s));

  // Hits on A and B in flight when C deletes: the counter stays deleted everywhere.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(Image(a, "page"));
    EXPECT_TRUE(Image(b, "page"));
  }
  ASSERT_EQ(Command(c, "del", "page", ""), "Counter Deleted!");
  for (int port : {a, b}) {
    EXPECT_TRUE(WaitFor([&] { return PageValue(port, "page") == -1; }, 2s));
  }
  std::this_thread::sleep_for(2500ms);
  for (int port : {a, b, c}) EXPECT_EQ(PageValue(port, "page"), -1);
  EXPECT_EQ(redis->Integer({"HEXISTS", "{vormel}:totals", "page"}), 0);
  EXPECT_EQ(Command(a, "reset", "page", "1"), "Error  Counter Name not found!");
  StopAll(hosts);
}

TEST(ClusterTest, HealthAndMaintenanceFollowTheSharedStore) {
  std::unique_ptr<RedisProcess> redis = RedisProcess::Server();
  ASSERT_TRUE(redis);
  std::vector<std::unique_ptr<HostProcess>> hosts;
  hosts.push_back(StartHost(SettingsFor(redis->Url())));
  const int port = hosts[0]->port();
  std::string body;
  EXPECT_EQ(HealthStatus(port, &body), 200);
  EXPECT_EQ(body.rfind("ok", 0), 0u) << body;
  ASSERT_EQ(Command(port, "add", "h", "H"), "Counter Added!");
  EXPECT_TRUE(Image(port, "h"));

  redis->Kill(SIGKILL);
  EXPECT_EQ(Command(port, "add", "other", "O"), "Error  Shared store unavailable");
  EXPECT_EQ(Command(port, "del", "h", ""), "Error  Shared store unavailable");
  EXPECT_TRUE(Image(port, "h"));  // images go on from memory
  EXPECT_EQ(PageValue(port, "h"), 2);
  EXPECT_TRUE(WaitFor([&] { return HealthStatus(port, &body) == 503; }, 5s));
  EXPECT_EQ(body.rfind("unhealthy:", 0), 0u) << body;
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 1) << body;

  ASSERT_TRUE(redis->Start());
  EXPECT_TRUE(WaitFor([&] { return HealthStatus(port) == 200; }, 10s));
  EXPECT_EQ(redis->Integer({"HGET", "{vormel}:totals", "h"}), 2);
  StopAll(hosts);
  // The outage was logged once when it began and once when it ended.
  const std::string log = hosts[0]->Stderr();
  std::size_t downs = 0, ups = 0;
  for (std::size_t at = 0; (at = log.find("shared store unavailable", at)) != std::string::npos;
       ++at) {
    ++downs;
  }
  for (std::size_t at = 0; (at = log.find("shared store reachable again", at)) != std::string::npos;
       ++at) {
    ++ups;
  }
  EXPECT_EQ(downs, 1u) << log;
  EXPECT_EQ(ups, 1u) << log;

  // Without a store the host is healthy while the module is loaded; with a wrong one it is not.
  hosts.clear();
  hosts.push_back(StartHost("[global]\r\npass=x\r\n"));
  EXPECT_EQ(HealthStatus(hosts[0]->port(), &body), 200);
  EXPECT_EQ(body, "ok\n");
  hosts.push_back(StartHost(SettingsFor("redis://127.0.0.1:notaport")));
  EXPECT_EQ(HealthStatus(hosts[1]->port(), &body), 503);
  EXPECT_NE(body.find("store= is neither"), std::string::npos) << body;
  EXPECT_EQ(body.find("notaport"), std::string::npos) << body;  // the setting may hold a password
}

TEST(ClusterTest, AKilledHostLosesOnlyItsUnsentHits) {
  std::unique_ptr<RedisProcess> redis = RedisProcess::Server();
  ASSERT_TRUE(redis);
  std::vector<std::unique_ptr<HostProcess>> hosts;
  for (int i = 0; i < 2; ++i) hosts.push_back(StartHost(SettingsFor(redis->Url())));
  // A counter for each host, so that what each one sent can be told apart.
  ASSERT_EQ(Command(hosts[0]->port(), "add", "victim", "V"), "Counter Added!");
  ASSERT_EQ(Command(hosts[0]->port(), "add", "survivor", "S"), "Counter Added!");
  ASSERT_TRUE(WaitFor([&] { return PageValue(hosts[1]->port(), "survivor") == 0; }, 3s));

  Wrk victim(hosts[0]->port(), "victim", 5, redis->dir());
  Wrk survivor(hosts[1]->port(), "survivor", 5, redis->dir());
  std::this_thread::sleep_for(3500ms);
  // What the victim had sent by the moment it dies.
  const long long sentBefore = redis->Integer({"HGET", "{vormel}:totals", "victim"});
  ASSERT_EQ(hosts[0]->Stop(SIGKILL), 128 + SIGKILL);
  const long long victimServed = victim.Wait();
  const long long survivorServed = survivor.Wait();
  ASSERT_GT(victimServed, 0);
  ASSERT_EQ(hosts[1]->Stop(SIGTERM), 0);

  const long long victimTotal = redis->Integer({"HGET", "{vormel}:totals", "victim"});
  std::printf("killed host served %lld images; %lld reached Redis, %lld were lost unsent\n",
              victimServed, victimTotal, victimServed - victimTotal);
  EXPECT_GE(victimTotal, sentBefore);  // nothing it had sent is lost
  // It may have counted requests it never answered (8 connections), never more.
  EXPECT_LE(victimTotal, victimServed + 8);
  EXPECT_EQ(redis->Integer({"HGET", "{vormel}:totals", "survivor"}), survivorServed);
}

// The message of an import through the manager of the host on `port`.
std::string Import(int port, const std::string& csv) {
  return PageMessage(Post(port, "/cgi-bin/Vormel.dll?import",
                          std::string("pass=") + kPassword + "&csv=" + FormEncoded(csv)));
}

std::string Export(int port) {
  std::optional<Response> file =
      Post(port, "/cgi-bin/Vormel.dll?export", std::string("pass=") + kPassword);
  return file && file->status == 200 ? file->body : "no export";
}

// An import through one host sets the shared counters, all or nothing, and every host follows
// within two intervals; an export from any host then holds the imported rows.
TEST(ClusterTest, AnImportThroughOneHostReachesEveryHost) {
  std::unique_ptr<RedisProcess> redis = RedisProcess::Server();
  ASSERT_TRUE(redis);
  std::vector<std::unique_ptr<HostProcess>> hosts;
  for (int i = 0; i < 2; ++i) hosts.push_back(StartHost(SettingsFor(redis->Url())));
  const int a = hosts[0]->port(), b = hosts[1]->port();
  ASSERT_EQ(Command(a, "add", "page", "A%20page"), "Counter Added!");
  EXPECT_TRUE(WaitFor([&] { return PageValue(b, "page") == 0; }, 2s));
  EXPECT_TRUE(Image(b, "page"));

  const std::string header = "name,value,description,created\r\n";
  EXPECT_EQ(Import(a, header + "page,500,ignored,2000/01/01\r\nfresh,7,Fresh page,2023/05/06\r\n"),
            "Imported 2 counters (1 added, 1 updated)");
  EXPECT_EQ(PageValue(a, "fresh"), 7);
  for (int port : {a, b}) {
    EXPECT_TRUE(WaitFor([&] { return PageValue(port, "page") == 500; }, 2s)) << port;
    EXPECT_TRUE(WaitFor([&] { return PageValue(port, "fresh") == 7; }, 2s)) << port;
  }
  std::string exported;
  EXPECT_TRUE(WaitFor([&] { return (exported = Export(b)) == Export(a); }, 2s));
  EXPECT_EQ(exported.rfind(header + "page,500,A page,", 0), 0u) << exported;
  EXPECT_NE(exported.find("\r\nfresh,7,Fresh page,2023/05/06\r\n"), std::string::npos) << exported;

  // A bad row changes nothing anywhere.
  EXPECT_EQ(Import(b, header + "page,1,,\r\nbad name,1,,\r\n"),
            "Error  Import line 3: invalid counter name");
  EXPECT_EQ(redis->Integer({"HGET", "{vormel}:totals", "page"}), 500);

  redis->Kill(SIGKILL);
  EXPECT_EQ(Import(a, header + "page,1,,\r\n"), "Error  Shared store unavailable");
  EXPECT_EQ(PageValue(a, "page"), 500);
  StopAll(hosts);
  // The settings file is not the store: the import never reached it.
  EXPECT_EQ(ReadFile(hosts[0]->home() + "/vormel.ini").find("fresh"), std::string::npos);
}

TEST(ClusterTest, TwoHostsStartingTogetherImportOnce) {
  std::unique_ptr<RedisProcess> redis = RedisProcess::Server();
  ASSERT_TRUE(redis);
  const std::string files[2] = {
      SettingsFor(redis->Url(),
                  "[counter]\r\nhome=41\r\nnews=7\r\n[desc]\r\n"
                  "home=Home page,2001/02/03\r\nnews=News,2002/03/04\r\n"),
      SettingsFor(redis->Url(),
                  "[counter]\r\nhome=900\r\nshop=5\r\n[desc]\r\n"
                  "home=Other home,2009/09/09\r\n")};
  std::unique_ptr<HostProcess> started[2];
  std::thread first([&] { started[0] = StartHost(files[0]); });
  std::thread second([&] { started[1] = StartHost(files[1]); });
  first.join();
  second.join();
  ASSERT_TRUE(started[0] && started[1]);

  const long long home = redis->Integer({"HGET", "{vormel}:totals", "home"});
  ASSERT_TRUE(home == 41 || home == 900) << home;
  const int winner = home == 41 ? 0 : 1;
  EXPECT_EQ(redis->Integer({"LLEN", "{vormel}:names"}), 2);
  EXPECT_EQ(redis->Integer({"HEXISTS", "{vormel}:totals", winner == 0 ? "news" : "shop"}), 1);
  EXPECT_EQ(redis->Integer({"HEXISTS", "{vormel}:totals", winner == 0 ? "shop" : "news"}), 0);
  for (auto& host : started) {
    EXPECT_TRUE(WaitFor([&] { return PageValue(host->port(), "home") == home; }, 3s));
  }
  std::vector<std::unique_ptr<HostProcess>> hosts;
  for (auto& host : started) hosts.push_back(std::move(host));
  StopAll(hosts);
  int importers = 0;
  for (const auto& host : hosts) {
    importers += host->Stderr().find("set up this install") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(importers, 1);
  // The settings file is not the store any more: each keeps what it held at the start.
  EXPECT_NE(ReadFile(hosts[0]->home() + "/vormel.ini").find("home=41\r\nnews=7\r\n"),
            std::string::npos);
  EXPECT_NE(ReadFile(hosts[1]->home() + "/vormel.ini").find("home=900\r\nshop=5\r\n"),
            std::string::npos);
}

// A master, a replica and a Sentinel; two hosts counting "fo" through the Sentinel with
// replicas=1 and a history of 400 days, each under `seconds` of load (wrk's files in logDir of
// the servers), and the master killed `killAfter` into it.
struct FailoverUnderLoad {
  ReplicatedServers servers;
  std::vector<std::unique_ptr<HostProcess>> hosts;
  std::vector<std::unique_ptr<Wrk>> runs;
};

void StartFailoverUnderLoad(FailoverUnderLoad& run, int seconds, bool logInReplica,
                            std::chrono::milliseconds killAfter) {
  run.servers = StartReplicated("main");
  ASSERT_TRUE(run.servers.sentinel);
  const std::string store =
      "sentinel://127.0.0.1:" + std::to_string(run.servers.sentinel->port()) + "/main";
  for (int i = 0; i < 2; ++i) {
    run.hosts.push_back(StartHost(SettingsFor(store, "replicas=1\r\nhistory=400\r\n")));
  }
  ASSERT_EQ(Command(run.hosts[0]->port(), "add", "fo", "F"), "Counter Added!");
  ASSERT_TRUE(WaitFor([&] { return PageValue(run.hosts[1]->port(), "fo") == 0; }, 3s));
  const std::string logDir = (logInReplica ? run.servers.replica : run.servers.master)->dir();
  for (const auto& host : run.hosts) {
    run.runs.push_back(std::make_unique<Wrk>(host->port(), "fo", seconds, logDir));
  }
  std::this_thread::sleep_for(killAfter);
  run.servers.master->Kill(SIGKILL);
}

// The hits of `name` on every day the install keeps.
long long SumOfDays(const RedisProcess& redis, const std::string& name) {
  ReplyPtr keys = redis.Command({"KEYS", "{vormel}:day:*"});
  if (!keys || keys->type != REDIS_REPLY_ARRAY) return -1;
  long long sum = 0;
  for (std::size_t i = 0; i < keys->elements; ++i) {
    sum += redis.Integer({"HGET", keys->element[i]->str, name}, 0);
  }
  return sum;
}

TEST(ClusterTest, FailoverUnderLoadKeepsTheTotalExact) {
  FailoverUnderLoad run;
  ASSERT_NO_FATAL_FAILURE(StartFailoverUnderLoad(run, 6, false, 1500ms));
  RedisProcess* master = run.servers.master.get();
  RedisProcess* replica = run.servers.replica.get();
  RedisProcess* sentinel = run.servers.sentinel.get();
  std::vector<std::unique_ptr<HostProcess>>& hosts = run.hosts;
  std::vector<std::unique_ptr<Wrk>>& runs = run.runs;
  ASSERT_TRUE(WaitFor(
      [&] {
        ReplyPtr address = sentinel->Command({"SENTINEL", "GET-MASTER-ADDR-BY-NAME", "main"});
        return address && address->type == REDIS_REPLY_ARRAY && address->elements == 2 &&
               std::atoi(address->element[1]->str) == replica->port();
      },
      30s))
      << ReadFile(sentinel->dir() + "/log");
  // The old master comes back and the Sentinel makes it the new master's replica, so that
  // writes can be confirmed by one replica again. The Sentinel asks a replica for its role
  // every ten seconds, so that can take a while on a busy machine.
  ASSERT_TRUE(master->Start());
  long long served = 0;
  for (auto& run : runs) served += run->Wait();
  ASSERT_TRUE(AllHealthy(hosts, 60s))
      << hosts[0]->Stderr() << hosts[1]->Stderr() << ReadFile(sentinel->dir() + "/log");
  StopAll(hosts);
  const long long total = replica->Integer({"HGET", "{vormel}:totals", "fo"});
  std::printf("failover: 2 hosts served %lld images; shared total %lld\n", served, total);
  EXPECT_EQ(total, served);
  EXPECT_EQ(SumOfDays(*replica, "fo"), total) << "every acknowledged hit is in one day";
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) {
    ++count;
  }
  return count;
}

// With the replica gone the master's passes are done (nothing is held back), and the hosts say
// so: degraded on /healthz (503 with replicas_strict=yes), the count on /metrics, one log line
// when the level drops and one when it returns.
TEST(ClusterTest, AMissingReplicaDegradesVisibly) {
  ReplicatedServers servers = StartReplicated();
  ASSERT_TRUE(servers.replica);
  RedisProcess* master = servers.master.get();
  RedisProcess* replica = servers.replica.get();
  std::vector<std::unique_ptr<HostProcess>> hosts;
  hosts.push_back(std::make_unique<HostProcess>(
      std::vector<std::string>{"--metrics"}, std::vector<std::string>{},
      SettingsFor(master->Url(), "replicas=1\r\nmetrics=yes\r\n")));
  ASSERT_TRUE(hosts.back()->started()) << hosts.back()->Stderr();
  hosts.push_back(StartHost(SettingsFor(master->Url(), "replicas=1\r\nreplicas_strict=yes\r\n")));
  const int lenient = hosts[0]->port(), strict = hosts[1]->port();
  ASSERT_EQ(Command(lenient, "add", "d", "D"), "Counter Added!");
  ASSERT_TRUE(WaitFor([&] { return PageValue(strict, "d") == 0; }, 5s));
  std::string body;
  for (int port : {lenient, strict}) {
    EXPECT_EQ(HealthStatus(port, &body), 200);
    EXPECT_EQ(body.rfind("ok", 0), 0u) << body;
  }
  std::optional<Response> metrics = Get(lenient, "/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("\nvormel_shared_store_replicas 1\n"), std::string::npos)
      << metrics->body;

  replica->Kill(SIGKILL);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Image(lenient, "d"));
  EXPECT_TRUE(Image(strict, "d"));
  // Applied by the master alone, and done: the total arrives without the replica.
  EXPECT_TRUE(WaitFor([&] { return master->Integer({"HGET", "{vormel}:totals", "d"}) == 4; }, 10s));
  EXPECT_TRUE(WaitFor(
      [&] {
        return HealthStatus(lenient, &body) == 200 &&
               body.rfind("degraded: 0 of 1 replicas", 0) == 0;
      },
      10s))
      << body;
  EXPECT_TRUE(WaitFor(
      [&] {
        return HealthStatus(strict, &body) == 503 &&
               body.rfind("degraded: 0 of 1 replicas", 0) == 0;
      },
      10s))
      << body;
  metrics = Get(lenient, "/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("\nvormel_shared_store_replicas 0\n"), std::string::npos)
      << metrics->body;

  ASSERT_TRUE(replica->Start());
  for (int port : {lenient, strict}) {
    EXPECT_TRUE(
        WaitFor([&] { return HealthStatus(port, &body) == 200 && body.rfind("ok", 0) == 0; }, 30s))
        << body;
  }
  EXPECT_TRUE(Image(lenient, "d"));
  EXPECT_TRUE(WaitFor(
      [&] {
        return replica->Integer({"HGET", "{vormel}:totals", "d"}) == 5;
      },
      10s));
  StopAll(hosts);
  for (const auto& host : hosts) {
    const std::string log = host->Stderr();
    EXPECT_EQ(Occurrences(log, "shared store degraded: 0 of 1 replicas"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "1 of 1 replicas confirm writes again"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "shared store unavailable"), 0u) << log;
  }
}

// Every outage names its reason on /healthz and in the log, and names it again when it
// changes; the host comes back after each.
TEST(ClusterTest, EveryOutageSaysWhy) {
  ReplicatedServers servers = StartReplicated();
  ASSERT_TRUE(servers.replica);
  RedisProcess* master = servers.master.get();
  RedisProcess* replica = servers.replica.get();
  std::unique_ptr<RedisProcess> other = RedisProcess::Server();
  ASSERT_TRUE(other);
  std::vector<std::unique_ptr<HostProcess>> hosts;
  hosts.push_back(StartHost(SettingsFor(master->Url(), "replicas=1\r\n")));
  const int port = hosts[0]->port();
  ASSERT_EQ(Command(port, "add", "w", "W"), "Counter Added!");

  // A sleep of 10 s leaves /healthz 503 (three 1 s intervals without a pass) for about 7 s.
  std::thread sleeper;
  struct Case {
    const char* reason;
    std::function<void()> strike;
    std::function<void()> heal;
  };
  const Case cases[] = {
      {"replicas not confirming",
       [&] { sleeper = std::thread([&] {
               replica->Command({"DEBUG", "SLEEP", "10"}, 15s);
             }); },
       [&] { sleeper.join(); }},
      {"script error",
       [&] {
         master->Command({"RENAME", "{vormel}:names", "{vormel}:kept"});
         master->Command({"SET", "{vormel}:names", "not a list"});
       },
       [&] {
         master->Command({"DEL", "{vormel}:names"});
         master->Command({"RENAME", "{vormel}:kept", "{vormel}:names"});
       }},
      {"timeout",
       [&] { sleeper = std::thread([&] {
               master->Command({"DEBUG", "SLEEP", "10"}, 15s);
             }); },
       [&] { sleeper.join(); }},
      {"connection refused", [&] { master->Kill(SIGKILL); }, [&] { ASSERT_TRUE(master->Start()); }},
      {"READONLY",
       [&] {
         master->Command({"REPLICAOF", "127.0.0.1", std::to_string(other->port())});
       },
       [&] {
         master->Command({"REPLICAOF", "NO", "ONE"});
       }},
  };
  std::string body;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ASSERT_TRUE(WaitFor([&] { return HealthStatus(port, &body) == 200; }, 30s)) << body;
    c.strike();
    EXPECT_TRUE(WaitFor(
        [&] {
          return HealthStatus(port, &body) == 503 &&
                 body.rfind(std::string("unhealthy: ") + c.reason + ";", 0) == 0;
        },
        20s))
        << body;
    c.heal();
  }
  EXPECT_TRUE(WaitFor([&] { return HealthStatus(port, &body) == 200; }, 30s)) << body;
  StopAll(hosts);
  const std::string log = hosts[0]->Stderr();
  for (const Case& c : cases) {
    EXPECT_NE(log.find(std::string("unavailable") + (c.reason[0] == 'c' ? ", now (" : " (") +
                       c.reason + "): "),
              std::string::npos)
        << c.reason << "\n"
        << log;
  }
  // The killed master: the lost connection first, then the refused reconnects, each named.
  EXPECT_NE(log.find("still unavailable, now (connection refused)"), std::string::npos) << log;
}

// A host that has never reached its shared store shows none of its settings file's counters
// as if they were the install's: the manager page and `value` say the store is unavailable.
TEST(ClusterTest, AHostThatNeverReachedTheStoreSaysSo) {
  const std::string nowhere = "redis://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  std::vector<std::unique_ptr<HostProcess>> hosts;
  hosts.push_back(StartHost(SettingsFor(nowhere, "[counter]\r\nhome=5\r\n")));
  const int port = hosts[0]->port();
  std::optional<Response> page =
      Post(port, "/cgi-bin/Vormel.dll?list", std::string("pass=") + kPassword);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 503);
  EXPECT_EQ(PageMessage(page), "Error  Shared store unavailable");
  EXPECT_EQ(page->body.find("<TD>home</TD>"), std::string::npos) << page->body;
  std::optional<Response> value = Get(port, "/cgi-bin/Vormel.dll?value?name=home");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->status, 503);
  EXPECT_EQ(value->body, "{\"error\":\"Error  Shared store unavailable\"}");
  std::string body;
  EXPECT_EQ(HealthStatus(port, &body), 503);
  EXPECT_EQ(body.rfind("unhealthy: connection refused;", 0), 0u) << body;
  StopAll(hosts);
  EXPECT_NE(hosts[0]->Stderr().find("shared store unavailable (connection refused)"),
            std::string::npos)
      << hosts[0]->Stderr();
}

// The failover a real failure gives: the master killed and not restarted, so the promoted
// replica has no replica of its own and replicas=1 cannot be met. The hosts go on, degraded,
// and after they stop the total equals the 200 responses, within the requests in flight.
TEST(ClusterTest, FailoverWithoutTheOldMasterKeepsEveryHit) {
  FailoverUnderLoad run;
  ASSERT_NO_FATAL_FAILURE(StartFailoverUnderLoad(run, 8, true, 2000ms));
  RedisProcess* replica = run.servers.replica.get();
  RedisProcess* sentinel = run.servers.sentinel.get();
  std::vector<std::unique_ptr<HostProcess>>& hosts = run.hosts;
  std::vector<std::unique_ptr<Wrk>>& runs = run.runs;
  long long served = 0;
  for (auto& run : runs) {
    const long long ok = run->Wait();
    ASSERT_GT(ok, 0);
    served += ok;
  }
  ReplyPtr address = sentinel->Command({"SENTINEL", "GET-MASTER-ADDR-BY-NAME", "main"});
  ASSERT_TRUE(address && address->type == REDIS_REPLY_ARRAY && address->elements == 2 &&
              std::atoi(address->element[1]->str) == replica->port())
      << ReadFile(sentinel->dir() + "/log");
  std::string body;
  for (const auto& host : hosts) {
    EXPECT_TRUE(WaitFor(
        [&] {
          return HealthStatus(host->port(), &body) == 200 &&
                 body.rfind("degraded: 0 of 1 replicas", 0) == 0;
        },
        30s))
        << body << host->Stderr();
  }
  StopAll(hosts);
  const long long total = replica->Integer({"HGET", "{vormel}:totals", "fo"});
  std::printf("failover without the old master: 2 hosts served %lld images; shared total %lld\n",
              served, total);
  // Counted but never answered: at most the 8 connections of each host's load.
  EXPECT_GE(total, served);
  EXPECT_LE(total, served + 16);
  EXPECT_EQ(SumOfDays(*replica, "fo"), total) << "every acknowledged hit is in one day";
}

long long SharedTotal(const RedisProcess& redis, const std::string& name) {
  return redis.Integer({"HGET", "{vormel}:totals", name});
}

// A host stopped while Redis is down keeps its hits in its home; they arrive once at the next
// start that reaches Redis, also after a start and stop that did not, and a resend of the same
// file applies nothing again.
TEST(ClusterTest, HitsSpilledAtStopArriveOnce) {
  std::unique_ptr<RedisProcess> redis = RedisProcess::Server();
  ASSERT_TRUE(redis);
  std::unique_ptr<HostProcess> first = StartHost(SettingsFor(redis->Url()));
  const std::string home = first->home();
  const std::string spill = home + "/vormel.spill";
  ASSERT_EQ(Command(first->port(), "add", "s", "S"), "Counter Added!");
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(Image(first->port(), "s"));
  ASSERT_TRUE(WaitFor([&] { return SharedTotal(*redis, "s") == 2; }, 10s));

  redis->Kill(SIGKILL);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Image(first->port(), "s"));
  ASSERT_EQ(first->Stop(SIGTERM), 0) << first->Stderr();
  const std::string kept = ReadFile(spill);
  EXPECT_EQ(kept.rfind("vormel spill 1\n", 0), 0u) << kept;
  EXPECT_NE(first->Stderr().find("5 hit(s) kept in"), std::string::npos) << first->Stderr();

  // Started and stopped while Redis is still down: the file keeps the same batches.
  auto second = std::make_unique<HostProcess>(std::vector<std::string>{"--home", home});
  ASSERT_TRUE(second->started()) << second->Stderr();
  ASSERT_EQ(second->Stop(SIGTERM), 0) << second->Stderr();
  EXPECT_EQ(ReadFile(spill), kept);

  ASSERT_TRUE(redis->Start());
  auto third = std::make_unique<HostProcess>(std::vector<std::string>{"--home", home});
  ASSERT_TRUE(third->started()) << third->Stderr();
  EXPECT_TRUE(WaitFor([&] { return SharedTotal(*redis, "s") == 7; }, 10s)) << third->Stderr();
  EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(spill); }, 5s));
  EXPECT_EQ(PageValue(third->port(), "s"), 7);
  ASSERT_EQ(third->Stop(SIGTERM), 0) << third->Stderr();

  // The same file once more (as after a crash before its removal): nothing is applied twice.
  std::ofstream(spill, std::ios::binary) << kept;
  auto fourth = std::make_unique<HostProcess>(std::vector<std::string>{"--home", home});
  ASSERT_TRUE(fourth->started()) << fourth->Stderr();
  EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(spill); }, 10s));
  EXPECT_EQ(SharedTotal(*redis, "s"), 7);
  ASSERT_EQ(fourth->Stop(SIGTERM), 0) << fourth->Stderr();
}

// A spill file that is torn or malformed is moved aside, bytes intact, and logged; the host
// starts and counts.
TEST(ClusterTest, ACorruptSpillFileIsMovedAside) {
  std::unique_ptr<RedisProcess> redis = RedisProcess::Server();
  ASSERT_TRUE(redis);
  const std::string files[] = {
      "vormel spill 1\nbatch 1 4 0123abcd\n1 5 s\n",            // torn: no end line
      "vormel spill 1\nbatch 1 4 0123abcd\n1 five s\nend 1\n",  // malformed delta
      "not a spill file at all\n",
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::unique_ptr<HostProcess> first = StartHost(SettingsFor(redis->Url()));
    ASSERT_TRUE(first->started());
    ASSERT_EQ(first->Stop(SIGTERM), 0);
    const std::string home = first->home();
    std::ofstream(home + "/vormel.spill", std::ios::binary) << file;
    auto host = std::make_unique<HostProcess>(std::vector<std::string>{"--home", home});
    ASSERT_TRUE(host->started()) << host->Stderr();
    EXPECT_EQ(HealthStatus(host->port()), 200);
    EXPECT_FALSE(std::filesystem::exists(home + "/vormel.spill"));
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home)) {
      if (entry.path().filename().string().starts_with("vormel.spill.corrupt-")) {
        ++aside;
        EXPECT_EQ(ReadFile(entry.path().string()), file);
      }
    }
    EXPECT_EQ(aside, 1);
    EXPECT_NE(host->Stderr().find("is torn or corrupt; moved aside to"), std::string::npos)
        << host->Stderr();
    ASSERT_EQ(host->Stop(SIGTERM), 0);
  }
}

}  // namespace
}  // namespace vormel::testing
