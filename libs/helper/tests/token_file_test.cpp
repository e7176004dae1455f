// The helper's token file: the caller's own small private file, or nothing.

#include "helper/token_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/fixtures/process.hpp"

namespace qn::helper {
namespace {

using qn::test::TempDir;

// A token file as the client writes it: 0600 and the caller's.
std::filesystem::path token_file(const TempDir& dir, const std::string& name,
                                 const std::string& content) {
  // The explicit chmod makes the mode exactly 0600 whatever the umask left on the new file, so a
  // refusal in the tests below comes from the case itself.
  const auto path = dir.write(name, content);
  ::chmod(path.c_str(), 0600);
  return path;
}

TEST(HelperToken, TrimmedTextOfThePrivateFile) {
  const TempDir dir;
  const std::string token(64, 'a');
  struct Case {
    const char* name;
    std::string content;
    std::string want;
  };
  // Trimming covers Unicode spaces at both ends as well as ASCII ones, and leaves blanks inside
  // the text alone. A file that is empty, or blank throughout, is a success with an empty string,
  // not an error. The last case sits exactly on the size limit: 4096 bytes still pass.
  const Case cases[] = {
      {"bare", token, token},
      {"newline", token + "\n", token},
      {"blanks and CRLF", "  \t" + token + " \r\n", token},
      {"Unicode spaces", "\u2003" + token + "\u00a0\u3000", token},
      {"empty", "", ""},
      {"only blanks", " \n\t ", ""},
      {"inner blank kept", "a b", "a b"},
      {"exactly 4096 bytes", std::string(4096, 'x'), std::string(4096, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = token_file(dir, "t.token", c.content);
    const auto got = read_helper_token(path, ::getuid());
    // Stops here on an error, since the next line dereferences the result.
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(HelperToken, RefusesAnythingButTheCallersSmallPrivateFile) {
  const TempDir dir;
  const std::string token(64, 'b');
  const auto good = token_file(dir, "good.token", token);
  const uid_t me = ::getuid();
  const auto at = [&](const std::string& name) { return (dir.path() / name).string(); };

  ::symlink(good.c_str(), at("link.token").c_str());
  // Written as 0600 first and then loosened, so that only the mode sets this file apart from the
  // good one.
  const auto loose = token_file(dir, "loose.token", token);
  ::chmod(loose.c_str(), 0644);
  const auto group = token_file(dir, "group.token", token);
  ::chmod(group.c_str(), 0640);
  // 5 * 1024 is 5120 bytes, over the limit of 4096.
  token_file(dir, "big.token", std::string(5 * 1024, 'c'));
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so the text fails at its very start.
  token_file(dir, "bad-utf8.token", "\xff\xfe" + token);
  ::mkfifo(at("fifo.token").c_str(), 0600);
  ::mkdir(at("dir.token").c_str(), 0700);

  struct Case {
    std::string path;
    std::uint32_t owner;
    std::string want;
  };
  // The link points at the good file, so its refusal is due to the link alone. Changing a file's
  // owner would need root, so the owner case keeps the good file and asks for a different uid
  // instead.
  const Case cases[] = {
      {at("link.token"), me, "Too many levels of symbolic links (os error 40)"},
      {good, me + 1000, fmt::format("owned by uid {}, expected {}", me, me + 1000)},
      {at("loose.token"), me, "mode 0644, expected 0600"},
      {at("group.token"), me, "mode 0640, expected 0600"},
      {at("big.token"), me, "larger than 4096 bytes"},
      {at("bad-utf8.token"), me, "stream did not contain valid UTF-8"},
      {at("fifo.token"), me, "not a regular file"},  // and no wait for a writer
      {at("dir.token"), me, "not a regular file"},
      {at("missing.token"), me, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = read_helper_token(c.path, c.owner);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().full(), fmt::format("read token {}: {}", c.path, c.want));
    // Several of these files hold the token, and the error text must not carry it into a log.
    EXPECT_EQ(got.error().full().find(token), std::string::npos);
  }
}

}  // namespace
}  // namespace qn::helper
