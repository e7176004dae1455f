// The journal where it needs a namespace of its own: save and recovery failures
// made with bind mounts, crash recovery of another process's changes, and the
// replay of resolvectl commands through a stand-in. Every mount is made inside a
// mount namespace of the test's own, every route inside its network namespace.

#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "base/log_capture.hpp"
#include "net/allowed_command.hpp"
#include "net/journal.hpp"
#include "tests/fixtures/file_text.hpp"
#include "tests/fixtures/netns.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::net {
namespace {

using qn::test::file_text;
using qn::test::MountNamespace;
using qn::test::Netns;
using qn::test::Process;
using qn::test::TempDir;

// Records every call and answers by its first two arguments.
constexpr const char* kStandIn = R"(#!/bin/sh
printf '%s\n' "$*" >> CALLS
case "$1 $2" in
  "revert gone") echo "Failed to resolve interface \"$2\": No such device" >&2; exit 1 ;;
  "revert notab") echo "Link $2 not in table" >&2; exit 1 ;;
  "revert cannot") echo "Cannot find device \"$2\"" >&2; exit 1 ;;
  "revert "*) exit 0 ;;
  "fail "*) printf '  \n something broke \377\n\n' >&2; exit 4 ;;
  "die "*) kill -9 $$ ;;
  "env "*) echo "LC_ALL=$LC_ALL"; cat; echo end ;;
  "args "*) shift; printf '[%s]' "$@" ;;
  "where "*) echo WHERE ;;
esac
)";

// Each test gets a network namespace and a mount namespace built on top of it. dir_ is declared
// before both, so it is destroyed after them, when no mount should still cover its files.
class JournalNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = Netns::skip_reason()) {
      GTEST_SKIP() << *reason;
    }
    ns_.emplace();
    mnt_.emplace(*ns_);
    // The mount namespace can fail to come up, and nothing may be bound without it: the binds
    // below would otherwise have no private place to go.
    ASSERT_TRUE(*mnt_);
  }

  // A file of the test's own bound over `onto` inside the mount namespace, and
  // proven to be what is seen there before anything writes to it.
  void bind_file(const std::string& content, const std::string& onto) {
    // The counter keeps names apart, so a second bind in one test does not overwrite the file
    // behind the first.
    const auto file = dir_.write(fmt::format("bound{}", ++bound_), content);
    ASSERT_TRUE(mnt_->bind(file.string(), onto)) << onto;
    // An ASSERT in a helper leaves the helper, not the test; the failure is still recorded.
    ASSERT_EQ(mnt_->run({"cat", onto}).out, content) << onto;
  }

  // The stand-in as resolvectl in `bin` (a directory of the lookup), through an
  // overlay on a tmpfs, both inside the mount namespace.
  void install_stand_in(const std::string& bin, const std::string& where) {
    const std::string layer = (dir_.path() / fmt::format("layer{}", ++bound_)).string();
    std::string script = kStandIn;
    script.replace(script.find("WHERE"), 5, where);
    script.replace(script.find("CALLS"), 5, (dir_.path() / "calls").string());
    const auto source = dir_.write(fmt::format("resolvectl{}", bound_), script);
    // The script goes into the overlay's upper layer, so it appears in the real directory for this
    // mount namespace while the directory itself stays unchanged.
    ASSERT_TRUE(
        mnt_->overlay(layer, bin,
                      fmt::format("cp {1} {0}/upper/resolvectl; chmod 755 {0}/upper/resolvectl",
                                  layer, source.string())))
        << bin;
  }
  std::string calls() { return file_text(dir_.path() / "calls"); }

  TempDir dir_;
  int bound_ = 0;
  std::optional<Netns> ns_;
  std::optional<MountNamespace> mnt_;
};

