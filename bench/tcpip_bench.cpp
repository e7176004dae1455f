// TCP throughput through the userspace core against the kernel's own figure.
// Needs root; QN_TCPIP_HARNESS names the harness executable (a Release build).
// Every address lives in namespaces made here and removed at the end.
//
//   core/sink/S    kernel client -> TUN -> the core's sink, S parallel streams
//   core/source/S  the core's source -> TUN -> kernel reader, S streams
//   veth/S         nc to nc between two namespaces over a veth pair
// Counters: bytes_per_second; core_cpu (CPU seconds of the core's thread per
// wall second) and cpu_s_per_GiB; and, from inside the namespace, what the run
// cost the kernel: tun_drops (packets the TUN queue dropped), retrans (segments
// the kernel sent again) and timeouts (its retransmission timer struck).

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "tests/fixtures/kernel_counters.hpp"

namespace {

constexpr std::uint64_t kBytes = 1ull << 30;

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

std::string unique(const char* stem) {
  std::random_device rd;
  return fmt::format("qn-bench-{}-{:08x}", stem, rd());
}

double cpu_seconds(pid_t pid) {
  std::ifstream f(fmt::format("/proc/{}/stat", pid));
  std::string s((std::istreambuf_iterator<char>(f)), {});
  const auto close = s.rfind(')');
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) {
      ticks += std::stod(field);
    }
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string capture(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (const std::size_t n = fread(buf, 1, sizeof buf, f)) {
      out.append(buf, n);
    }
    pclose(f);
  }
  return out;
}

// The namespace's counters: "Tcp:RetransSegs", "TcpExt:TCPTimeouts" and the like
// from /proc/net/snmp and /proc/net/netstat (a header line, then a value line per
// group), plus the TUN device's drops.
std::map<std::string, double> kernel_counters(const std::string& ns) {
  auto c = qn::test::parse_kernel_counters(
      capture("ip netns exec " + ns + " cat /proc/net/snmp /proc/net/netstat"));
  for (const char* dir : {"rx_dropped", "tx_dropped"}) {
    const std::string n =
        capture("ip netns exec " + ns + " cat /sys/class/net/qtun0/statistics/" + dir);
    c["tun_drops"] += std::strtod(n.c_str(), nullptr);
  }
  return c;
}

void core_transfer(benchmark::State& state, bool to_core) {
  const char* harness = std::getenv("QN_TCPIP_HARNESS");
  if (!harness || geteuid() != 0) {
    state.SkipWithError("needs root and QN_TCPIP_HARNESS");
    return;
  }
  const int streams = static_cast<int>(state.range(0));
  const std::string ns = unique("core");
  sh("ip netns add " + ns);
  const std::string pidfile = "/tmp/" + ns + ".pid";
  sh(fmt::format(
      "ip netns exec {} sh -c 'echo $$ > {}; exec {} --dev qtun0 --source-bytes {}' >/dev/null &",
      ns, pidfile, harness, kBytes / streams));
  pid_t pid = 0;
  for (int i = 0; i < 200 && pid == 0; ++i) {
    usleep(10000);
    std::ifstream(pidfile) >> pid;
  }
  usleep(200000);
  sh("ip netns exec " + ns +
     " sh -c 'ip link set lo up; ip link set qtun0 mtu 1400 up; ip addr add 198.18.0.1/32 dev "
     "qtun0; "
     "ip route add 0.0.0.0/1 dev qtun0; ip route add 128.0.0.0/1 dev qtun0'");
  std::string cmd;
  for (int i = 0; i < streams; ++i) {
    cmd += to_core ? fmt::format("head -c {} /dev/zero | nc -N 203.0.113.{} 9 & ", kBytes / streams,
                                 10 + i)
                   : fmt::format("nc -d 203.0.113.{} 19 > /dev/null & ", 10 + i);
  }
  cmd += "wait";
  for (auto _ : state) {
    const auto k0 = kernel_counters(ns);
    const double cpu0 = cpu_seconds(pid);
    const auto t0 = std::chrono::steady_clock::now();
    sh("ip netns exec " + ns + " sh -c '" + cmd + "'");
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds(pid) - cpu0;
    auto k1 = kernel_counters(ns);
    state.SetIterationTime(secs);
    state.counters["core_cpu"] = cpu / secs;
    state.counters["cpu_s_per_GiB"] = cpu / (static_cast<double>(kBytes) / (1u << 30));
    state.counters["tun_drops"] = k1["tun_drops"] - k0.at("tun_drops");
    state.counters["retrans"] = k1["Tcp:RetransSegs"] - k0.at("Tcp:RetransSegs");
    state.counters["timeouts"] = k1["TcpExt:TCPTimeouts"] - k0.at("TcpExt:TCPTimeouts");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
  kill(pid, SIGTERM);
  sh("ip netns del " + ns);
  std::remove(pidfile.c_str());
}

void BM_CoreSink(benchmark::State& state) { core_transfer(state, true); }
void BM_CoreSource(benchmark::State& state) { core_transfer(state, false); }

void BM_Veth(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("needs root");
    return;
  }
  const int streams = static_cast<int>(state.range(0));
  const std::string a = unique("a"), b = unique("b");
  sh("ip netns add " + a + " && ip netns add " + b);
  sh(fmt::format("ip link add qnva netns {} type veth peer name qnvb netns {}", a, b));
  sh("ip netns exec " + a +
     " sh -c 'ip link set lo up; ip link set qnva up; ip addr add 198.18.1.1/24 dev qnva'");
  sh("ip netns exec " + b +
     " sh -c 'ip link set lo up; ip link set qnvb up; ip addr add 198.18.1.2/24 dev qnvb'");
  for (auto _ : state) {
    std::string listen, send;
    for (int i = 0; i < streams; ++i) {
      listen += fmt::format("nc -l 198.18.1.2 {} > /dev/null & ", 5000 + i);
      send +=
          fmt::format("head -c {} /dev/zero | nc -N 198.18.1.2 {} & ", kBytes / streams, 5000 + i);
    }
    sh("ip netns exec " + b + " sh -c '" + listen + "' ");
    usleep(200000);
    const auto t0 = std::chrono::steady_clock::now();
    sh("ip netns exec " + a + " sh -c '" + send + "wait'");
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
  sh("ip netns del " + a + "; ip netns del " + b);
}

}  // namespace

BENCHMARK(BM_CoreSink)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreSource)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Veth)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
