#!/usr/bin/env python3
"""Throughput of TCP flows through the whole engine, in two namespaces of our own.

app runs qn-engine-harness with 0.0.0.0/1 and 128.0.0.0/1 through its TUN and
198.51.100.2/24 on a veth (default via .1); srv has 198.51.100.1/24 on the peer,
203.0.113.10/32 on its loopback, an iperf3 server and qn-test-node. iperf3 in app
measures three roads: Direct through the engine to 203.0.113.10, the bypass to
198.51.100.1 (the same veth, no TUN), and Proxy through the node to 203.0.113.10.
Each figure comes with the TUN's queue drops, the app namespace's TCP
retransmissions and timeouts, and for each of the harness's threads ("lwip", and
the runtime's workers, which run the pumps and the flow tasks, together) its CPU
seconds per GiB moved and how often it went to sleep per MiB during that run.

    sudo bench/tcp_flow_throughput.py BUILD_DIR [SECONDS]

BUILD_DIR is a Release tree with the tests on (the harness and the node are
built with them): cmake --build BUILD_DIR --target qn-engine-harness qn-test-node
"""
import base64, json, os, re, subprocess, sys, tempfile, time

build = sys.argv[1]
seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
harness_bin = os.path.join(build, "tests/tools/qn-engine-harness")
node_bin = os.path.join(build, "tests/fixtures/proxy_node/qn-test-node")
APP, SRV = f"qnb-app-{os.getpid()}", f"qnb-srv-{os.getpid()}"
UUID = "0a1b2c3d-0000-4000-8000-00000000beef"
work = tempfile.mkdtemp()
env = dict(os.environ, NSTAT_HISTORY=os.path.join(work, "nstat"))
procs = []


def sh(ns, cmd, check=True):
    return subprocess.run(["ip", "netns", "exec", ns, "sh", "-c", cmd], check=check,
                          capture_output=True, text=True, env=env).stdout


def spawn(ns, argv):
    # Output to a file: a pipe nobody reads would stall the program once full.
    log = open(os.path.join(work, f"{len(procs)}.log"), "w+")
    p = subprocess.Popen(["ip", "netns", "exec", ns] + argv, stdout=log,
                         stderr=subprocess.STDOUT, text=True)
    p.log = log.name
    procs.append(p)
    return p


def wait_line(p, prefix):
    for _ in range(400):
        with open(p.log) as f:
            for line in f:
                if line.startswith(prefix):
                    return line
        if p.poll() is not None:
            break
        time.sleep(0.05)
    raise SystemExit(f"{p.args} gave no line {prefix!r}")


def cleanup():
    for p in procs:
        p.terminate()
        try:
            p.wait(3)
        except subprocess.TimeoutExpired:
            p.kill()
    for ns in (APP, SRV):
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)


