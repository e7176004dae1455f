/*
 * Turns the tunnel's running session totals into daily, monthly and overall traffic. Each report
 * is first reduced to its growth since the previous one, then the day and month are rolled, and
 * only then is the growth added.
 */
#include "backend/usage_accounting.hpp"

#include <algorithm>
#include <utility>

namespace qn::backend {

namespace {

constexpr std::int64_t seconds_per_day = 86400;

std::uint64_t increment(std::uint64_t now, std::uint64_t before) {
  // From 100 to 150 adds 50; from 150 to 20 adds 20.
  return now >= before ? now - before : now;
}

}  // namespace

void roll_usage_day(api::Usage& usage, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::int64_t seconds = std::max<std::int64_t>(
      0, duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  const std::int64_t day = seconds / seconds_per_day;
  const year_month_day date{sys_days{days{day}}};
  // Months numbered in one row across years: December 2024 is 24300, January 2025 is 24301.
  const std::int64_t month = static_cast<std::int64_t>(static_cast<int>(date.year())) * 12 +
                             static_cast<unsigned>(date.month());
  // Tests for a difference, not for later, so a clock set back a day also restarts the counters.
  if (day != usage.day) {
    usage.today_down = 0;
    usage.today_up = 0;
    usage.day = day;
  }
  if (month != usage.month) {
    usage.month_down = 0;
    usage.month_up = 0;
    usage.month = month;
  }
}

void count_usage_report(UsageState& state, std::uint64_t rx, std::uint64_t tx,
                        std::chrono::system_clock::time_point now) {
  // The exchange hands back the previous total while storing the new one.
  const std::uint64_t down = increment(rx, std::exchange(state.session_rx_bytes, rx));
  const std::uint64_t up = increment(tx, std::exchange(state.session_tx_bytes, tx));
  api::Usage& usage = state.record;
  roll_usage_day(usage, now);
  // Unsigned addition wraps, as the counters are defined to.
  usage.today_down += down;
  usage.month_down += down;
  usage.total_down += down;
  usage.today_up += up;
  usage.month_up += up;
  usage.total_up += up;
}

}  // namespace qn::backend
