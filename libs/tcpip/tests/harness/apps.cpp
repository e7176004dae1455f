/*
 * Runs small TCP servers and a UDP echo entirely from the core's callbacks. on_accept picks a
 * behaviour from the local port and attaches a heap-allocated App as the callback argument;
 * on_recv queues or consumes input, and flush writes output when data arrives or on_sent reports
 * progress. An App is deleted by finish, by the abort branch of on_recv or by on_err. The
 * callbacks reach the core through g, so install_apps must run first.
 */
#include "apps.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace qn::tcpip::harness {
namespace {

enum class Kind { Echo, Sink, Source, Http, Abort };

struct Harness {
  Core* core = nullptr;
  AppConfig config;
  UdpHandle udp;
};
Harness g;

struct App {
  Kind kind;
  TcpHandle pcb;
  Bytes pending;                // echo and HTTP: bytes to write
  std::size_t written = 0;      // of `pending`
  std::uint64_t remaining = 0;  // source: bytes still to produce
  std::uint64_t produced = 0;
  std::string request;  // HTTP
  bool peer_fin = false;
  // Sink with digest: what arrived so far.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest{nullptr, EVP_MD_CTX_free};
  std::uint64_t received = 0;
};

// The source's stream is periodic, so any chunk of it is a slice of one table.
struct SourcePattern {
  static constexpr std::size_t kChunk = 16384;
  static constexpr std::size_t kPeriod = 251;
  static_assert(source_byte(kPeriod) == source_byte(0) &&
                source_byte(kPeriod + 1) == source_byte(1));
  SourcePattern() {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = source_byte(i);
    }
  }
  // The table is one period longer than a chunk, so a full chunk can start at any phase: the worst
  // case, 250 + 16384 = 16634, fits in 16635 bytes. Offset 16384 starts at index 69.
  const std::uint8_t* from(std::uint64_t offset) const { return bytes.data() + offset % kPeriod; }
  std::array<std::uint8_t, kChunk + kPeriod> bytes{};
};

// The sink's answer to the peer's FIN: the count and hash of what it read.
void queue_digest(App* app) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  EVP_DigestFinal_ex(app->digest.get(), md, &md_len);
  std::string line = fmt::format("{} ", app->received);
  for (unsigned int i = 0; i < md_len; ++i) {
    line += fmt::format("{:02x}", md[i]);
  }
  line += '\n';
  app->pending.assign(line.begin(), line.end());
}

void finish(App* app) {
  // Detaching comes first: the core may keep the connection after a graceful close, and a later
  // callback would get the deleted app. For the same reason the fallback abort cannot reach on_err
  // and delete it twice. Callers must not touch the app afterwards.
  Core& core = *g.core;
  core.tcp_arg(app->pcb, nullptr);
  core.tcp_recv(app->pcb, nullptr);
  core.tcp_sent(app->pcb, nullptr);
  core.tcp_err(app->pcb, nullptr);
  if (core.tcp_close(app->pcb) != ERR_OK) {
    core.tcp_abort(app->pcb);
  }
  delete app;
}

