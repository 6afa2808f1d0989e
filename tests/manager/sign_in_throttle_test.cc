// Sign-in throttling: when a client is locked out and for how long, who else is not, what the
// fixed table forgets first, and when wrong passwords from all clients pause every sign-in.
// Time is given by the test, in milliseconds.
#include "manager/sign_in_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vormel {
namespace {

constexpr std::int64_t kSecond = 1000;

struct Lockout {
  std::string address;
  std::int64_t lockMs;
};
std::vector<Lockout> lockouts;

void Record(std::string_view address, std::int64_t lockMs) {
  lockouts.push_back({std::string(address), lockMs});
}

class SignInThrottleTest : public ::testing::Test {
 protected:
  void SetUp() override { lockouts.clear(); }

  // kFailuresAllowed wrong passwords, one a second, the last at `at`.
  void FailRun(std::string_view address, std::int64_t at) {
    for (int i = SignInThrottle::kFailuresAllowed - 1; i >= 0; --i) {
      throttle_.Failed(address, at - i * kSecond);
    }
  }

  // The limit of all clients lifted, so the rules of one client show alone.
  SignInThrottle throttle_{&Record, 10'000};
};

TEST_F(SignInThrottleTest, FiveWrongPasswordsWithinAMinuteLockForAMinute) {
  for (int i = 0; i < SignInThrottle::kFailuresAllowed - 1; ++i) {
    throttle_.Failed("192.0.2.7", i * kSecond);
    EXPECT_FALSE(throttle_.Locked("192.0.2.7", i * kSecond)) << i;
  }
  throttle_.Failed("192.0.2.7", 4 * kSecond);
  EXPECT_TRUE(throttle_.Locked("192.0.2.7", 4 * kSecond));
  EXPECT_TRUE(throttle_.Locked("192.0.2.7", 64 * kSecond - 1));
  EXPECT_FALSE(throttle_.Locked("192.0.2.7", 64 * kSecond));
  ASSERT_EQ(lockouts.size(), 1u);
  EXPECT_EQ(lockouts[0].address, "192.0.2.7");
  EXPECT_EQ(lockouts[0].lockMs, 60 * kSecond);
  // After the lock, the count starts afresh.
  for (int i = 0; i < SignInThrottle::kFailuresAllowed - 1; ++i) {
    throttle_.Failed("192.0.2.7", (70 + i) * kSecond);
  }
  EXPECT_FALSE(throttle_.Locked("192.0.2.7", 75 * kSecond));
}

// The window slides: the last five failures count, not failures since some fixed start.
TEST_F(SignInThrottleTest, OnlyFiveWithinSixtySecondsLock) {
  const std::int64_t times[] = {0, 20'000, 40'000, 59'000, 60'001};
  for (std::int64_t t : times) throttle_.Failed("192.0.2.8", t);
  EXPECT_FALSE(throttle_.Locked("192.0.2.8", 60'001));  // the five span 60.001 s
  throttle_.Failed("192.0.2.8", 62'000);                // the last five span 42 s
  EXPECT_TRUE(throttle_.Locked("192.0.2.8", 62'000));
  EXPECT_EQ(lockouts.size(), 1u);
}

TEST_F(SignInThrottleTest, EachRepeatDoublesUpToAnHour) {
  const std::int64_t expected[] = {60, 120, 240, 480, 960, 1920, 3600, 3600};
  std::int64_t now = 0;
  for (std::int64_t seconds : expected) {
    now += 10 * kSecond;
    FailRun("2001:db8::1", now);
    // What a Retry-After tells: the whole lock at its start, a millisecond at its end.
    EXPECT_EQ(throttle_.LockedForMs("2001:db8::1", now), seconds * kSecond) << seconds;
    EXPECT_EQ(throttle_.LockedForMs("2001:db8::1", now + seconds * kSecond - 1), 1) << seconds;
    EXPECT_TRUE(throttle_.Locked("2001:db8::1", now + seconds * kSecond - 1)) << seconds;
    EXPECT_FALSE(throttle_.Locked("2001:db8::1", now + seconds * kSecond)) << seconds;
    EXPECT_EQ(throttle_.LockedForMs("2001:db8::1", now + seconds * kSecond), 0) << seconds;
    now += seconds * kSecond;
  }
  ASSERT_EQ(lockouts.size(), std::size(expected));
  for (std::size_t i = 0; i < lockouts.size(); ++i) {
    EXPECT_EQ(lockouts[i].lockMs, expected[i] * kSecond) << i;
  }
}

TEST_F(SignInThrottleTest, WrongPasswordsDuringALockoutAreNotLoggedAgain) {
  FailRun("192.0.2.9", 10 * kSecond);
  for (int i = 0; i < 50; ++i) throttle_.Failed("192.0.2.9", 11 * kSecond + i);
  EXPECT_EQ(lockouts.size(), 1u);
  // Nor do they lengthen it.
  EXPECT_FALSE(throttle_.Locked("192.0.2.9", 70 * kSecond));
}

TEST_F(SignInThrottleTest, OtherClientsAreNotAffectedButAnIpv6Slash64IsOne) {
  FailRun("2001:db8:1:2::10", 5 * kSecond);
  FailRun("198.51.100.1", 5 * kSecond);
  struct Case {
    const char* address;
    bool locked;
  } cases[] = {
      {"2001:db8:1:2::10", true},     {"2001:db8:1:2:ffff:ffff:ffff:ffff", true},  // same /64
      {"2001:DB8:1:2:0:0:0:1", true}, {"[2001:db8:1:2::5]", true},
      {"2001:db8:1:3::10", false},    {"198.51.100.1", true},
      {"::ffff:198.51.100.1", true},  // the same client through an IPv6 socket
      {"198.51.100.2", false},        {"127.0.0.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(throttle_.Locked(c.address, 6 * kSecond), c.locked) << c.address;
  }
}

TEST_F(SignInThrottleTest, TheRightPasswordForgetsTheFailures) {
  for (int i = 0; i < 4; ++i) throttle_.Failed("192.0.2.10", i * kSecond);
  throttle_.Succeeded("192.0.2.10", 4 * kSecond);
  throttle_.Failed("192.0.2.10", 5 * kSecond);
  EXPECT_FALSE(throttle_.Locked("192.0.2.10", 5 * kSecond));
  // And the doubling: after a success the next lockout is a minute again.
  FailRun("192.0.2.10", 20 * kSecond);
  throttle_.Succeeded("192.0.2.10", 29 * kSecond);
  FailRun("192.0.2.10", 30 * kSecond);
  ASSERT_EQ(lockouts.size(), 2u);
  EXPECT_EQ(lockouts[1].lockMs, 60 * kSecond);
}

TEST_F(SignInThrottleTest, AFullTableForgetsTheUnlockedClientSeenLongestAgo) {
  FailRun("192.0.2.1", 10 * kSecond);  // locked until 70 s, and seen longest ago
  throttle_.Failed("192.0.2.3", 10 * kSecond + 1);
  FailRun("192.0.2.2", 10 * kSecond + 2);
  // Many other clients fail once each; 192.0.2.2 keeps trying and stays known.
  for (int i = 0; i < SignInThrottle::kEntries; ++i) {
    const std::int64_t now = 11 * kSecond + i;
    EXPECT_TRUE(throttle_.Locked("192.0.2.2", now));
    throttle_.Failed("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), now);
  }
  // A locked client is never forgotten while its lock lasts, so it is never unlocked early.
  EXPECT_TRUE(throttle_.Locked("192.0.2.1", 12 * kSecond));
  EXPECT_TRUE(throttle_.Locked("192.0.2.2", 12 * kSecond));
  // 192.0.2.3's first failure is forgotten: four more do not lock it.
  for (int i = 0; i < SignInThrottle::kFailuresAllowed - 1; ++i) {
    throttle_.Failed("192.0.2.3", 13 * kSecond + i);
  }
  EXPECT_FALSE(throttle_.Locked("192.0.2.3", 14 * kSecond));
}

// With every entry locked a new client has no record of its own; the locked ones stay locked.
TEST_F(SignInThrottleTest, ATableOfLockedClientsKeepsThemAll) {
  for (int i = 0; i < SignInThrottle::kEntries; ++i)
    FailRun("10.1.0." + std::to_string(i), 10 * kSecond);
  FailRun("192.0.2.4", 11 * kSecond);
  EXPECT_FALSE(throttle_.Locked("192.0.2.4", 11 * kSecond));
  for (int i = 0; i < SignInThrottle::kEntries; ++i) {
    EXPECT_TRUE(throttle_.Locked("10.1.0." + std::to_string(i), 69 * kSecond)) << i;
  }
  EXPECT_EQ(lockouts.size(), static_cast<std::size_t>(SignInThrottle::kEntries));
}

// kFailuresPerWindow wrong passwords from as many clients within a minute pause every sign-in
// until the first of them is a minute old; one fewer does not.
TEST(SignInThrottleLimitTest, WrongPasswordsFromManyClientsPauseEverySignIn) {
  SignInThrottle throttle{[](std::string_view, std::int64_t) {}};
  const int limit = SignInThrottle::kFailuresPerWindow;
  int began = 0;
  for (int i = 0; i < limit - 1; ++i) {
    began += throttle.Failed("10.2.0." + std::to_string(i), 1000 + i * 100) ? 1 : 0;
  }
  EXPECT_FALSE(throttle.Locked("192.0.2.5", 1000 + limit * 100));
  began += throttle.Failed("10.2.1.1", 1000 + limit * 100) ? 1 : 0;
  EXPECT_EQ(began, 1);
  for (const char* address : {"192.0.2.5", "10.2.0.0", "2001:db8::1", ""}) {
    EXPECT_TRUE(throttle.Locked(address, 1000 + limit * 100)) << address;
    // Until the first of the failures is a minute old.
    EXPECT_EQ(throttle.LockedForMs(address, 1000 + limit * 100),
              SignInThrottle::kWindowMs - limit * 100)
        << address;
    EXPECT_TRUE(throttle.Locked(address, 1000 + SignInThrottle::kWindowMs - 1)) << address;
  }
  EXPECT_FALSE(throttle.Locked("192.0.2.5", 1000 + SignInThrottle::kWindowMs));
  // The window slides: the next failure finds limit - 1 of the last minute and pauses again.
  EXPECT_TRUE(throttle.Failed("10.2.1.2", 1000 + SignInThrottle::kWindowMs));
  EXPECT_TRUE(throttle.Locked("192.0.2.5", 1000 + SignInThrottle::kWindowMs));
  EXPECT_FALSE(throttle.Locked("192.0.2.5", 1100 + SignInThrottle::kWindowMs));
}

// A pause of every client passes by the clients that signed in lately (the administrator a
// distributed guess would otherwise lock out), not a new one, not one whose sign-in is too old,
// and not a known client's own lockout; the latest kKnownEntries are kept.
TEST(SignInThrottleLimitTest, APausePassesByTheClientsThatSignedInLately) {
  SignInThrottle throttle{[](std::string_view, std::int64_t) {}};
  const std::int64_t start = SignInThrottle::kKnownMs;
  throttle.Succeeded("192.0.2.20", 0);  // too long ago by the time of the pause
  for (int i = 0; i < SignInThrottle::kKnownEntries; ++i) {
    throttle.Succeeded("198.51.100." + std::to_string(i), start + i);
  }
  throttle.Succeeded("2001:db8:1:2::5", start + 100);  // pushes out 198.51.100.0, the oldest
  for (int i = 0; i < SignInThrottle::kFailuresPerWindow; ++i) {
    throttle.Failed("10.3.0." + std::to_string(i), start + 1000 + i);
  }
  const std::int64_t now = start + 2000;
  struct Case {
    const char* address;
    bool locked;
  } const cases[] = {
      {"198.51.100.1", false},  {"198.51.100.15", false}, {"2001:db8:1:2::99", false},
      {"198.51.100.0", true},   {"192.0.2.20", true},     {"203.0.113.9", true},
      {"not an address", true},
  };
  for (const Case& c : cases) EXPECT_EQ(throttle.Locked(c.address, now), c.locked) << c.address;
  // A known client's own wrong passwords still lock it.
  for (int i = 0; i < SignInThrottle::kFailuresAllowed; ++i) throttle.Failed("198.51.100.1", now);
  EXPECT_TRUE(throttle.Locked("198.51.100.1", now + 1));
}

TEST_F(SignInThrottleTest, RequestsWithoutAnAddressShareOneRecord) {
  FailRun("", 5 * kSecond);
  EXPECT_TRUE(throttle_.Locked("not an address", 6 * kSecond));
  EXPECT_FALSE(throttle_.Locked("192.0.2.3", 6 * kSecond));
}

TEST(SignInThrottleConcurrencyTest, ManyClientsAtOnce) {
  SignInThrottle throttle{[](std::string_view, std::int64_t) {}, 10'000};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&throttle, t] {
      const std::string address = "192.0.2." + std::to_string(t);
      for (int i = 0; i < 2000; ++i) {
        if (!throttle.Locked(address, i)) throttle.Failed(address, i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(throttle.Locked("192.0.2." + std::to_string(t), 2000));
}

TEST(AddressKeyTest, TextForms) {
  struct Case {
    const char* text;
    std::array<std::uint8_t, 9> bytes;
  } cases[] = {
      {"192.0.2.1", {4, 192, 0, 2, 1}},
      {"0.0.0.0", {4, 0, 0, 0, 0}},
      {"::ffff:10.1.2.3", {4, 10, 1, 2, 3}},
      {"::FFFF:0a01:0203", {4, 10, 1, 2, 3}},
      {"2001:db8:aaaa:bbbb:1:2:3:4", {6, 0x20, 0x01, 0x0d, 0xb8, 0xaa, 0xaa, 0xbb, 0xbb}},
      {"2001:db8::", {6, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0}},
      {"::1", {6, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"fe80::1%eth0", {6, 0xfe, 0x80, 0, 0, 0, 0, 0, 0}},
      {"1:2:3:4:5:6:1.2.3.4", {6, 0, 1, 0, 2, 0, 3, 0, 4}},
      {"1::2:3:4:5:6:7", {6, 0, 1, 0, 0, 0, 2, 0, 3}},  // the gap is one group
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressKeyOf(c.text).bytes, c.bytes) << c.text;
  }
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.", "1..2.3", "a.b.c.d",
                          ":::", "1::2::3", "12345::", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "g::1",
                          "1:2:3:4:5:6:7:1.2.3.4", "::1.2.3", "[::1"}) {
    EXPECT_FALSE(AddressKeyOf(bad).valid()) << bad;
  }
}

}  // namespace
}  // namespace vormel
