# The engine's threads as the benchmarks count them, sourced by bench/road_throughput
# and bench/road_latency.

# engine_pid NETNS_PATH: the process in that network namespace that runs the
# "lwip" thread.
engine_pid() {
  python3 - "$(stat -L -c %i "$1")" <<'PY'
import os, sys
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        if os.stat(f"/proc/{pid}/ns/net").st_ino != int(sys.argv[1]):
            continue
        for tid in os.listdir(f"/proc/{pid}/task"):
            if open(f"/proc/{pid}/task/{tid}/comm").read().strip() == "lwip":
                print(pid)
                sys.exit(0)
    except OSError:
        pass
PY
}

# thread_ticks PID: "name ticks waits" for every thread of the process: its CPU,
# and how often it went to sleep (its voluntary context switches).
thread_ticks() {
  local task
  for task in /proc/"$1"/task/*; do
    python3 -c 'import sys; s = open(sys.argv[1] + "/stat").read().rsplit(")", 1)[1].split()
waits = [l.split()[1] for l in open(sys.argv[1] + "/status") if l.startswith("voluntary_ctxt")]
print(open(sys.argv[1] + "/comm").read().strip().replace(" ", "_"), int(s[11]) + int(s[12]),
      waits[0])' "$task" 2>/dev/null || true
  done
}