// Makes a save fail at two stages, the write of the temporary file and the rename over the
// journal, and then lets one succeed. After both failures the journal on disk must still hold the
// bytes written by create.
TEST_F(JournalNetns, FailedSavesLeaveTheOldJournalByteIdentical) {
  const auto state = dir_.path() / "state";
  const auto journal_file = state / "netstate.json";
  const auto tmp = state / "netstate.json.tmp";
  // Kept outside the blocks because the same journal object is used across several visits to the
  // namespace, with mounts changed in between.
  std::optional<Journal> journal;
  std::string before;
  mnt_->on_thread_inside([&] {
    auto created = Journal::create(state);
    ASSERT_TRUE(created);
    journal.emplace(std::move(*created));
    before = file_text(journal_file);
  });
  ASSERT_TRUE(journal);

  // The write fails: /dev/full where the temporary file goes.
  std::ofstream(tmp).put('x');
  // A bind needs an existing target, hence the one-byte file made above. Writing to /dev/full
  // always fails with "No space left on device".
  ASSERT_TRUE(mnt_->bind("/dev/full", tmp.string()));
  mnt_->on_thread_inside([&] {
    auto saved = journal->record(undo::Cmd{{"resolvectl", "revert", "qntun0"}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(fmt::format("{:#}", saved.error()), "No space left on device (os error 28)");
    EXPECT_EQ(file_text(journal_file), before);
  });
  ASSERT_EQ(mnt_->run({"umount", tmp.string()}).status, 0);

  // The rename fails: a file bound over the journal.
  bind_file(before, journal_file.string());
  mnt_->on_thread_inside([&] {
    // The entry from the failed record is still in memory, so this save would write a different
    // document if the rename went through. Linux refuses to rename over a mount point with EBUSY.
    auto saved = journal->save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(fmt::format("{:#}", saved.error()), "Device or resource busy (os error 16)");
    EXPECT_EQ(file_text(journal_file), before);
    // The temporary file was written in full and stays behind when the rename fails; the
    // successful save below is what clears it.
    EXPECT_TRUE(std::filesystem::exists(tmp));
  });
  ASSERT_EQ(mnt_->run({"umount", journal_file.string()}).status, 0);
  mnt_->on_thread_inside([&] {
    // Dropping the entry that the failed record left in memory brings the document back to zero
    // entries, so the saved bytes equal those from create.
    ASSERT_TRUE(journal->forget_last());
    EXPECT_FALSE(std::filesystem::exists(tmp));
    EXPECT_EQ(file_text(journal_file), before);
  });
}

// A mount point cannot be unlinked, so recovery reads the journal and then fails to remove it.
// That has to come back as an error, although the empty entry list left nothing to undo.
TEST_F(JournalNetns, BoundJournalIsReplayedButCannotBeRemoved) {
  const auto state = dir_.path() / "state";
  std::filesystem::create_directories(state);
  std::ofstream(state / "netstate.json") << "";
  // The empty file created above is just the mount target; the content that recovery reads is this
  // one.
  bind_file(R"({"version":1,"pid":5,"entries":[]})", (state / "netstate.json").string());
  mnt_->on_thread_inside([&] {
    auto recovered = recover_journal(state);
    ASSERT_FALSE(recovered);
    EXPECT_EQ(fmt::format("{:#}", recovered.error()),
              fmt::format("remove {}/netstate.json: Device or resource busy (os error 16)",
                          state.string()));
  });
}

TEST_F(JournalNetns, ReplayOfResolvectlAndTheRunner) {
  install_stand_in("/usr/sbin", "sbin");
  install_stand_in("/usr/bin", "bin");
  struct Case {
    std::vector<std::string> argv;
    std::string want;  // the output, or the error's full text
    bool ok;
    bool undone;  // counts as undone when replayed
  };
  // The three failing reverts count as undone because their messages say that the link is already
  // gone. "fail" shows the error output trimmed and its invalid byte replaced, "die" a child
  // killed by a signal with nothing printed. "env" shows the C locale and an input that ends at
  // once, since cat would otherwise wait. "args" shows that no shell splits or expands the
  // arguments.
  const Case cases[] = {
      {{"resolvectl", "revert", "gone"},
       R"(`resolvectl revert gone` failed: Failed to resolve interface "gone": No such device)",
       false,
       true},
      {{"resolvectl", "revert", "notab"},
       "`resolvectl revert notab` failed: Link notab not in table",
       false,
       true},
      {{"resolvectl", "revert", "cannot"},
       R"(`resolvectl revert cannot` failed: Cannot find device "cannot")",
       false,
       true},
      {{"resolvectl", "fail", "x"},
       "`resolvectl fail x` failed: something broke \uFFFD",
       false,
       false},
      {{"resolvectl", "die", "x"}, "`resolvectl die x` failed: ", false, false},
      {{"resolvectl", "env", "x"}, "LC_ALL=C\nend\n", true, true},
      {{"resolvectl", "args", "a b", ";", "$HOME", ""}, "[a b][;][$HOME][]", true, true},
      {{"resolvectl", "where", "x"}, "sbin\n", true, true},
  };
  log::Capture capture(log::Level::Debug);
  std::vector<Undo> entries;
  std::size_t failing = 0;
  mnt_->on_thread_inside([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.argv[1]);
      auto ran = run_allowed_command(c.argv);
      EXPECT_EQ(ran.has_value(), c.ok);
      EXPECT_EQ(ran ? *ran : fmt::format("{:#}", ran.error()), c.want);
      entries.push_back(undo::Cmd{c.argv});
      // Ends at 2: "fail" and "die" are the entries that replay may not count as undone.
      failing += c.undone ? 0 : 1;
    }
    // One failing step does not end the replay; the call log below shows that all eight commands
    // ran a second time.
    EXPECT_EQ(replay_undo(entries), failing);
  });
  // The trailing space comes from the empty last argument, joined like the others.
  EXPECT_TRUE(capture.contains("qn_net::journal", "ran: resolvectl args a b ; $HOME "));
  EXPECT_TRUE(capture.contains("qn_net::journal",
                               "undo Cmd { argv: [\"resolvectl\", \"die\", \"x\"] }: `resolvectl "
                               "die x` failed: "));
  // Every run reached the stand-in, the replay newest first.
  EXPECT_TRUE(
      calls().ends_with("where x\nargs a b ; $HOME \nenv x\ndie x\nfail x\nrevert cannot\n"
                        "revert notab\nrevert gone\n"))
      << calls();
  // No child is left to reap; the namespace holder still runs.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), 0);

  // The lookup order: /usr/sbin (and /sbin, its link here), then /usr/bin, /bin.
  std::vector<std::string> found;
  // Each call appends the path found or the error text, so the three results can be compared in
  // order at the end.
  const auto lookup = [&] {
    mnt_->on_thread_inside([&] {
      auto path = find_allowed_program("resolvectl");
      found.push_back(path ? *path : fmt::format("{}", path.error()));
    });
  };
  lookup();
  // The removal acts on the overlay, so the lookup moves on to /usr/bin while the host's own
  // directory keeps its files. If the host has a resolvectl there, the overlay hides that one as
  // well.
  ASSERT_EQ(mnt_->run({"rm", "/usr/sbin/resolvectl"}).status, 0);
  lookup();
  ASSERT_EQ(mnt_->run({"rm", "/usr/bin/resolvectl"}).status, 0);
  lookup();
  EXPECT_EQ(found, (std::vector<std::string>{"/usr/sbin/resolvectl", "/usr/bin/resolvectl",
                                             "resolvectl not found"}));
}