def thread_ticks(pid):
    """{name: (CPU ticks, voluntary context switches)}, threads of one name summed."""
    per = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = "lwip" if f.read().strip() == "lwip" else "workers"
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                waits = next(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt"))
        except OSError:
            continue  # a thread that ended meanwhile
        ticks, switches = per.get(name, (0, 0))
        per[name] = (ticks + int(fields[11]) + int(fields[12]), switches + waits)
    return per


def tun_drops():
    out = json.loads(sh(APP, "ip -s -j link show qntun0"))[0]["stats64"]
    return out["rx"]["dropped"] + out["tx"]["dropped"]


def nstat_delta():
    out = sh(APP, "nstat -s TcpRetransSegs TcpExtTCPTimeouts")
    sh(APP, "nstat -n")
    values = dict(re.findall(r"^(\S+)\s+(\d+)", out, re.M))
    return int(values.get("TcpRetransSegs", 0)), int(values.get("TcpExtTCPTimeouts", 0))


def start_harness(extra):
    h = spawn(APP, [harness_bin, "--dev", "qntun0", "--no-ipv6", "--protect-dev", "va"] + extra)
    wait_line(h, "ready")
    sh(APP, "ip route add 0.0.0.0/1 dev qntun0 && ip route add 128.0.0.0/1 dev qntun0")
    return h


def iperf(address, streams, reverse, harness):
    sh(APP, "nstat -n")
    drops, before = (tun_drops(), thread_ticks(harness.pid)) if harness else (0, {})
    out = json.loads(sh(APP, f"iperf3 -J -c {address} -t {seconds} -P {streams} "
                             f"{'-R' if reverse else ''}", check=False))
    if "error" in out:
        raise SystemExit(f"iperf3 to {address}: {out['error']}")
    result = out["end"]["sum_received"]
    gib = result["bytes"] / 2**30
    threads = []
    for name, (ticks, waits) in sorted(thread_ticks(harness.pid).items()) if harness else []:
        was = before.get(name, (0, 0))
        threads.append(f"{name}={(ticks - was[0]) / os.sysconf('SC_CLK_TCK') / gib:.2f}s,"
                       f"{(waits - was[1]) / gib / 1024:.1f}w")
    retrans, timeouts = nstat_delta()
    return dict(mbps=result["bits_per_second"] / 1e6, threads=" ".join(threads),
                drops=(tun_drops() - drops) if harness else 0, retrans=retrans,
                timeouts=timeouts)


def main():
    for ns in (APP, SRV):
        subprocess.run(["ip", "netns", "add", ns], check=True)
    sh(APP, f"ip link set lo up && ip link add va type veth peer name vs netns {SRV} && "
            "ip addr add 198.51.100.2/24 dev va && ip link set va up && "
            "ip route add default via 198.51.100.1")
    sh(SRV, "ip link set lo up && ip addr add 203.0.113.10/32 dev lo && "
            "ip addr add 198.51.100.1/24 dev vs && ip link set vs up")
    spawn(SRV, ["iperf3", "-s"])
    key = base64.urlsafe_b64encode(os.urandom(32)).decode().rstrip("=")
    node = spawn(SRV, [node_bin, "--listen", "198.51.100.1:8443", "--private-key", key,
                       "--short-id", "01", "--uuid", UUID, "--allow-target", "203.0.113.10/32"])
    wait_line(node, "listening on")
    public_key = wait_line(node, "public key: ").split(": ", 1)[1].strip()
    node_flags = ["--server", "198.51.100.1", "--port", "8443", "--uuid", UUID, "--sni",
                  "www.example.com", "--public-key", public_key, "--short-id", "01",
                  "--flow", "xtls-rprx-vision"]
    while not sh(SRV, "ss -Hltn 'sport = :5201'"):
        time.sleep(0.05)  # iperf3 -s says nothing until it listens

    rows = []
    cases = [(n, r) for n in (1, 4, 8) for r in (False, True)]
    for n, r in cases:
        rows.append(("bypass", n, r, iperf("198.51.100.1", n, r, None)))
    h = start_harness(["--direct-cidr", "203.0.113.10/32"] + node_flags)
    for n, r in cases:
        rows.append(("direct", n, r, iperf("203.0.113.10", n, r, h)))
    h.terminate()
    h.wait()
    procs.remove(h)
    h = start_harness(node_flags)
    for n, r in cases:
        rows.append(("proxy", n, r, iperf("203.0.113.10", n, r, h)))

    bypass = {(n, r): m["mbps"] for road, n, r, m in rows if road == "bypass"}
    print(f"{'road':7} {'streams':>7} {'dir':>4} {'Mbit/s':>9} {'of bypass':>9} "
          f"{'tun drops':>9} {'retrans':>7} {'timeouts':>8}  per thread: cpu s/GiB, waits/MiB")
    for road, n, r, m in rows:
        ratio = m["mbps"] / bypass[(n, r)] * 100
        print(f"{road:7} {n:>7} {'down' if r else 'up':>4} {m['mbps']:>9.0f} {ratio:>8.1f}% "
              f"{m['drops']:>9} {m['retrans']:>7} {m['timeouts']:>8}  {m['threads']}")


try:
    main()
finally:
    cleanup()
