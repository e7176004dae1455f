#pragma once

// The bridge between the core and the stack thread: it owns the one interface
// ("tn", MTU 1400, address 0.0.0.0), the catch-all listeners and UDP endpoints,
// turns the core's callbacks into six plain function slots and offers the few
// TCP and UDP operations the flows need. Its state is process-wide and touched
// only on the stack thread. Messages go through bridge_log_print and begin with
// "[Bridge] ".
//
// Addresses point to 4 (IPv4) or 16 (IPv6) bytes in network order, valid during
// the call; ports are in host order.

#include <cstdint>

#include "tcpip/core.hpp"

namespace qn::tcpip {

using bridge_output_fn = void (*)(const std::uint8_t* data, std::uint16_t len, int is_ipv6);
// Returns the flow's value (non-null) to accept, or null to refuse.
using bridge_accept_fn = void* (*)(const std::uint8_t* remote_addr, std::uint16_t remote_port,
                                   const std::uint8_t* local_addr, std::uint16_t local_port,
                                   int is_ipv6, TcpHandle pcb);
// data null with len 0: the application sent FIN.
using bridge_recv_fn = void (*)(void* conn, const std::uint8_t* data, std::uint16_t len);
using bridge_sent_fn = void (*)(void* conn, std::uint16_t len);
// The connection is already gone.
using bridge_err_fn = void (*)(void* conn, int err);
using bridge_udp_recv_fn = void (*)(const std::uint8_t* src_addr, std::uint16_t src_port,
                                    const std::uint8_t* dst_addr, std::uint16_t dst_port,
                                    int is_ipv6, const std::uint8_t* data, std::uint16_t len);

void bridge_set_output_fn(bridge_output_fn fn);
void bridge_set_accept_fn(bridge_accept_fn fn);
void bridge_set_recv_fn(bridge_recv_fn fn);
void bridge_set_sent_fn(bridge_sent_fn fn);
void bridge_set_err_fn(bridge_err_fn fn);
void bridge_set_udp_recv_fn(bridge_udp_recv_fn fn);

// Forgets the core's pending timers without running them.
void bridge_reset_timeouts();
// Brings the stack up; a stack still up is torn down first with the error slot
// silenced, also when another thread brought it up.
void bridge_init();
// Resets every connection (the error slot sees ERR_ABRT) and takes the stack down.
void bridge_shutdown();
// The calling thread takes the core over for the teardown.
void bridge_teardown(int flag);

// Feeds one IP packet; the core handles it within the call.
void bridge_input(const std::uint8_t* data, int len);
// Around the packets of one wake-up: what they make the core send (their ACKs
// above all) goes out once per connection at the end, not once per packet.
void bridge_begin_input_batch();
void bridge_end_input_batch();
void bridge_check_timeouts();

// 0, or the core's error (ERR_MEM when the send buffer or queue is full,
// ERR_CONN when the connection sends no more), which is also logged.
int bridge_tcp_write(TcpHandle pcb, const std::uint8_t* data, std::uint16_t len);
int bridge_tcp_output(TcpHandle pcb);
void bridge_tcp_recved(TcpHandle pcb, std::uint16_t len);
std::uint32_t bridge_tcp_sndbuf(TcpHandle pcb);
// After either call the stack thread hears nothing more of the connection. Both
// may be called from inside the connection's own callback.
void bridge_tcp_close(TcpHandle pcb);
void bridge_tcp_abort(TcpHandle pcb);
// The core's tcp_shutdown, for closing the sending side only.
int bridge_tcp_shutdown(TcpHandle pcb, int shut_rx, int shut_tx);

// One datagram from src (the address the application sent to) to dst (the
// application). len must stay below 65,508.
void bridge_udp_sendto(const std::uint8_t* src_addr, std::uint16_t src_port,
                       const std::uint8_t* dst_addr, std::uint16_t dst_port, int is_ipv6,
                       const std::uint8_t* data, int len);

// printf-style into 512 bytes (longer messages are cut to 511), then
// lwip_log_sink. The tag is ignored. Returns 0.
int bridge_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace qn::tcpip
