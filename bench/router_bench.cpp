// Router decisions against a large rule set: 100,000 ad-block domains and 10,000
// address ranges, with a few names, countries and always-direct entries besides.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "engine/router.hpp"

namespace {

using qn::engine::Router;
using qn::engine::RouterRules;

constexpr int kAdblockDomains = 100'000;
constexpr int kRanges = 10'000;
constexpr const char* kTlds[] = {"com", "net", "org", "io", "ru", "de", "cn", "info"};

// The index is part of each name, so no two are equal: 10 gives tracker10.org and 7921 gives
// ads7921.site2.net. A site with the same ending comes back after 7919 × 8 = 63,352 steps, so ads1
// and ads63353 both sit below site1.net.
std::string adblock_domain(int i) {
  // Half second-level names, half names one level below a shared site.
  return i % 2 == 0 ? fmt::format("tracker{}.{}", i, kTlds[i % 8])
                    : fmt::format("ads{}.site{}.{}", i, i % 7919, kTlds[i % 8]);
}

RouterRules bench_rules() {
  // A fixed seed gives the same rules on each run of a build, which keeps its timings comparable.
  std::mt19937 rng(7);
  RouterRules rules;
  rules.suffixes = {"lan", "local", "example.org"};
  rules.exact = {"intranet.example", "printer.example", "nas.example"};
  rules.geoip = {"ru", "cn"};
  for (int i = 0; i < kAdblockDomains; ++i) {
    rules.adblock.push_back(adblock_domain(i));
  }
  std::uniform_int_distribution<int> octet(1, 223), prefix(12, 28);
  for (int i = 0; i < kRanges; ++i) {
    // One range in twenty is IPv6, 500 in all. The index becomes the third group in hex: 20 gives
    // 2001:db8:14::/48, and the largest, 9980, gives 26fc, which still fits the group.
    if (i % 20 == 0) {
      rules.cidrs.push_back(fmt::format("2001:db8:{:x}::/48", i));
    } else {
      rules.cidrs.push_back(
          fmt::format("{}.{}.{}.0/{}", octet(rng), octet(rng), octet(rng), prefix(rng)));
    }
  }
  return rules;
}

const std::vector<std::string> kExtras = {"node.example", "203.0.113.5"};

struct Query {
  asio::ip::address address;
  std::optional<std::string> host;
};

// A mix of blocked names, names below blocked ones, unlisted names, direct
// names and connections without a name, over random IPv4 destinations.
std::vector<Query> bench_queries() {
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::uint32_t> any_address;
  // Both bounds are included, hence the minus one: every index drawn names a domain in the rule
  // set.
  std::uniform_int_distribution<int> any_domain(0, kAdblockDomains - 1);
  std::vector<Query> queries;
  for (int i = 0; i < 4096; ++i) {
    const asio::ip::address address = asio::ip::address_v4(any_address(rng));
    // The remainder spreads the five kinds evenly, about 819 queries each, and interleaves them.
    switch (i % 5) {
      case 0:
        queries.push_back({address, adblock_domain(any_domain(rng))});
        break;
      case 1:
        queries.push_back({address, "img.cdn." + adblock_domain(any_domain(rng))});
        break;
      case 2:
        queries.push_back({address, fmt::format("www.shop{}.example.com", i)});
        break;
      case 3:
        // Falls under the "local" suffix rule.
        queries.push_back({address, "host.local"});
        break;
      default:
        queries.push_back({address, std::nullopt});
    }
  }
  return queries;
}

// Built on the first call and then shared by both lookup benchmarks, so neither times the build.
// The log level is set first to keep messages below Warn out of the output.
const Router& bench_router() {
  static const Router router = [] {
    qn::log::set_max_level(qn::log::Level::Warn);
    return qn::engine::build_router(bench_rules(), kExtras);
  }();
  return router;
}

// The queries are made before the timed loop and reused in a circle, so the loop measures the
// lookup and little else.
void BM_Decide(benchmark::State& state) {
  const Router& router = bench_router();
  const auto queries = bench_queries();
  std::size_t i = 0;
  for (auto _ : state) {
    const Query& q = queries[i++ % queries.size()];
    benchmark::DoNotOptimize(router.decide(q.address, q.host));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decide);

// Uses the same addresses as BM_Decide but passes no host name.
void BM_DecideIp(benchmark::State& state) {
  const Router& router = bench_router();
  const auto queries = bench_queries();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(router.decide_ip(queries[i++ % queries.size()].address));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecideIp);

// Sets the log level itself because it does not go through bench_router(). Each round also
// destroys the router it built, and that time is counted.
void BM_Build(benchmark::State& state) {
  qn::log::set_max_level(qn::log::Level::Warn);
  const RouterRules rules = bench_rules();
  for (auto _ : state) {
    benchmark::DoNotOptimize(qn::engine::build_router(rules, kExtras));
  }
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