// Writes what the send buffer takes; the app may finish (close) on the way.
// Callbacks still return ERR_OK then: a graceful close leaves the connection to
// the core, and only an abort is ERR_ABRT.
void flush(App* app) {
  Core& core = *g.core;
  bool wrote = false;
  if (app->kind == Kind::Source) {
    static const SourcePattern pattern;
    while (app->remaining > 0) {
      const std::uint32_t room = core.tcp_sndbuf(app->pcb);
      // kChunk also keeps n within the 16-bit length of tcp_write. With 20000 bytes left and ample
      // room, the loop writes 16384, then 3616.
      const std::size_t n = std::min<std::uint64_t>({app->remaining, room, SourcePattern::kChunk});
      if (n == 0) {
        break;
      }
      if (core.tcp_write(app->pcb, pattern.from(app->produced), static_cast<std::uint16_t>(n),
                         TCP_WRITE_FLAG_COPY) != ERR_OK) {
        break;
      }
      app->produced += n;
      app->remaining -= n;
      wrote = true;
    }
    if (wrote) {
      core.tcp_output(app->pcb);
    }
    if (app->remaining == 0) {
      finish(app);
    }
    return;
  }
  while (app->written < app->pending.size()) {
    const std::uint32_t room = core.tcp_sndbuf(app->pcb);
    // A length of 65536 would become 0 in the 16-bit cast, hence the cap. With no room the loop
    // stops, and on_sent resumes it from `written`.
    const std::size_t n = std::min<std::size_t>({app->pending.size() - app->written, room, 0xFFFF});
    if (n == 0 || core.tcp_write(app->pcb, app->pending.data() + app->written,
                                 static_cast<std::uint16_t>(n), TCP_WRITE_FLAG_COPY) != ERR_OK) {
      break;
    }
    app->written += n;
    // Echo: the received bytes count as consumed once they are in the send buffer.
    if (app->kind == Kind::Echo) {
      // A peer that sends but does not read thus finds its window closing, which bounds `pending`.
      core.tcp_recved(app->pcb, static_cast<std::uint16_t>(n));
    }
    wrote = true;
  }
  if (app->written == app->pending.size()) {
    app->pending.clear();
    app->written = 0;
  } else if (app->written > (1u << 20)) {
    // Erasing shifts the whole tail, so the written prefix is dropped only past 1 MiB, not after
    // each write.
    app->pending.erase(app->pending.begin(),
                       app->pending.begin() + static_cast<std::ptrdiff_t>(app->written));
    app->written = 0;
  }
  if (wrote) {
    core.tcp_output(app->pcb);
  }
  // Echo and the digest sink end when the peer's FIN has arrived and everything is written; HTTP
  // ends once its response is written, without waiting for the FIN.
  const bool done = app->pending.empty() && (app->peer_fin || app->kind == Kind::Http);
  if (done && (app->kind != Kind::Http || !app->request.empty())) {
    finish(app);
  }
}

err_t on_recv(void* arg, TcpHandle pcb, const ByteSpan* data, err_t) {
  auto* app = static_cast<App*>(arg);
  Core& core = *g.core;
  // Null data is the peer's FIN. Echo goes through flush so that queued bytes still go out before
  // the close; a source stops here even with bytes remaining.
  if (!data) {
    app->peer_fin = true;
    if (app->digest) {
      queue_digest(app);
      flush(app);
    } else if (app->kind == Kind::Sink || app->kind == Kind::Abort || app->kind == Kind::Source) {
      finish(app);
    } else {
      flush(app);
    }
    return ERR_OK;
  }
  switch (app->kind) {
    case Kind::Echo:
      app->pending.insert(app->pending.end(), data->begin(), data->end());
      flush(app);
      return ERR_OK;
    case Kind::Sink:
    case Kind::Source:
      if (app->digest) {
        EVP_DigestUpdate(app->digest.get(), data->data(), data->size());
        app->received += data->size();
      }
      core.tcp_recved(pcb, static_cast<std::uint16_t>(data->size()));
      return ERR_OK;
    case Kind::Abort:
      // Detach before aborting: tcp_abort reports to the error callback, and on_err would delete
      // the app a second time.
      core.tcp_arg(pcb, nullptr);
      core.tcp_err(pcb, nullptr);
      core.tcp_abort(pcb);
      delete app;
      return ERR_ABRT;
    case Kind::Http: {
      core.tcp_recved(pcb, static_cast<std::uint16_t>(data->size()));
      // After the first complete request, further input is consumed but ignored, so only one
      // response is queued.
      if (!app->pending.empty() || app->request.find("\r\n\r\n") != std::string::npos) {
        return ERR_OK;
      }
      app->request.append(reinterpret_cast<const char*>(data->data()), data->size());
      if (app->request.find("\r\n\r\n") == std::string::npos) {
        return ERR_OK;
      }
      constexpr std::string_view body = "hello from the userspace stack\n";
      const std::string response =
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
      app->pending.assign(response.begin(), response.end());
      flush(app);
      return ERR_OK;
    }
  }
  return ERR_OK;
}

