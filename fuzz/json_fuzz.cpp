// The JSON reader on text from the service, the cache and the journal: the first
// byte picks json::Value or one of the records, the rest is the text. What a
// reader accepts must write back to text that reads again to the same text.
//
// With QN_FUZZ_JSON_PYTHON=1 in the environment, every text our reader takes as a
// json::Value is also handed to python3's json module, which must take it too (a
// differential run, slow, not part of CI).

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <tuple>

#include "api/records/account.hpp"
#include "api/records/billing.hpp"
#include "api/records/catalogue.hpp"
#include "api/records/client_cache.hpp"
#include "api/records/devices.hpp"
#include "api/records/routing.hpp"
#include "api/records/support.hpp"
#include "base/json/codec.hpp"
#include "net/journal.hpp"
#include "support/fuzz.hpp"

namespace {

using Types =
    std::tuple<qn::json::Value, qn::api::AuthResponse, qn::api::PlansResponse,
               qn::api::CheckoutResponse, qn::api::RedeemResponse, qn::api::RoutingListCache,
               qn::api::AdblockMeta, qn::api::Usage, qn::api::CountryListResponse,
               qn::api::ServerListResponse, qn::api::ConnectResponse, qn::api::DevicesResponse,
               qn::api::PairCode, qn::api::HappLink, qn::api::ReferralInfo,
               qn::api::RoutingRulesResponse, qn::api::AppUpdate, qn::api::SupportTicketsResponse,
               qn::api::TicketDetailResponse, qn::api::CreateTicketResponse, qn::net::JournalDoc>;

// python3 as a child that answers 1 or 0 per length-prefixed text.
class PythonJson {
 public:
  PythonJson() {
    int to_child[2];
    int from_child[2];
    QN_FUZZ_CHECK(pipe(to_child) == 0 && pipe(from_child) == 0);
    if (fork() == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      // Without its own copy of the writing end, python3 sees the end of its input
      // when the fuzzer exits.
      for (const int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
        close(fd);
      }
      execlp("python3", "python3", "-c",
             "import json,sys\n"
             "i,o=sys.stdin.buffer,sys.stdout.buffer\n"
             "while n:=i.read(4):\n"
             "  b=i.read(int.from_bytes(n,'big'))\n"
             "  try: json.loads(b); r=b'1'\n"
             "  except Exception: r=b'0'\n"
             "  o.write(r); o.flush()\n",
             nullptr);
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    to_ = to_child[1];
    from_ = from_child[0];
  }

  bool accepts(qn::ByteSpan text) {
    const std::uint32_t n = static_cast<std::uint32_t>(text.size());
    const std::uint8_t len[4] = {static_cast<std::uint8_t>(n >> 24),
                                 static_cast<std::uint8_t>(n >> 16),
                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    write_all(len);
    write_all(text);
    char answer = 0;
    QN_FUZZ_CHECK(read(from_, &answer, 1) == 1);
    return answer == '1';
  }

 private:
  void write_all(qn::ByteSpan bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(to_, bytes.data(), bytes.size());
      QN_FUZZ_CHECK(n > 0);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
  }

  int to_ = -1;
  int from_ = -1;
};

template <class T>
void check_round_trip(qn::ByteSpan text) {
  const auto value = qn::json::from_text<T>(text);
  if (!value) {
    return;
  }
  const std::string written = qn::json::to_text(*value);
  const auto again = qn::json::from_text<T>(written);
  QN_FUZZ_CHECK(again.has_value());
  QN_FUZZ_CHECK(qn::json::to_text(*again) == written);
  if constexpr (std::is_same_v<T, qn::json::Value>) {
    static PythonJson* python = std::getenv("QN_FUZZ_JSON_PYTHON") ? new PythonJson : nullptr;
    if (python) {
      QN_FUZZ_CHECK(python->accepts(text));
    }
  }
}

template <std::size_t... I>
void dispatch(std::size_t pick, qn::ByteSpan text, std::index_sequence<I...>) {
  ((pick == I ? check_round_trip<std::tuple_element_t<I, Types>>(text) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qn::fuzz::Input in(data, size);
  const std::size_t pick = in.u8() % std::tuple_size_v<Types>;
  dispatch(pick, in.rest(), std::make_index_sequence<std::tuple_size_v<Types>>{});
  return 0;
}
