# The whole road on one machine, sourced by scripts/demo and bench/road_throughput:
# a client network namespace (ph0, 198.51.100.2/24) and a gateway namespace (gw0,
# 198.51.100.1/24, with 10.77.0.1 and 10.77.0.2 on its loopback) joined by a
# veth; the test node in the gateway; the self-test in a private mount namespace
# inside the client. Everything lives in namespaces and a temporary directory of
# its own, removed by road_cleanup.
#
# The caller defines fail MESSAGE (which must exit) and runs road_init first.

road_init() {
  RUN_ID="$$-$RANDOM"
  CLIENT="qn-demo-client-$RUN_ID"
  GATEWAY="qn-demo-gateway-$RUN_ID"
  TMP=$(mktemp -d /tmp/qn-demo.XXXXXX)
  PIDS=()
}

# road_cleanup [STATUS]: stops and removes everything, then exits with STATUS (by
# default the status the trap fired with).
road_cleanup() {
  local status=${1:-$?}
  trap - EXIT INT TERM
  for pid in "${PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  ip netns del "$CLIENT" 2>/dev/null || true
  ip netns del "$GATEWAY" 2>/dev/null || true
  rm -rf "$TMP"
  exit "$status"
}

# Background processes start straight from `ip netns exec`, which execs its
# command, so that $! is the process itself and the trap can stop it by pid.
in_client() { ip netns exec "$CLIENT" "$@"; }
in_gateway() { ip netns exec "$GATEWAY" "$@"; }

ns_of() { stat -L -c %i "$1"; }
# True when the holder is in a mount namespace other than ours and in the client
# network namespace: nothing is mounted or run through it otherwise.
holder_ready() {
  [[ -e /proc/$HOLDER/ns/mnt ]] &&
    [[ $(ns_of "/proc/$HOLDER/ns/mnt") != $(ns_of /proc/$$/ns/mnt) ]] &&
    [[ $(ns_of "/proc/$HOLDER/ns/net") == $(ns_of "/run/netns/$CLIENT") ]]
}
in_mounts() {
  holder_ready || fail "the mount holder is not in a namespace of its own"
  nsenter -t "$HOLDER" -m -n -- "$@"
}

road_make_namespaces() {
  ip netns add "$CLIENT"
  ip netns add "$GATEWAY"
  in_client ip link add ph0 type veth peer name gw0 netns "$GATEWAY"
  in_client ip link set lo up
  in_client ip addr add 198.51.100.2/24 dev ph0
  in_client ip link set ph0 up
  in_client ip route add default via 198.51.100.1 dev ph0 metric 100
  in_gateway ip link set lo up
  in_gateway ip addr add 198.51.100.1/24 dev gw0
  in_gateway ip link set gw0 up
  in_gateway ip addr add 10.77.0.1/32 dev lo
  in_gateway ip addr add 10.77.0.2/32 dev lo
}

# A web server on 10.77.0.1:80 serving PAGE as its index.
road_start_web() {
  mkdir -p "$TMP/www"
  echo "$1" >"$TMP/www/index.html"
  ip netns exec "$GATEWAY" python3 -m http.server --bind 10.77.0.1 --directory "$TMP/www" 80 \
    >"$TMP/web.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do
    in_gateway curl -s -o /dev/null --max-time 1 http://10.77.0.1/ && return 0
    sleep 0.1
  done
}

# The test node NODE on 10.77.0.2:443; sets KEY, SHORT_ID, UUID and PUBLIC_KEY.
road_start_node() {
  KEY=$(openssl rand -base64 32 | tr '+/' '-_' | tr -d '=')
  SHORT_ID=$(openssl rand -hex 8)
  UUID=$(cat /proc/sys/kernel/random/uuid)
  ip netns exec "$GATEWAY" "$1" --listen 10.77.0.2:443 --private-key "$KEY" \
    --short-id "$SHORT_ID" --uuid "$UUID" --allow-target 10.77.0.0/24 >"$TMP/node.log" 2>&1 &
  PIDS+=($!)
  PUBLIC_KEY=""
  for _ in $(seq 100); do
    PUBLIC_KEY=$(sed -n 's/^public key: //p' "$TMP/node.log")
    [[ -n $PUBLIC_KEY ]] && return 0
    sleep 0.1
  done
  fail "the node printed no public key"
}