err_t on_sent(void* arg, TcpHandle, std::uint16_t) {
  flush(static_cast<App*>(arg));
  return ERR_OK;
}

// The connection is already freed here, so only the app is released and its handle stays unused.
void on_err(void* arg, err_t) { delete static_cast<App*>(arg); }

err_t on_accept(void*, TcpHandle pcb, err_t) {
  if (!pcb) {
    return ERR_MEM;
  }
  Core& core = *g.core;
  const TcpPcb* p = core.tcp_pcb(pcb);
  auto* app = new App{};
  app->pcb = pcb;
  switch (p->local_port) {
    case 5:
      app->kind = Kind::Abort;
      break;
    case 9:
      app->kind = Kind::Sink;
      if (g.config.sink_digest) {
        app->digest.reset(EVP_MD_CTX_new());
        EVP_DigestInit_ex(app->digest.get(), EVP_sha256(), nullptr);
      }
      break;
    case 19:
      app->kind = Kind::Source;
      break;
    case 80:
      app->kind = Kind::Http;
      break;
    default:
      app->kind = Kind::Echo;
      break;
  }
  core.tcp_arg(pcb, app);
  core.tcp_recv(pcb, on_recv);
  core.tcp_sent(pcb, on_sent);
  core.tcp_err(pcb, on_err);
  // The callbacks are set before this first flush because it may finish the app; setting them
  // later would attach a deleted one.
  if (app->kind == Kind::Source) {
    app->remaining = g.config.source_bytes;
    flush(app);
  }
  return ERR_OK;
}

// One slot for the latest UDP packet: remember_udp_destination must run before each packet is fed,
// or the echo leaves from an earlier packet's address.
struct UdpDestination {
  IpAddr ip;
  std::uint16_t port = 0;
};
UdpDestination g_udp_dst;

// UDP echo: back from the address and port the datagram went to.
void on_udp(void*, UdpHandle, ByteSpan data, const IpAddr& addr, std::uint16_t port) {
  Core& core = *g.core;
  const UdpHandle s = core.udp_new();
  if (!s) {
    return;
  }
  if (core.udp_bind(s, g_udp_dst.ip, g_udp_dst.port) == ERR_OK) {
    core.udp_sendto_if_src(s, data, addr, port, g_udp_dst.ip);
  }
  core.udp_remove(s);
}

}  // namespace

void remember_udp_destination(ByteSpan packet) {
  if (packet.size() >= 28 && packet[0] >> 4 == 4 && packet[9] == 17) {
    // The header length counts 32-bit words: 0x45 gives 5 * 4 = 20, which puts the destination
    // port at bytes 22 and 23. Options move it further back.
    const std::size_t hl = (packet[0] & 0x0F) * 4u;
    if (hl + 4 <= packet.size()) {
      g_udp_dst.ip = IpAddr::from_bytes(IpType::V4, packet.data() + 16);
      g_udp_dst.port = load_be16(packet.data() + hl + 2);
    }
  }
}

void install_apps(Core& core, const AppConfig& config) {
  g.core = &core;
  g.config = config;
  TcpHandle pcb = core.tcp_new();
  core.tcp_bind(pcb, IpAddr::any(IpType::V4), 0);
  const TcpHandle listener = core.tcp_listen_with_backlog(pcb, 255);
  core.tcp_set_local_port(listener, 0);
  core.tcp_accept(listener, on_accept);
  g.udp = core.udp_new();
  core.udp_bind(g.udp, IpAddr::any(IpType::V4), 0);
  core.udp_set_local_port(g.udp, 0);
  core.udp_recv(g.udp, on_udp, nullptr);
}

}  // namespace qn::tcpip::harness
