// The path of a "unix:" IPC endpoint, given on the command line by the other
// process. A path is taken exactly when it fits: an abstract name (leading NUL)
// of at most 107 bytes after the NUL, or an ordinary path under 108 bytes without
// a NUL. A taken path's socket address holds exactly its bytes, terminated when
// it is an ordinary one.

#include <sys/un.h>

#include <cstddef>
#include <cstring>

#include "base/bytes.hpp"
#include "helper/ipc_endpoint.hpp"
#include "support/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path = qn::as_text({data, size});
  constexpr std::size_t room = sizeof sockaddr_un{}.sun_path;
  const bool abstract = !path.empty() && path.front() == '\0';
  const bool fits = abstract ? path.size() <= room
                             : path.size() < room && path.find('\0') == std::string_view::npos;
  const auto address = qn::helper::unix_socket_address(path);
  QN_FUZZ_CHECK(address.has_value() == fits);
  if (!address) {
    const std::string error = address.error().full();
    QN_FUZZ_CHECK(error == "abstract socket name longer than 107 bytes" ||
                  error == "socket path contains a NUL byte" ||
                  error == "socket path must be shorter than 108 bytes");
    return 0;
  }
  const auto* un = reinterpret_cast<const sockaddr_un*>(address->data());
  const std::size_t terminator = abstract || path.empty() ? 0 : 1;
  QN_FUZZ_CHECK(un->sun_family == AF_UNIX);
  QN_FUZZ_CHECK(address->size() == offsetof(sockaddr_un, sun_path) + path.size() + terminator);
  QN_FUZZ_CHECK(std::memcmp(un->sun_path, path.data(), path.size()) == 0);
  QN_FUZZ_CHECK(terminator == 0 || un->sun_path[path.size()] == '\0');
  return 0;
}