# A holder keeps a private mount namespace inside the client namespace; the
# self-test joins it, so /run, /var/log and the resolver file it writes are ours.
road_prepare_mounts() {
  ip netns exec "$CLIENT" unshare -m --propagation private sleep infinity &
  HOLDER=$!
  PIDS+=("$HOLDER")
  for _ in $(seq 100); do
    holder_ready && break
    sleep 0.05
  done
  holder_ready || fail "the mount holder did not get a namespace of its own"
  local resolv_target
  resolv_target=$(readlink -f /etc/resolv.conf)
  mkdir -p "$TMP/log" "$TMP/home"
  echo "nameserver 10.77.0.53" >"$TMP/resolv.conf"
  in_mounts mount -t tmpfs tmpfs /run
  in_mounts mount --bind "$TMP/log" /var/log
  if [[ -L /etc/resolv.conf && $resolv_target == /run/* ]]; then
    # The link points into /run, now our tmpfs: give it a file there.
    in_mounts mkdir -p "$(dirname "$resolv_target")"
    in_mounts cp "$TMP/resolv.conf" "$resolv_target"
  elif [[ -e $resolv_target ]]; then
    in_mounts mount --bind "$TMP/resolv.conf" "$resolv_target"
  else
    fail "/etc/resolv.conf points to $resolv_target, which does not exist"
  fi
}

# The self-test's start parameters for the node, in $TMP/params.json.
road_write_params() {
  cat >"$TMP/params.json" <<PARAMS
{"server": "10.77.0.2", "uuid": "$UUID", "sni": "www.example.com", "public_key": "$PUBLIC_KEY",
 "short_id": "$SHORT_ID", "flow": "xtls-rprx-vision", "routing": {},
 "probe": {"host": "10.77.0.1", "port": 80, "path": "/"}}
PARAMS
}

# Starts QUORVANET --selftest-connect in the holder's namespaces; its status
# lines come on FROM_SELFTEST, its commands go to TO_SELFTEST.
road_start_selftest() {
  holder_ready || fail "the mount holder is not in a namespace of its own"
  coproc SELFTEST {
    exec nsenter -t "$HOLDER" -m -n -- env QUORVANET_NO_SERVICE=1 HOME="$TMP/home" \
      XDG_CONFIG_HOME="$TMP/home/.config" XDG_DATA_HOME="$TMP/home/.local/share" \
      XDG_CACHE_HOME="$TMP/home/.cache" XDG_RUNTIME_DIR="$TMP/home/run" \
      "$1" --selftest-connect "$TMP/params.json" 2>"$TMP/selftest.err"
  }
  SELFTEST_PID=$SELFTEST_PID
  PIDS+=("$SELFTEST_PID")
  exec {TO_SELFTEST}>&"${SELFTEST[1]}" {FROM_SELFTEST}<&"${SELFTEST[0]}"
}

# The next status line, which must be $1; up to $2 seconds.
expect_line() {
  local line
  IFS= read -r -t "${2:-30}" -u "$FROM_SELFTEST" line || fail "no $1 line"
  echo "$line"
  [[ $line == "$1"* ]] || fail "got \"$line\" instead of $1"
}

# Asks the self-test to stop and waits for its STOPPED line and its end.
road_stop_selftest() {
  local line
  echo stop >&"$TO_SELFTEST"
  while :; do
    IFS= read -r -t 30 -u "$FROM_SELFTEST" line || fail "no STOPPED line"
    [[ $line == STATS* ]] && continue
    echo "$line"
    [[ $line == STOPPED ]] || fail "got \"$line\" instead of STOPPED"
    break
  done
  wait "$SELFTEST_PID" || fail "the self-test ended with status $?"
}
