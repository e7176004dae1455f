// Which user the tunnel side works for, and who is at the other end of a socket.

#include "helper/user_ids.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/unique_fd.hpp"

namespace qn::helper {
namespace {

TEST(UidVariable, OnlyDecimalIdsThatFitThirtyTwoBits) {
  struct Case {
    const char* value;
    std::optional<std::uint32_t> want;
  };
  const Case cases[] = {
      {"1000", 1000},
      {"0", 0},
      {"007", 7},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const MapEnvironment env(MapEnvironment::Vars{{"PKEXEC_UID", c.value}});
    EXPECT_EQ(uid_variable(env, "PKEXEC_UID"), c.want);
    EXPECT_EQ(invoking_uid(env), c.want.value_or(::getuid()));
  }
  EXPECT_EQ(uid_variable(MapEnvironment(), "PKEXEC_UID"), std::nullopt);
  EXPECT_EQ(invoking_uid(MapEnvironment()), ::getuid());
}

TEST(PeerUid, TheProcessAtTheOtherEnd) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const UniqueFd a(fds[0]);
  const UniqueFd b(fds[1]);
  EXPECT_EQ(peer_uid(a.get()), ::getuid());
  const UniqueFd not_a_socket(::dup(STDIN_FILENO));
  EXPECT_EQ(peer_uid(not_a_socket.get()), std::nullopt);
}

}  // namespace
}  // namespace qn::helper
