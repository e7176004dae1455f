/*
 * Builds a two-namespace network and runs its servers, a proxy node and the engine harness as
 * child processes. The order is fixed: namespaces and links, then servers, then the node, and the
 * engine last, because its flags hold the port and public key read from the node's output. A
 * process counts as started once an expected text appears in its output. Failed steps return an
 * error that carries the output seen.
 */
#include "whole_road.hpp"

#include <fmt/format.h>

#include "tests/fixtures/proxy_node/node.hpp"

namespace qn::engine::test {
namespace {

using namespace std::chrono_literals;
using qn::test::Process;

// Given to both the node and the client flags, so the two ends agree on them.
constexpr const char* kUuid = "0a1b2c3d-0000-4000-8000-00000000cafe";
constexpr const char* kShortId = "0123abcd";

// Runs with python -c inside srv. "ready" is printed only after the sockets are bound, so a client
// that waits for it finds them listening. The main thread then blocks on stdin; the workers are
// daemon threads and end with it once stdin closes.
constexpr const char* kServers = R"(
import hashlib, http.server, socket, sys, threading, time
HOST = "203.0.113.10"

def serve(port, handler):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((HOST, port))
    s.listen(64)
    def loop():
        while True:
            c, _ = s.accept()
            threading.Thread(target=handler, args=(c,), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()

def echo(c):
    try:
        while True:
            d = c.recv(262144)
            if not d:
                break
            c.sendall(d)
    except OSError:
        pass
    c.close()

def answer_at_end(c):
    n = 0
    while True:
        d = c.recv(65536)
        if not d:
            break
        n += len(d)
    c.sendall(b"got %d" % n)
    c.close()

def speaks_first(c):
    c.sendall(b"hello\n")
    echo(c)

def closes_first(c):
    c.sendall(b"bye")
    c.shutdown(socket.SHUT_WR)
    while c.recv(65536):
        pass
    c.close()

# Reads the upload to its end, `read` bytes at a time with `pause` seconds before
# each read, and prints its length and hash, counting `first` already read.
def report_upload(c, first, read, pause):
    h, n = hashlib.sha256(first), len(first)
    while True:
        if pause:
            time.sleep(pause)
        d = c.recv(read)
        if not d:
            break
        h.update(d)
        n += len(d)
    print("upload %d %s" % (n, h.hexdigest()), flush=True)
    c.close()

def answers_first(c):
    c.sendall(b"early answer")
    c.shutdown(socket.SHUT_WR)
    # A small buffer read slowly: the road stays backed up to the end.
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    report_upload(c, b"", 16384, 0.005)

def answers_request(c):
    first = c.recv(65536)
    c.sendall(b"early answer")
    if first.startswith(b"p"):
        time.sleep(0.05)
    c.shutdown(socket.SHUT_WR)
    report_upload(c, first, 262144, 0)

def blast(c):
    try:
        c.sendall(b"z" * (8 << 20))
        c.shutdown(socket.SHUT_WR)
        while c.recv(65536):
            pass
    except OSError:
        pass
    c.close()

class Http(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = ("host %s" % self.headers.get("Host")).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass

def udp_echo(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((HOST, port))
    def loop():
        while True:
            d, peer = s.recvfrom(65535)
            s.sendto(d + (" from %s:%d" % peer).encode(), peer)
    threading.Thread(target=loop, daemon=True).start()

udp_echo(7000)
for port, handler in ((7000, echo), (7001, answer_at_end), (7002, speaks_first),
                      (7003, closes_first), (7004, blast), (7005, answers_first),
                      (7006, answers_request)):
    serve(port, handler)
httpd = http.server.ThreadingHTTPServer((HOST, 8080), Http)
threading.Thread(target=httpd.serve_forever, daemon=True).start()
print("ready", flush=True)
sys.stdin.read()
)";

Result<void> checked(const qn::test::ProcessResult& r, std::string_view what) {
  // The command's output goes into the error, since a bare exit status would not tell which step
  // of a joined shell command failed.
  if (r.status != 0) {
    return io_other(fmt::format("{} failed ({}): {}", what, r.status, r.out));
  }
  return {};
}

Result<Process> spawn_in(const qn::test::Netns& ns, std::vector<std::string> argv) {
  // The prefix must come first: it is the command that enters the namespace and runs the rest.
  std::vector<std::string> full = ns.exec_prefix();
  full.insert(full.end(), argv.begin(), argv.end());
  return Process::spawn(std::move(full));
}

bool wait_for_text(Process& p, std::string_view text, std::size_t count = 1) {
  // Waits at most 20 seconds for `count` occurrences; a repeated text needs a higher count to be
  // told from an earlier one.
  return p.read_until([&](std::string_view out) { return count_of(out, text) >= count; }, 20s);
}

}  // namespace

std::size_t count_of(std::string_view out, std::string_view text) {
  std::size_t seen = 0;
  // The search resumes one character after each match, so overlaps count: "aa" occurs twice in
  // "aaa".
  for (auto at = out.find(text); at != std::string_view::npos; at = out.find(text, at + 1)) {
    ++seen;
  }
  return seen;
}

Result<std::unique_ptr<WholeRoad>> WholeRoad::create(Programs programs) {
  // The constructor is private, so make_unique cannot be used here. When a later step fails, the
  // road is destroyed on return, and its destructor stops what had already started.
  std::unique_ptr<WholeRoad> road(new WholeRoad(std::move(programs)));
  road->app_.emplace();
  road->srv_.emplace();
  const std::string app = road->app_->name();
  const std::string srv = road->srv_->name();
  // Made inside app with its peer moved straight into srv: nothing appears in
  // the machine's own namespace, not even for a moment.
  QN_TRY(checked(road->app_->run({"sh", "-c",
                                  fmt::format("ip link set lo up && "
                                              "ip link add va type veth peer name vs netns {} && "
                                              "ip addr add 198.51.100.2/24 dev va && "
                                              "ip link set va up && "
                                              "ip route add default via 198.51.100.1",
                                              srv)}),
                 "app namespace set-up"));
  // This must follow the app step, which creates vs inside srv. The server address sits on
  // loopback as a /32, outside the veth's subnet, so app reaches it through a route and not as a
  // neighbour. That lets the TUN routes take it over later while the veth address stays direct.
  QN_TRY(checked(road->srv_->run({"sh", "-c",
                                  "ip link set lo up && ip addr add 203.0.113.10/32 dev lo && "
                                  "ip addr add 198.51.100.1/24 dev vs && ip link set vs up"}),
                 "srv namespace set-up"));
  QN_TRY(road->start_servers());
  QN_TRY(road->start_node());
  return road;
}

WholeRoad::~WholeRoad() {
  // The harness stops first and the servers last, so nothing loses its upstream while it still
  // runs. Processes that never started are empty and skipped. The namespaces are members declared
  // earlier, so they are destroyed after the processes.
  for (auto* p : {&harness_, &node_, &https_, &servers_}) {
    if (*p) {
      (*p)->stop();
    }
  }
}

Result<void> WholeRoad::start_servers() {
  servers_.emplace(QN_TRY(spawn_in(*srv_, {qn::test::kPython, "-c", kServers})));
  if (!wait_for_text(*servers_, "ready\n")) {
    return io_other(fmt::format("servers did not start: {}", servers_->output()));
  }
  // The directory is a member because s_server gets paths into it and runs on after this function
  // returns.
  files_.emplace();
  const auto key = files_->path() / "key.pem";
  const auto cert = files_->path() / "cert.pem";
  QN_TRY(checked(
      qn::test::run_process({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj",
                             "/CN=example.com", "-keyout", key.string(), "-out", cert.string()}),
      "certificate"));
  https_.emplace(QN_TRY(spawn_in(
      *srv_, {"openssl", "s_server", "-accept", fmt::format("{}:{}", kServerAddress, kHttpsPort),
              "-www", "-cert", cert.string(), "-key", key.string()})));
  // s_server prints ACCEPT once it is listening.
  if (!wait_for_text(*https_, "ACCEPT")) {
    return io_other(fmt::format("s_server did not start: {}", https_->output()));
  }
  return {};
}

Result<void> WholeRoad::start_node() {
  // A fresh key for each road; the client learns the public half from the node's output below.
  const std::string private_key = qn::test::key_text(qn::test::generate_node_key());
  // Port 0 lets the kernel choose a free port, which is then read back from the output. The node
  // may only dial the one server address.
  node_.emplace(QN_TRY(spawn_in(
      *srv_, {programs_.node, "--listen", "198.51.100.1:0", "--private-key", private_key,
              "--short-id", kShortId, "--uuid", kUuid, "--allow-target", "203.0.113.10/32"})));
  // The second newline shows that both lines are complete. Without it the key could be read while
  // only part of it had arrived.
  if (!wait_for_text(*node_, "public key: ") || !wait_for_text(*node_, "\n", 2)) {
    return io_other(fmt::format("node did not start: {}", node_->output()));
  }
  const std::string out = node_->output();
  constexpr std::string_view kListening = "listening on 198.51.100.1:";
  constexpr std::string_view kKey = "public key: ";
  const auto port_at = out.find(kListening) + kListening.size();
  const auto key_at = out.find(kKey) + kKey.size();
  const std::string port = out.substr(port_at, out.find('\n', port_at) - port_at);
  const std::string public_key = out.substr(key_at, out.find('\n', key_at) - key_at);
  node_flags_ = {"--server", "198.51.100.1",    "--port",       port,       "--uuid",     kUuid,
                 "--sni",    "www.example.com", "--public-key", public_key, "--short-id", kShortId,
                 "--flow",   "xtls-rprx-vision"};
  return {};
}

Result<void> WholeRoad::start_engine(const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"env",    "QUORVANET_DEBUG=1", programs_.harness, "--dev",
                                   "qntun0", "--no-ipv6",         "--protect-dev",   "va"};
  // The extra flags follow the node flags, so a test can give one of them again with another
  // value, as with an empty --flow.
  argv.insert(argv.end(), node_flags_.begin(), node_flags_.end());
  argv.insert(argv.end(), extra.begin(), extra.end());
  harness_.emplace(QN_TRY(spawn_in(*app_, std::move(argv))));
  if (!wait_for_text(*harness_, "ready\n")) {
    return io_other(fmt::format("harness did not start: {}", harness_->output()));
  }
  return checked(app_->run({"sh", "-c",
                            "ip route add 0.0.0.0/1 dev qntun0 && "
                            "ip route add 128.0.0.0/1 dev qntun0"}),
                 "TUN routes");
}

bool WholeRoad::harness_says(std::string_view text, std::size_t count) {
  // Call start_engine first; until then there is no harness to read from.
  return wait_for_text(*harness_, text, count);
}

}  // namespace qn::engine::test
