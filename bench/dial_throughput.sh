#!/usr/bin/env bash
# Bulk throughput of one proxied stream: qn-dial through our test node on loopback
# (REALITY, TLS 1.3 records, VLESS; Vision off) against the same transfer over a
# plain loopback TCP connection, in the same run. SIZE bytes go up (to a sink)
# and then down (from a source).
#
#   bench/dial_throughput.sh BUILD_DIR [SIZE]
#
# BUILD_DIR is a tree configured with -DCMAKE_BUILD_TYPE=Release and tests on
# (qn-dial and qn-test-node are built with the tests).
set -euo pipefail
build=${1:?build dir}
size=${2:-$((1 << 30))}
dial=$build/tests/tools/qn-dial
node_bin=$build/tests/fixtures/proxy_node/qn-test-node
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
seconds() { date +%s.%N; }
# Until something listens on the port (without connecting to it).
wait_listening() {
  for _ in $(seq 200); do
    ss -Hltn "sport = :$1" | grep -q . && return 0
    sleep 0.05
  done
  echo "nothing listens on $1" >&2
  return 1
}
rate() { python3 -c "import sys; print(f'{$size / ($2 - $1) / 2**20:.0f} MiB/s')"; }

uuid=0a1b2c3d-0000-4000-8000-00000000beef
key=$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')
node_port=$(free_port)
"$node_bin" --listen "127.0.0.1:$node_port" --private-key "$key" --short-id 01 --uuid "$uuid" \
  > "$work/node.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q '^public key: ' "$work/node.log" && break
  sleep 0.05
done
public_key=$(sed -n 's/^public key: //p' "$work/node.log")

through_node() {
  "$dial" --server 127.0.0.1 --port "$node_port" --uuid "$uuid" --sni www.example.com \
    --public-key "$public_key" --short-id 01 127.0.0.1 "$1"
}
plain() { nc -N 127.0.0.1 "$1"; }

# One transfer each way with `how` (through_node or plain).
measure() {
  local how=$1 port
  port=$(free_port)
  nc -l 127.0.0.1 "$port" > /dev/null & pids+=($!)
  wait_listening "$port"
  local t0 t1 t2
  t0=$(seconds)
  head -c "$size" /dev/zero | $how "$port" > /dev/null
  t1=$(seconds)
  port=$(free_port)
  # A source that sends SIZE bytes whatever the client does with its own side.
  python3 -c "
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', $port)); s.listen(1); c, _ = s.accept()
chunk = bytes(1 << 20); left = $size
while left > 0:
    n = c.send(chunk[:min(left, len(chunk))]); left -= n
c.close()" & pids+=($!)
  wait_listening "$port"
  local up_end=$t1
  t1=$(seconds)
  $how "$port" < /dev/null | wc -c > "$work/down"
  t2=$(seconds)
  echo "$how: up $(rate "$t0" "$up_end") down $(rate "$t1" "$t2") ($(cat "$work/down") bytes down)"
}

measure plain
measure through_node
