/*
 * Checks the arithmetic behind a usage record: clearing the daily and monthly counters when their
 * period changes, and turning a tunnel's running totals into the amount added since the last
 * report. Times are passed in as plain values, so every case is repeatable. A UsageState carries
 * both the record and the last totals seen, and the report tests check the two together.
 */
#include "backend/usage_accounting.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace qn::backend {
namespace {

using std::chrono::December;
using std::chrono::January;
using std::chrono::sys_days;
using std::chrono::system_clock;
using std::chrono::year;
using namespace std::chrono_literals;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Days since 1 January 1970, the form in which a record keeps its day.
std::int64_t day_of(sys_days date) { return date.time_since_epoch().count(); }

const sys_days dec16{year{2026} / December / 16};
const sys_days dec17{year{2026} / December / 17};
const sys_days jan1{year{2027} / January / 1};
// Months are numbered in one run, with January as 1: December 2026 is 24324 and January 2027 is
// 24325.
constexpr std::int64_t december_2026 = 2026 * 12 + 12;
constexpr std::int64_t january_2027 = 2027 * 12 + 1;

// A record that already counted some traffic on 16 December 2026.
api::Usage counted_on_dec16() {
  // Each counter has its own value, so a reset or an addition that hits the wrong one shows up in
  // the comparison.
  return api::Usage{.today_down = 10,
                    .today_up = 1,
                    .month_down = 100,
                    .month_up = 10,
                    .total_down = 1000,
                    .total_up = 100,
                    .day = day_of(dec16),
                    .month = december_2026};
}

TEST(RollUsageDay, ResetsOnlyTheCountersWhosePeriodChanged) {
  struct Case {
    const char* name;
    api::Usage start;
    system_clock::time_point now;
    api::Usage want;
  };
  api::Usage next_day = counted_on_dec16();
  next_day.today_down = next_day.today_up = 0;
  next_day.day = day_of(dec17);
  // Built on next_day because a new month also starts a new day. The totals stay at 1000 and 100
  // in both.
  api::Usage next_month = next_day;
  next_month.month_down = next_month.month_up = 0;
  next_month.day = day_of(jan1);
  next_month.month = january_2027;
  // The time before 1970 is read as day 0 and month 23641. It lies earlier than the record's date,
  // yet the counters still clear: a different period is enough, not only a later one.
  const std::vector<Case> cases = {
      {"same day, a second before midnight", counted_on_dec16(), dec16 + 24h - 1s,
       counted_on_dec16()},
      {"midnight UTC", counted_on_dec16(), dec17, next_day},
      {"first day of a month", counted_on_dec16(), jan1 + 1s, next_month},
      {"before 1970 reads as its first day",
       counted_on_dec16(),
       system_clock::time_point(-5 * 86400s),
       {.total_down = 1000, .total_up = 100, .day = 0, .month = 1970 * 12 + 1}},
      {"a fresh record", api::Usage{}, dec16 + 1h, {.day = day_of(dec16), .month = december_2026}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api::Usage usage = c.start;
    roll_usage_day(usage, c.now);
    EXPECT_EQ(usage, c.want);
  }
}

TEST(CountUsageReport, AddsWhatEachTotalGrewSinceTheLastReport) {
  struct Report {
    std::uint64_t rx;
    std::uint64_t tx;
  };
  struct Case {
    const char* name;
    api::Usage start;
    std::vector<Report> reports;
    api::Usage want;
  };
  const api::Usage day{.day = day_of(dec16), .month = december_2026};
  api::Usage near_wrap = day;
  // Five below the maximum, so adding 10 passes zero and leaves 4.
  near_wrap.total_down = u64_max - 5;
  // Going down, the first case adds 1000, then 500. The drop to 200 is taken as a restart, so all
  // 200 count, which makes 1700. Going up it adds 10, 20 and 5.
  const std::vector<Case> cases = {
      {"growing and restarted totals",
       day,
       {{1000, 10}, {1500, 30}, {200, 5}},
       {.today_down = 1700,
        .today_up = 35,
        .month_down = 1700,
        .month_up = 35,
        .total_down = 1700,
        .total_up = 35,
        .day = day.day,
        .month = day.month}},
      {"an equal report adds nothing",
       day,
       {{7, 7}, {7, 7}},
       [&] {
         api::Usage u = day;
         u.today_down = u.month_down = u.total_down = 7;
         u.today_up = u.month_up = u.total_up = 7;
         return u;
       }()},
      {"the total wraps",
       near_wrap,
       {{10, 0}},
       [&] {
         api::Usage u = near_wrap;
         u.today_down = u.month_down = 10;
         u.total_down = 4;
         return u;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsageState state{.record = c.start};
    for (const auto& r : c.reports) {
      count_usage_report(state, r.rx, r.tx, dec16 + 12h);
    }
    EXPECT_EQ(state.record, c.want);
    // The last raw totals are kept even after a drop, as the base for the next difference.
    EXPECT_EQ(state.session_rx_bytes, c.reports.back().rx);
    EXPECT_EQ(state.session_tx_bytes, c.reports.back().tx);
  }
}

TEST(CountUsageReport, TheFirstReportOfADayCountsIntoTheNewDay) {
  UsageState state{.record = counted_on_dec16(), .session_rx_bytes = 500, .session_tx_bytes = 50};
  // The growth is 300 down and 10 up. The old day's 10 is cleared first, so today holds 300 and
  // not 310, while the month goes on from 100 to 400.
  count_usage_report(state, 800, 60, dec17 + 1s);
  const api::Usage& usage = state.record;
  EXPECT_EQ(usage.today_down, 300u);
  EXPECT_EQ(usage.today_up, 10u);
  EXPECT_EQ(usage.month_down, 400u);
  EXPECT_EQ(usage.total_down, 1300u);
  EXPECT_EQ(usage.day, day_of(dec17));
  EXPECT_EQ(usage.month, december_2026);
}

}  // namespace
}  // namespace qn::backend
