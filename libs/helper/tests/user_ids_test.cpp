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
  // Leading zeros don't mean octal: "007" is 7. 4294967295 is the largest 32-bit value and the
  // next number is refused, not wrapped to 0. The twenty nines would overflow 64 bits too. Signs,
  // blanks and a hex prefix make the whole value invalid, so no part of it is used.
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
    // An unusable variable counts as an absent one: the process's own uid is the answer.
    EXPECT_EQ(invoking_uid(env), c.want.value_or(::getuid()));
  }
  EXPECT_EQ(uid_variable(MapEnvironment(), "PKEXEC_UID"), std::nullopt);
  EXPECT_EQ(invoking_uid(MapEnvironment()), ::getuid());
}

TEST(ServiceOwner, OptionThenSudoThenPkexec) {
  using Vars = MapEnvironment::Vars;
  struct Case {
    const char* name;
    std::optional<std::uint32_t> option;
    Vars vars;
    std::optional<std::uint32_t> want;
  };
  // An option of 0 is a real answer, root, and must not be taken for a missing option. A malformed
  // SUDO_UID doesn't end the search, so PKEXEC_UID is still tried. With nothing usable the result
  // is empty: unlike invoking_uid, there is no fallback to the process's own uid.
  const Case cases[] = {
      {"option wins", 1000, Vars{{"SUDO_UID", "1001"}, {"PKEXEC_UID", "1002"}}, 1000},
      {"root as an option", 0, Vars{{"SUDO_UID", "1001"}}, 0},
      {"sudo", std::nullopt, Vars{{"SUDO_UID", "1001"}, {"PKEXEC_UID", "1002"}}, 1001},
      {"pkexec", std::nullopt, Vars{{"PKEXEC_UID", "1002"}}, 1002},
      {"bad sudo falls to pkexec", std::nullopt, Vars{{"SUDO_UID", "x"}, {"PKEXEC_UID", "1002"}},
       1002},
      {"none", std::nullopt, Vars{{"SUDO_UID", ""}, {"PKEXEC_UID", "-1"}}, std::nullopt},
      {"nothing set", std::nullopt, Vars{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(service_owner(c.option, MapEnvironment(c.vars)), c.want);
  }
}

TEST(PeerUid, TheProcessAtTheOtherEnd) {
  // This process makes both ends of the pair, so the peer's uid is its own.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const UniqueFd a(fds[0]);
  const UniqueFd b(fds[1]);
  EXPECT_EQ(peer_uid(a.get()), ::getuid());
  // The dup gives the UniqueFd a descriptor of its own, apart from the process's standard input.
  // The case relies on standard input not being a socket.
  const UniqueFd not_a_socket(::dup(STDIN_FILENO));
  EXPECT_EQ(peer_uid(not_a_socket.get()), std::nullopt);
}

}  // namespace
}  // namespace qn::helper