// A separate process changes the routes, a sysctl and the resolver file, and is killed before it
// can clean up. Recovery in this process must bring back the state from before, using nothing but
// the journal file.
TEST_F(JournalNetns, AnotherProcesssChangesAreUndoneAfterItIsKilled) {
  // The interface is created here and not by the child, so it survives the kill and its routes
  // stay for recovery to remove. rp_filter starts at 1 so that the child's value of 2 is a visible
  // change.
  const std::vector<std::vector<std::string>> setup = {
      {"ip", "tuntap", "add", "mode", "tun", "qntun0"},
      {"ip", "link", "set", "qntun0", "up"},
      {"sysctl", "-q", "-w", "net.ipv4.conf.all.rp_filter=1"},
  };
  for (const auto& argv : setup) {
    ASSERT_EQ(ns_->run(argv).status, 0);
  }
  // The namespace's name makes the content unique, so reading it back proves that the bound file
  // is seen and not the host's.
  const std::string resolv = fmt::format("# {} only\nnameserver 192.0.2.53\n", ns_->name());
  ASSERT_NE(file_text("/etc/resolv.conf"), resolv);
  bind_file(resolv, "/etc/resolv.conf");
  install_stand_in("/usr/sbin", "sbin");
  // Routes, sysctl and resolver file as seen inside, taken before, during and after; equality of
  // the first and last is the proof of a full undo.
  const auto snapshot = [&] {
    return std::vector<std::string>{
        ns_->run({"ip", "-j", "route", "show", "table", "main"}).out,
        mnt_->run({"cat", "/proc/sys/net/ipv4/conf/all/rp_filter"}).out,
        mnt_->run({"cat", "/etc/resolv.conf"}).out,
    };
  };
  const auto before = snapshot();
  std::uint32_t tun = 0;
  // Interface numbers belong to a network namespace, so the name has to be looked up on a thread
  // inside it.
  ns_->on_thread_inside([&] { tun = if_nametoindex("qntun0"); });
  ASSERT_NE(tun, 0u);

  const auto state = dir_.path() / "state";
  std::vector<std::string> argv = mnt_->exec_prefix();
  // The prefix starts the helper inside both namespaces; its own arguments are the state directory
  // and the number of the TUN interface.
  argv.insert(argv.end(), {QN_JOURNAL_CHILD, state.string(), std::to_string(tun)});
  auto child = Process::spawn(argv);
  ASSERT_TRUE(child);
  // The kill must wait for this line: earlier, some changes might not have been made yet and the
  // checks below would fail.
  ASSERT_TRUE(
      child->read_until([](std::string_view out) { return out.find("journaled\n") != out.npos; },
                        std::chrono::seconds(30)))
      << child->output();
  const auto during = snapshot();
  EXPECT_NE(during[0].find(R"("dst":"0.0.0.0/1","dev":"qntun0")"), std::string::npos);
  EXPECT_EQ(during[1], "2\n");
  EXPECT_EQ(during[2], "nameserver 10.8.0.1\n");
  ASSERT_EQ(kill(child->pid(), SIGKILL), 0);
  // SIGKILL is 9, so the status is 137; the child had no chance to run any undo of its own.
  EXPECT_EQ(child->wait(std::chrono::seconds(10)), 128 + SIGKILL);

  log::Capture capture(log::Level::Info);
  mnt_->on_thread_inside([&] {
    // Proof of where this thread writes: the namespace's own interface and resolver file.
    ASSERT_TRUE(std::filesystem::exists("/proc/sys/net/ipv4/conf/qntun0"));
    ASSERT_EQ(file_text("/etc/resolv.conf"), "nameserver 10.8.0.1\n");
    auto recovered = recover_journal(state);
    ASSERT_TRUE(recovered) << fmt::format("{:#}", recovered.error());
    // Counts the entries read from the journal; that they took effect is shown by the snapshot and
    // the call log below.
    EXPECT_EQ(*recovered, std::optional<std::size_t>(4));
  });
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(calls(), "revert qntun0\n");
  EXPECT_TRUE(capture.contains("qn_net::journal", "(pid "));
  EXPECT_TRUE(capture.contains("qn_net::journal", ", 4 step(s))"));
  EXPECT_FALSE(std::filesystem::exists(state / "netstate.json"));
}

}  // namespace
}  // namespace qn::net
