/*
 * Checks how a device name and a system name are read from small text files and, for the device,
 * from environment variables. Each row gets a fresh temporary directory, and the variables come in
 * as a MapEnvironment, so the machine running the tests does not decide the result. Where no
 * usable text is found, the device falls back to "Linux desktop" and the system name to an empty
 * string.
 */
#include "backend/device_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/fixtures/process.hpp"

namespace qn::backend {
namespace {

TEST(DeviceHostname, FirstSourceThatApplies) {
  struct Case {
    const char* name;
    MapEnvironment::Vars env;
    std::optional<std::string> file;  // none: no hostname file
    std::string want;
  };
  // The order is COMPUTERNAME, HOSTNAME, file. A variable that is not UTF-8 is passed over, but
  // one that is set and empty ends the search, so the file's "box" is not used then.
  const Case cases[] = {
      {"file with line feed", {}, "box\n", "box (Linux)"},
      {"file trimmed of Unicode white space",
       {},
       "\u00a0 office-pc \u3000\r\n",
       "office-pc (Linux)"},
      {"no file", {}, std::nullopt, "Linux desktop"},
      {"blank file", {}, " \n", "Linux desktop"},
      {"file not UTF-8", {}, "bo\xffx\n", "Linux desktop"},
      {"HOSTNAME over the file", {{"HOSTNAME", "env-box"}}, "box\n", "env-box (Linux)"},
      {"HOSTNAME set but empty wins", {{"HOSTNAME", ""}}, "box\n", "Linux desktop"},
      {"COMPUTERNAME over HOSTNAME",
       {{"COMPUTERNAME", "win-box"}, {"HOSTNAME", "env-box"}},
       "box\n",
       "win-box (Linux)"},
      {"COMPUTERNAME not UTF-8 is skipped",
       {{"COMPUTERNAME", "bad\xc3"}, {"HOSTNAME", "env-box"}},
       "box\n",
       "env-box (Linux)"},
      {"both variables not UTF-8 fall to the file",
       {{"COMPUTERNAME", "\xff"}, {"HOSTNAME", "\xfe"}},
       "box\n",
       "box (Linux)"},
      {"variables are not trimmed", {{"HOSTNAME", " a "}}, std::nullopt, " a  (Linux)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qn::test::TempDir dir;
    // Without a file the path names an entry that was never created in the new directory, so the
    // read finds nothing.
    const auto path = c.file ? dir.write("hostname", *c.file) : dir.path() / "hostname";
    EXPECT_EQ(device_hostname(MapEnvironment(c.env), path), c.want);
  }
}

TEST(OsPrettyName, TheFirstPrettyNameLine) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string want;
  };
  // The prefix and the outer quotes are stripped as often as they repeat, while an inner quote
  // stays: PRETTY_NAME=PRETTY_NAME=""A "B"" gives A "B.
  const Case cases[] = {
      {"quoted", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"unquoted, last line without line feed", "ID=arch\nPRETTY_NAME=Arch Linux", "Arch Linux"},
      {"CR LF lines", "PRETTY_NAME=\"Fedora 39\"\r\nID=fedora\r\n", "Fedora 39"},
      {"first of two", "PRETTY_NAME=One\nPRETTY_NAME=Two\n", "One"},
      {"only at the start of a line", "X_PRETTY_NAME=No\nPRETTY_NAME=Yes\n", "Yes"},
      {"repeated prefix and quotes", "PRETTY_NAME=PRETTY_NAME=\"\"A \"B\"\"\n", "A \"B"},
      {"no such line", "NAME=Debian\n", ""},
      {"not UTF-8", "PRETTY_NAME=\xff\n", ""},
      {"no file", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qn::test::TempDir dir;
    const auto path = c.file ? dir.write("os-release", *c.file) : dir.path() / "os-release";
    EXPECT_EQ(os_pretty_name(path), c.want);
  }
}

}  // namespace
}  // namespace qn::backend
