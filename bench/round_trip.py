#!/usr/bin/env python3
"""One-byte round trips on one TCP connection with TCP_NODELAY on both ends.

    round_trip.py serve PORT
        answers every byte it reads with one byte, one connection at a time, and
        prints each peer's address as it connects ("peer 198.51.100.2")
    round_trip.py measure HOST PORT COUNT
        connects, makes WARMUP round trips that are not counted (the first ones
        pay for the connection's set-up on the road), then COUNT timed ones, and
        prints "median p99" in microseconds

Both ends block in recv(), as an interactive program waiting for its peer does.
"""
import socket, statistics, sys, time

WARMUP = 20


def serve(port):
    listener = socket.create_server(("0.0.0.0", port), reuse_port=False)
    while True:
        conn, peer = listener.accept()
        print("peer", peer[0], flush=True)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with conn:
            while conn.recv(1):
                conn.sendall(b"a")


def measure(host, port, count):
    conn = socket.create_connection((host, port), timeout=10)
    # A socket with a timeout polls before each read: block instead, as the server does.
    conn.settimeout(None)
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    clock = time.perf_counter_ns
    took = []
    for i in range(WARMUP + count):
        began = clock()
        conn.sendall(b"q")
        if not conn.recv(1):
            sys.exit("round_trip: the server closed the connection")
        if i >= WARMUP:
            took.append(clock() - began)
    conn.close()
    took.sort()
    p99 = took[min(len(took) - 1, len(took) * 99 // 100)]
    print(f"{statistics.median(took) / 1000:.1f} {p99 / 1000:.1f}")


if sys.argv[1:2] == ["serve"]:
    serve(int(sys.argv[2]))
elif sys.argv[1:2] == ["measure"]:
    measure(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
else:
    sys.exit(__doc__)
