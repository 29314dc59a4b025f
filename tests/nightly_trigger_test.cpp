// The nightly trigger and its window test, in a fixed local time zone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "framework/zelk_time.h"
#include "service/nightly_trigger.h"
#include "tests/support/test_env.h"
#include "tests/support/log_capture.h"

namespace {

// Turns a local wall-clock time into the seconds value that onTick and inDailyWindow take. The
// result depends on the zone in force at the call, so the tests call it while m_tz is alive. A
// date that does not exist is reported with EXPECT_TRUE, because a fatal ASSERT cannot stand in a
// function that returns a value.
int64_t at(int y, int mo, int d, int h, int mi, int s) {
  zelk::Time t;
  EXPECT_TRUE(zelk::Time::fromLocal(y, mo, d, h, mi, s, t));
  return t.seconds();
}

class NightlyTriggerTest : public ::testing::Test {
 protected:
  // UTC+8 without daylight saving, like the operator's servers.
  kxtest::TimeZoneGuard m_tz{"CST-8"};

  // A trigger whose count attempts answer from results in turn (false once they run out).
  NightlyTrigger trigger(std::vector<bool> results) {
    m_results = std::move(results);
    return NightlyTrigger(
        [this] {
          // The bound is checked before the index, so with results {true} the first attempt
          // answers true and a second one false.
          bool ok = m_counts < m_results.size() && m_results[m_counts];
          // Failed attempts count too, so m_counts is the number of attempts made, not of
          // successes.
          ++m_counts;
          return ok;
        },
        [this] { ++m_saves; });
  }
  // Compares whole entries, so the logged text has to match to the last character, both
  // exclamation marks included.
  int failLines() const {
    const std::vector<zelk::String> errors = m_log.errors();
    return static_cast<int>(std::count(errors.begin(), errors.end(), zelk::String(L"Read_AsyOverviewPay Fail !!")));
  }

  std::vector<bool> m_results;
  size_t m_counts = 0;
  int m_saves = 0;
  kxtest::LogCapture m_log;
};

TEST_F(NightlyTriggerTest, WindowIncludesBothEnds) {
  struct Case {
    unsigned hour;
    int h, mi, s;
    bool inside;
  };
  // For hour 0 the window runs from 00:00:00 to 00:01:00 and 00:01:01 is the first second outside.
  // Hours 24 and 100 match nothing; in particular 24 is not taken as midnight.
  const Case cases[] = {
      {0, 0, 0, 0, true},    {0, 0, 1, 0, true},    {0, 0, 1, 1, false},  {0, 23, 59, 59, false},
      {0, 0, 0, 30, true},   {1, 1, 0, 0, true},    {1, 1, 1, 0, true},   {1, 0, 59, 59, false},
      {23, 23, 0, 30, true}, {23, 23, 1, 1, false}, {24, 0, 0, 0, false}, {24, 0, 0, 30, false},
      {100, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "hour " << c.hour << " at " << c.h << ":" << c.mi << ":" << c.s);
    EXPECT_EQ(inDailyWindow(c.hour, at(2019, 5, 14, c.h, c.mi, c.s)), c.inside);
  }
}

TEST_F(NightlyTriggerTest, FirstTickInTheMidnightMinuteCountsAndSaves) {
  NightlyTrigger t = trigger({true});
  t.onTick(at(2019, 5, 14, 0, 0, 30));
  EXPECT_EQ(m_counts, 1u);
  EXPECT_EQ(m_saves, 1);
  EXPECT_FALSE(t.armed());
  EXPECT_EQ(failLines(), 0);
}

TEST_F(NightlyTriggerTest, RunsOnceANightAndReArmsAfterOneOClock) {
  NightlyTrigger t = trigger({true, true});
  t.onTick(at(2019, 5, 14, 0, 0, 20));
  t.onTick(at(2019, 5, 14, 0, 0, 40));
  // 00:01:00 still lies in the window, so it is the disarmed state that prevents a second count
  // here.
  t.onTick(at(2019, 5, 14, 0, 1, 0));
  EXPECT_EQ(m_counts, 1u);
  t.onTick(at(2019, 5, 14, 0, 59, 59));
  EXPECT_FALSE(t.armed());
  t.onTick(at(2019, 5, 14, 1, 0, 30));
  EXPECT_TRUE(t.armed());
  t.onTick(at(2019, 5, 14, 12, 0, 0));
  EXPECT_EQ(m_counts, 1u);
  t.onTick(at(2019, 5, 15, 0, 0, 5));  // the next night
  EXPECT_EQ(m_counts, 2u);
  EXPECT_EQ(m_saves, 2);
}

TEST_F(NightlyTriggerTest, NoReArmWithoutATickInTheOneOClockMinute) {
  // The second true stays unused. Had the trigger re-armed, the next night's tick would take it
  // and m_counts would be 2.
  NightlyTrigger t = trigger({true, true});
  t.onTick(at(2019, 5, 14, 0, 0, 10));
  t.onTick(at(2019, 5, 14, 1, 1, 1));  // just after the minute
  EXPECT_FALSE(t.armed());
  t.onTick(at(2019, 5, 15, 0, 0, 10));
  EXPECT_EQ(m_counts, 1u);
}

TEST_F(NightlyTriggerTest, NightWithoutATickInTheWindowIsSkipped) {
  NightlyTrigger t = trigger({true});
  t.onTick(at(2019, 5, 13, 23, 59, 59));
  t.onTick(at(2019, 5, 14, 0, 1, 1));  // a request held the thread through the minute
  t.onTick(at(2019, 5, 14, 0, 2, 0));
  EXPECT_EQ(m_counts, 0u);
  // A missed window uses nothing up: the trigger stays armed for the next night.
  EXPECT_TRUE(t.armed());
  EXPECT_EQ(failLines(), 0);
}

TEST_F(NightlyTriggerTest, SecondAttemptFollowsAFailure) {
  NightlyTrigger t = trigger({false, true});
  // Both attempts run within this one tick, and the success of the second leaves no fail line.
  t.onTick(at(2019, 5, 14, 0, 0, 0));
  EXPECT_EQ(m_counts, 2u);
  EXPECT_EQ(m_saves, 1);
  EXPECT_EQ(failLines(), 0);
}

TEST_F(NightlyTriggerTest, TwoFailuresLogOneLineAndSaveNothing) {
  // The third result would succeed, so a retry at the second tick would show as three counts and
  // one save.
  NightlyTrigger t = trigger({false, false, true});
  t.onTick(at(2019, 5, 14, 0, 0, 30));
  t.onTick(at(2019, 5, 14, 0, 0, 50));  // no retry within the same night
  EXPECT_EQ(m_counts, 2u);
  EXPECT_EQ(m_saves, 0);
  EXPECT_EQ(failLines(), 1);
  EXPECT_FALSE(t.armed());
}

}  // namespace
