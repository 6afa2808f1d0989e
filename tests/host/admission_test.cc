// Connection admission on its own, with a clock the test sets: per-client caps, the proxies'
// exemption, forwarded places, eviction at the total bound and the deadlines.
#include "host/admission.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace vormel {
namespace {

constexpr Ticks kRead = 10;
constexpr Ticks kIdle = 60;

// Connections the test opens, each with its own times; ids are their addresses.
class AdmissionTest : public ::testing::Test {
 protected:
  explicit AdmissionTest(AdmissionLimits limits = {4, 2}) : admission_(limits) {}

  // Admits and opens a connection; null when it is refused. victim_ gets what was picked.
  ConnectionTimes* Connect(const std::string& client, bool proxy = false) {
    if (!admission_.Admit(client, proxy, claim_, victim_)) return nullptr;
    ConnectionTimes& times = connections_.emplace_back();
    admission_.Open(&times, client, times);
    return &times;
  }
  // A connection waiting for a request since `since`.
  ConnectionTimes* Waiting(const std::string& client, Ticks since) {
    ConnectionTimes* times = Connect(client);
    if (times) times->AwaitRequest(since, false, kRead, kIdle);
    return times;
  }

  Admission admission_;
  std::deque<ConnectionTimes> connections_;
  Admission::Id victim_ = nullptr;
  bool claimable_ = true;
  std::function<bool(Admission::Id)> claim_ = [this](Admission::Id) { return claimable_; };
};

TEST_F(AdmissionTest, CapsEachClientButNotListedProxies) {
  ConnectionTimes* first = Connect("192.0.2.1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(Connect("192.0.2.1"), nullptr);
  EXPECT_EQ(Connect("192.0.2.1"), nullptr);
  EXPECT_NE(Connect("192.0.2.2"), nullptr);
  EXPECT_NE(Connect("192.0.2.1", true), nullptr);  // a proxy: the total bound only
  EXPECT_EQ(victim_, nullptr);
  admission_.Leave(first);
  admission_.Leave(first);  // a second leave changes nothing
  EXPECT_EQ(admission_.open(), 3u);
  EXPECT_NE(Connect("192.0.2.3"), nullptr);
}

TEST_F(AdmissionTest, ForwardedRequestsHoldPlacesOfTheirClient) {
  ConnectionTimes* own = Connect("198.51.100.7");
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(admission_.TakeForwarded("198.51.100.7"));
  EXPECT_FALSE(admission_.TakeForwarded("198.51.100.7"));
  EXPECT_EQ(Connect("198.51.100.7"), nullptr);
  admission_.ReleaseForwarded("198.51.100.7");
  EXPECT_TRUE(admission_.TakeForwarded("198.51.100.7"));
  admission_.ReleaseForwarded("198.51.100.7");
  admission_.Leave(own);
  // Every place free again: a client without connections has two forwarded requests.
  EXPECT_TRUE(admission_.TakeForwarded("198.51.100.7"));
  EXPECT_TRUE(admission_.TakeForwarded("198.51.100.7"));
  EXPECT_FALSE(admission_.TakeForwarded("198.51.100.7"));
}

TEST_F(AdmissionTest, EvictsTheLongestWaitingOfTheLargestClient) {
  ConnectionTimes* a = Waiting("a", 1);  // waiting longest, but a's only connection
  ConnectionTimes* b_late = Waiting("b", 30);
  ConnectionTimes* b_early = Waiting("b", 20);
  ConnectionTimes* c = Connect("c");  // busy: never evicted
  ASSERT_TRUE(a && b_late && b_early && c);
  ASSERT_NE(Connect("d"), nullptr);
  EXPECT_EQ(victim_, b_early);
  EXPECT_TRUE(admission_.evicted(b_early));
  // An evicted one still holds its place until it leaves, and is not picked twice: its
  // client's other waiting one goes next, then the other client's.
  ASSERT_NE(Connect("e"), nullptr);
  EXPECT_EQ(victim_, b_late);
  ASSERT_NE(Connect("f"), nullptr);
  EXPECT_EQ(victim_, a);
  EXPECT_EQ(Connect("g"), nullptr);  // none waits, and the bound has no room above it
  admission_.Leave(b_early);
  admission_.Leave(b_late);
  admission_.Leave(a);
  EXPECT_EQ(admission_.open(), 4u);
  EXPECT_EQ(Connect("g"), nullptr);  // at the bound, every one busy
  admission_.Leave(c);
  EXPECT_NE(Connect("g"), nullptr);
  EXPECT_EQ(victim_, nullptr);
}

TEST_F(AdmissionTest, UnfinishedHeadersMakeRoomAndBusyConnectionsDoNot) {
  ConnectionTimes* header = Connect("a");
  ConnectionTimes* busy = Waiting("b", 1);
  ASSERT_TRUE(header && busy && Connect("c") && Connect("d"));
  header->AwaitHeader(5, kRead);
  busy->RequestArrived();
  ASSERT_NE(Connect("e"), nullptr);
  EXPECT_EQ(victim_, header);
  // All the rest busy: past the evicting one's place, a newcomer is refused.
  header->HeaderDone();
  EXPECT_EQ(Connect("f"), nullptr);
}

TEST_F(AdmissionTest, AConnectionAlreadyLeavingIsNotClaimed) {
  ASSERT_TRUE(Waiting("a", 1) && Connect("b") && Connect("c") && Connect("d"));
  claimable_ = false;
  ASSERT_NE(Connect("e"), nullptr);
  EXPECT_EQ(victim_, nullptr);
  EXPECT_EQ(admission_.open(), 5u);
}

class AdmissionSlackTest : public AdmissionTest {
 protected:
  AdmissionSlackTest() : AdmissionTest({16, 100}) {}
};

// While picked connections close, up to an eighth above the bound is let in.
TEST_F(AdmissionSlackTest, LetsAnEighthAboveTheBoundWhileEvicting) {
  for (int i = 0; i < 16; ++i) ASSERT_NE(Waiting("a", i), nullptr);
  ASSERT_NE(Connect("a"), nullptr);
  ASSERT_NE(victim_, nullptr);
  // None waits now: 17 open, 1 evicting, room up to 16 + 16/8.
  for (auto& times : connections_) times.RequestArrived();
  ASSERT_NE(Connect("a"), nullptr);
  EXPECT_EQ(victim_, nullptr);
  EXPECT_EQ(Connect("a"), nullptr);
  EXPECT_EQ(admission_.open(), 18u);
}

TEST(ConnectionTimesTest, DeadlinesAndWaiting) {
  ConnectionTimes times;
  EXPECT_FALSE(times.Expired(1'000'000));
  EXPECT_EQ(times.WaitingSince(), kNever);
  EXPECT_FALSE(times.idle());

  times.AwaitRequest(100, false, kRead, kIdle);  // a new connection: the read timeout
  EXPECT_TRUE(times.idle());
  EXPECT_EQ(times.WaitingSince(), 100);
  EXPECT_FALSE(times.Expired(100 + kRead - 1));
  EXPECT_TRUE(times.Expired(100 + kRead));

  times.AwaitRequest(200, true, kRead, kIdle);  // after a request: the idle timeout
  EXPECT_FALSE(times.Expired(200 + kIdle - 1));
  EXPECT_TRUE(times.Expired(200 + kIdle));

  times.RequestArrived();
  times.AwaitHeader(300, kRead);
  EXPECT_FALSE(times.idle());
  EXPECT_EQ(times.WaitingSince(), 300);
  EXPECT_TRUE(times.Expired(300 + kRead));
  times.HeaderDone();
  EXPECT_EQ(times.WaitingSince(), kNever);

  times.ExpiresNever();  // working on the answer
  EXPECT_FALSE(times.Expired(kNever - 1));
  times.ExpiresAfter(400, 2);
  EXPECT_TRUE(times.Expired(402));
}

}  // namespace
}  // namespace vormel
