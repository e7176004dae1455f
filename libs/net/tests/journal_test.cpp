// The journal file, its reading rules and the replay guards that refuse before
// touching anything; no entry here reaches the host.

#include "net/journal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "base/log_capture.hpp"
#include "tests/fixtures/file_text.hpp"
#include "tests/fixtures/process.hpp"

namespace qn::net {
namespace {

using qn::test::file_text;
using qn::test::TempDir;

// Pins the exact bytes on disk, first without entries and then with one, since a later process has
// to read this file back. It also checks the mode of the directory that create makes.
TEST(Journal, WritesTheDocumentTwoSpacesIndentedWithoutAFinalNewline) {
  TempDir dir;
  auto journal = Journal::create(dir.path() / "state");
  ASSERT_TRUE(journal) << fmt::format("{:#}", journal.error());
  const auto pid = getpid();
  // The doubled braces are fmt escapes for single ones in the file.
  EXPECT_EQ(file_text(journal->path()), fmt::format("{{\n  \"version\": 1,\n  \"pid\": {},\n"
                                                    "  \"entries\": []\n}}",
                                                    pid));
  // record saves at once, so the file can be compared without a separate save. The absent gateway
  // is written as null and not left out.
  ASSERT_TRUE(journal->record(undo::Route{"0.0.0.0", 1, std::nullopt, 7, false}));
  EXPECT_EQ(file_text(journal->path()), fmt::format(R"({{
  "version": 1,
  "pid": {},
  "entries": [
    {{
      "kind": "route",
      "dest": "0.0.0.0",
      "prefix": 1,
      "gateway": null,
      "if_index": 7,
      "scoped": false
    }}
  ]
}})",
                                                    pid));
  ASSERT_TRUE(journal->record(undo::Cmd{{"resolvectl", "revert", "qntun0"}}));
  // Removes the newest entry, the command, and leaves the route recorded before it.
  ASSERT_TRUE(journal->forget_last());
  EXPECT_EQ(journal->entries().size(), 1u);
  struct stat st;
  ASSERT_EQ(stat((dir.path() / "state").c_str(), &st), 0);
  // The mask includes the set-id and sticky bits, so 0700 means that none of those is set either.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Dropped without a rollback: the route entry must not reach this host's table.
}

// Feeds one text per rule to the parser. A row gives either the number of entries read or a part
// of the error message, so wording outside that part is free to change.
TEST(Journal, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    // Zero is a valid count here: an optional holding 0 still tests as true, and an empty one
    // marks a row that must fail.
    std::optional<std::size_t> entries;  // none: an error containing `error`
    const char* error = "";
  };
  // Some rows need working out. In "array form too long", the members are version, pid and entries
  // by position, and column 12 is the 4 after the complete list. Missing members are reported in a
  // fixed order, version before pid before entries, whatever the file's order. 4294967296 is 2 to
  // the 32nd, one more than a u32 holds. The 200 nested brackets pass in an unknown member of the
  // document, but the same nesting inside an entry exceeds the limit.
  const Case cases[] = {
      {"object", R"({"version":1,"pid":2,"entries":[]})", 0},
      {"array form", R"([1, 2, [["cmd", ["resolvectl"]]]] )", 1},
      {"array form too short", R"([1, 2])", {}, "invalid length 2"},
      {"array form too long", R"([1, 2, [], 4])", {}, "trailing characters at line 1 column 12"},
      {"unknown members skipped everywhere",
       R"({"x":[{}],"version":1,"pid":2,"entries":[{"kind":"cmd","argv":[],"extra":{"a":1}}]})", 1},
      {"kind anywhere, route fields defaulted",
       R"({"version":1,"pid":2,"entries":[{"dest":"::","prefix":1,"kind":"route"}]})", 1},
      {"repeated member",
       R"({"version":1,"pid":2,"pid":3,"entries":[]})",
       {},
       "duplicate field `pid`"},
      {"repeated kind",
       R"({"version":1,"pid":2,"entries":[{"kind":"cmd","kind":"cmd"}]})",
       {},
       "duplicate field `kind`"},
      {"version reported missing first", R"({"entries":[]})", {}, "missing field `version`"},
      {"then pid", R"({"version":1,"entries":[]})", {}, "missing field `pid`"},
      {"then entries", R"({"pid":1,"version":1})", {}, "missing field `entries`"},
      {"version beyond 32 bits", R"({"version":4294967296,"pid":2,"entries":[]})", {}, "u32"},
      {"pid negative", R"({"version":1,"pid":-1,"entries":[]})", {}, "u32"},
      {"pid a float", R"({"version":1,"pid":2.0,"entries":[]})", {}, "u32"},
      {"prefix beyond 255",
       R"({"version":1,"pid":2,"entries":[{"kind":"route","dest":"::","prefix":256}]})",
       {},
       "u8"},
      {"scoped not a boolean",
       R"({"version":1,"pid":2,"entries":[{"kind":"route","dest":"::","prefix":1,"scoped":1}]})",
       {},
       "a boolean"},
      {"kind missing",
       R"({"version":1,"pid":2,"entries":[{"argv":[]}]})",
       {},
       "missing field `kind`"},
      {"unknown kind",
       R"({"version":1,"pid":2,"entries":[{"kind":"ifconfig"}]})",
       {},
       "unknown variant `ifconfig`, expected one of `cmd`, `file`, `sysctl`, `scutil_remove`, "
       "`route`"},
      {"cmd field required",
       R"({"version":1,"pid":2,"entries":[{"kind":"cmd"}]})",
       {},
       "missing field `argv`"},
      {"file field required",
       R"({"version":1,"pid":2,"entries":[{"kind":"file","path":"/"}]})",
       {},
       "missing field `content`"},
      {"route dest required",
       R"({"version":1,"pid":2,"entries":[{"kind":"route","prefix":1}]})",
       {},
       "missing field `dest`"},
      {"route as an array without scoped",
       R"({"version":1,"pid":2,"entries":[["route","0.0.0.0",1,null,7]]})", 1},
      {"route as an array without if_index",
       R"({"version":1,"pid":2,"entries":[["route","0.0.0.0",1,null]]})",
       {},
       "invalid length"},
      {"entry array too long",
       R"({"version":1,"pid":2,"entries":[["cmd",[],1]]})",
       {},
       "invalid length"},
      {"entry not an object",
       R"({"version":1,"pid":2,"entries":[5]})",
       {},
       "invalid type: integer `5`"},
      {"document not an object", R"("journal")", {}, "invalid type: string \"journal\""},
      {"list item not a text", R"({"version":1,"pid":2,"entries":[["cmd",[1]]]})", {}, "a string"},
      {"white space after", "{\"version\":1,\"pid\":2,\"entries\":[]} \t\r\n", 0},
      {"trailing garbage", R"({"version":1,"pid":2,"entries":[]} x)", {}, "at line 1 column"},
      {"invalid UTF-8",
       "{\"version\":1,\"pid\":2,\"entries\":[[\"cmd\",[\"\xff\"]]]}",
       {},
       "valid UTF-8"},
      {"nesting beyond 128 levels",
       R"({"version":1,"pid":2,"x":)" + std::string(200, '[') + std::string(200, ']') +
           R"(,"entries":[]})",
       0},
      {"a value nested beyond 128 levels",
       R"({"version":1,"pid":2,"entries":[{"kind":"cmd","argv":[],"x":)" + std::string(200, '[') +
           std::string(200, ']') + "}]}",
       {},
       "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parse_journal(as_bytes(c.text));
    if (c.entries) {
      ASSERT_TRUE(doc) << fmt::format("{:#}", doc.error());
      EXPECT_EQ(doc->entries.size(), *c.entries);
    } else {
      ASSERT_FALSE(doc);
      // {:#} searches the whole chain, so the text may sit in an inner cause.
      EXPECT_NE(fmt::format("{:#}", doc.error()).find(c.error), std::string::npos)
          << fmt::format("{:#}", doc.error());
    }
  }
  // Index 5 is the "kind anywhere" row. Its entry count was checked above; here the fields it
  // leaves out are checked too. Inserting a row before it would shift the index.
  auto doc = parse_journal(as_bytes(cases[5].text));
  ASSERT_TRUE(doc);
  const auto* read = std::get_if<undo::Route>(&doc->entries[0]);
  // Stops the test before the pointer is used, in case the entry was read as another kind.
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->dest, "::");
  // gateway and if_index are absent from the text and read as none, and scoped reads as false.
  EXPECT_EQ(read->gateway, std::nullopt);
  EXPECT_EQ(read->if_index, std::nullopt);
  EXPECT_FALSE(read->scoped);
}

// These forms appear in the log lines of failed undo steps, so the replay test builds its expected
// lines from the same function.
TEST(Journal, DebugForms) {
  struct Case {
    Undo entry;
    const char* want;
  };
  // The wanted texts are raw strings: the \n in the File row is a backslash and an n, which means
  // the form escapes line breaks and stays on one line. Present optional values are wrapped in
  // Some, absent ones print None.
  const Case cases[] = {
      {undo::Route{"0.0.0.0", 1, std::nullopt, 7, false},
       R"(Route { dest: "0.0.0.0", prefix: 1, gateway: None, if_index: Some(7), scoped: false })"},
      {undo::Route{"203.0.113.5", 32, "198.51.100.1", std::nullopt, true},
       R"(Route { dest: "203.0.113.5", prefix: 32, gateway: Some("198.51.100.1"), if_index: None, scoped: true })"},
      {undo::Cmd{{"resolvectl", "revert", "qntun0"}},
       R"(Cmd { argv: ["resolvectl", "revert", "qntun0"] })"},
      {undo::File{"/etc/resolv.conf", "nameserver 1.1.1.1\n"},
       R"(File { path: "/etc/resolv.conf", content: "nameserver 1.1.1.1\n" })"},
      {undo::Sysctl{"/proc/sys/net/ipv4/conf/all/rp_filter", "1"},
       R"(Sysctl { path: "/proc/sys/net/ipv4/conf/all/rp_filter", value: "1" })"},
      {undo::ScutilRemove{{}}, R"(ScutilRemove { keys: [] })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_form(c.entry), c.want);
  }
}

// Every step fails, and each with its own reason, so one replay checks the guards, the order and
// that a failure does not stop the rest.
TEST(Journal, ReplayRefusesWhatItMayNotTouchAndGoesNewestFirst) {
  // The guards apply in layers. A command has to be a bare allowed name, so the full path of
  // resolvectl is refused. The qn-missing path passes the sysctl check and fails at the write,
  // because the file does not exist. One bad scutil key refuses the whole entry even when the key
  // before it is good, and an entry with a good key alone still fails on the program. Prefixes 33
  // and 129 are one above the limits for IPv4 and IPv6.
  const std::vector<std::pair<Undo, std::string>> steps = {
      {undo::Cmd{}, "empty command"},
      {undo::Cmd{{"/usr/bin/resolvectl", "revert", "qntun0"}},
       "command /usr/bin/resolvectl not allowed"},
      {undo::Cmd{{"sh", "-c", "true"}}, "command sh not allowed"},
      {undo::File{"/tmp/resolv.conf", "x"}, "refusing to restore /tmp/resolv.conf"},
      {undo::Sysctl{"/proc/sys/kernel/hostname", "x"}, "refusing sysctl /proc/sys/kernel/hostname"},
      {undo::Sysctl{"/proc/sys/net/../kernel/hostname", "x"},
       "refusing sysctl /proc/sys/net/../kernel/hostname"},
      {undo::Sysctl{"/proc/sys/net/qn-missing/rp_filter", "1"},
       "write /proc/sys/net/qn-missing/rp_filter: No such file or directory (os error 2)"},
      {undo::ScutilRemove{{"State:/Network/Service/"}},
       R"(refusing scutil key "State:/Network/Service/")"},
      {undo::ScutilRemove{{"State:/Network/Service/a/DNS", "State:/Network/Service/a/../b"}},
       R"(refusing scutil key "State:/Network/Service/a/../b")"},
      {undo::ScutilRemove{{"State:/Network/Service/a b"}},
       R"(refusing scutil key "State:/Network/Service/a b")"},
      {undo::ScutilRemove{{"State:/Network/Service/x-1.y_2/DNS"}}, "command scutil not allowed"},
      {undo::Route{"10.0.0", 8, {}, {}}, "journal route destination"},
      {undo::Route{"10.0.0.0", 33, {}, {}}, "bad prefix"},
      {undo::Route{"::", 129, {}, {}}, "bad prefix"},
      {undo::Route{"10.0.0.0", 8, "gw", {}}, "journal route gateway"},
  };
  std::vector<Undo> entries;
  for (const auto& [entry, text] : steps) {
    entries.push_back(entry);
  }
  log::Capture capture(log::Level::Debug);
  // The result is the number of failed steps, here all 15.
  EXPECT_EQ(replay_undo(entries), steps.size());
  std::vector<std::string> lines;
  for (const auto& line : capture.lines()) {
    // Other debug lines may be captured as well; these are the ones that report a failed step.
    if (line.find("qn_net::journal: undo ") != std::string::npos) {
      lines.push_back(line);
    }
  }
  // Checked first so that the index below stays within lines.
  ASSERT_EQ(lines.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Counts down from the end: for i = 0 it takes step 14, the route with the bad gateway, which
    // was added last and is undone first.
    const auto& [entry, text] = steps[steps.size() - 1 - i];
    const std::string want = fmt::format("undo {}: {}", debug_form(entry), text);
    // Compares the end of the line, because the log puts its own prefix in front.
    EXPECT_TRUE(lines[i].ends_with(want)) << lines[i] << "\nwant: " << want;
  }
}

// Two separate refusals: a journal left by an earlier session must be recovered before a new one
// may start, and a directory that cannot be made is named in the error.
TEST(Journal, CreateRefusesAStaleJournalAndStateDirFailuresNameTheDirectory) {
  TempDir dir;
  auto first = Journal::create(dir.path());
  ASSERT_TRUE(first);
  // The first journal still exists and was not rolled back, so its file is what the second create
  // finds. Overwriting it would lose the undo steps it holds.
  auto second = Journal::create(dir.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(fmt::format("{}", second.error()),
            fmt::format("stale network journal {}/netstate.json \u2014 recover first",
                        dir.path().string()));
  const auto file = dir.write("file", "x");
  // A regular file stands where a parent directory is needed, so the directory cannot be created,
  // even by root.
  auto under_file = ensure_state_dir(file / "state");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(fmt::format("{}", under_file.error()), fmt::format("create {}/state", file.string()));
}

// What `body` returns when run in a child process as nobody.
std::string as_nobody(const std::function<std::string()>& body) {
  // The child's answer comes back through a pipe, since nothing it changes in its own memory
  // reaches this process.
  int fds[2];
  if (::pipe(fds) != 0) {
    return "no pipe";
  }
  // A child is needed because setting all three user ids gives up the saved one too, and the test
  // process could not become root again.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Returned when the identity change fails, so that the comparison in the test fails instead of
    // the body running as root.
    std::string out = "still root";
    // The group goes first: once the user id is given up, the process no longer has the right to
    // change its group.
    if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) {
      out = body();
    }
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // read returns 0 when every write end is closed. The parent closed its copy above for that
  // reason; with it open the loop would wait forever after the child's exit. Collecting the output
  // before waitpid also keeps a child with a long answer from blocking on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

TEST(Journal, StateDirThatIsNotOursNamesTheDirectory) {
  // Without root the ids cannot be changed, and the directory would belong to the same user
  // anyway.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run as another user";
  }
  TempDir dir;  // root's: nobody may not change its mode
  // The directory already exists, so making it is not what fails; changing its mode is, because
  // that needs the owner or root.
  const std::string said = as_nobody([&] {
    auto made = ensure_state_dir(dir.path());
    return made ? std::string("made") : fmt::format("{:#}", made.error());
  });
  // The context says "create" for this failure as well, so the directory is named the same way
  // whichever part failed.
  EXPECT_EQ(said,
            fmt::format("create {}: Operation not permitted (os error 1)", dir.path().string()));
}

// A record that cannot be saved still keeps its entry in memory, so a rollback in the same process
// covers it, while the file on disk remains as it was.
TEST(Journal, FailedSaveLeavesTheOldFileAndTheEntryInMemory) {
  TempDir dir;
  auto journal = Journal::create(dir.path());
  ASSERT_TRUE(journal);
  const std::string before = file_text(journal->path());
  // A directory where the temporary file goes: neither removed nor created.
  ASSERT_EQ(mkdir((dir.path() / "netstate.json.tmp").c_str(), 0700), 0);
  // The path lies outside /proc/sys/net, so the later rollback refuses it and the host's sysctl is
  // not written.
  auto recorded = journal->record(undo::Sysctl{"/proc/sys/kernel/x", "1"});
  ASSERT_FALSE(recorded);
  EXPECT_EQ(fmt::format("{:#}", recorded.error()),
            fmt::format("create {}/netstate.json.tmp: Is a directory (os error 21)",
                        dir.path().string()));
  EXPECT_EQ(file_text(journal->path()), before);
  // The caller sees an error, yet the entry is there; forget_last would be the way to drop it.
  ASSERT_EQ(journal->entries().size(), 1u);
  log::Capture capture(log::Level::Debug);
  // rollback is called on an rvalue and uses the journal up. The result 1 is the one refused step,
  // which also proves that the unsaved entry was replayed.
  EXPECT_EQ(std::move(*journal).rollback(), 1u);
  EXPECT_TRUE(capture.contains("qn_net::journal", "refusing sysctl /proc/sys/kernel/x"));
  // The journal is removed even though a step failed, so the next create does not meet a stale
  // file.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "netstate.json"));
}

// The hook reads the file from disk instead of asking the journal, so it proves that the new
// content is already in place when it is called.
TEST(Journal, TheSaveHookRunsOnceTheFileHoldsEachSavedState) {
  TempDir dir;
  std::vector<std::size_t> seen;  // entries on disk at each call
  // Captures dir and seen by reference; both are declared before the journal and outlive it.
  JournalOptions options{[&] {
    auto doc = parse_journal(as_bytes(file_text(dir.path() / "netstate.json")));
    // 999 marks a file that could not be parsed. It matches none of the expected counts, so a hook
    // called too early shows up in the final comparison.
    seen.push_back(doc ? doc->entries.size() : 999);
  }};
  auto journal = Journal::create(dir.path(), std::move(options));
  ASSERT_TRUE(journal);
  ASSERT_TRUE(journal->record(undo::Sysctl{"/proc/sys/kernel/x", "1"}));
  ASSERT_TRUE(journal->record(undo::Sysctl{"/proc/sys/kernel/y", "1"}));
  ASSERT_TRUE(journal->forget_last());
  // A save that fails is not announced.
  ASSERT_EQ(mkdir((dir.path() / "netstate.json.tmp").c_str(), 0700), 0);
  ASSERT_FALSE(journal->record(undo::Sysctl{"/proc/sys/kernel/z", "1"}));
  // The empty document from create gives 0, the two records 1 and 2, and forget_last 1 again. The
  // failed record adds no fifth value.
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2, 1}));
}

// Runs recovery on each state the file can be in: absent, empty, with steps that fail, unparsable
// and unreadable. The first four succeed and leave no file; the last is an error and leaves things
// as they are.
TEST(Journal, RecoveryTellsNoJournalFromEmptyAndRemovesWhatItRead) {
  TempDir dir;
  const auto journal = dir.path() / "netstate.json";
  log::Capture capture(log::Level::Info);
  auto none = recover_journal(dir.path());
  ASSERT_TRUE(none);
  // No value means there was no journal, which differs from 0, a journal without steps.
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_TRUE(capture.lines().empty());

  // The pid is taken from the file for the log line and need not be that of this process.
  dir.write("netstate.json", R"({"version":1,"pid":812,"entries":[]})");
  auto empty = recover_journal(dir.path());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, std::optional<std::size_t>(0));
  EXPECT_TRUE(capture.contains(
      "qn_net::journal",
      fmt::format("recovering network state from {} (pid 812, 0 step(s))", journal.string())));
  EXPECT_FALSE(std::filesystem::exists(journal));

  // Counted as read, not as undone.
  dir.write("netstate.json",
            R"({"version":1,"pid":9,"entries":[["sysctl","/etc/x","1"],["scutil_remove",[]]]})");
  auto refused = recover_journal(dir.path());
  ASSERT_TRUE(refused);
  // Both steps fail, the first because /etc/x is not under /proc/sys/net, yet the result is 2
  // because it counts entries in the file. The failures show up in the warning alone.
  EXPECT_EQ(*refused, std::optional<std::size_t>(2));
  EXPECT_TRUE(capture.contains("qn_net::journal",
                               "2 recovery step(s) failed (state probably already gone)"));
  EXPECT_FALSE(std::filesystem::exists(journal));

  // The document is complete after 34 characters, so the first letter of "garbage" is column 35 in
  // the message below.
  dir.write("netstate.json", R"({"version":1,"pid":9,"entries":[]}garbage)");
  auto garbage = recover_journal(dir.path());
  ASSERT_TRUE(garbage);
  // A journal that cannot be parsed is not an error for the caller: it counts as zero steps and is
  // removed, or it would block every later create.
  EXPECT_EQ(*garbage, std::optional<std::size_t>(0));
  EXPECT_TRUE(capture.contains(
      "qn_net::journal", fmt::format("unparsable journal {} (trailing characters at line 1 column "
                                     "35); removing",
                                     journal.string())));
  EXPECT_FALSE(std::filesystem::exists(journal));

  // A directory in the journal's place opens but cannot be read, which separates a read failure
  // from a parse failure.
  ASSERT_EQ(mkdir(journal.c_str(), 0700), 0);
  auto unreadable = recover_journal(dir.path());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(fmt::format("{:#}", unreadable.error()),
            fmt::format("read {}: Is a directory (os error 21)", journal.string()));
  // After a read error nothing is removed, since what the journal holds is not known.
  EXPECT_TRUE(std::filesystem::is_directory(journal));
}

}  // namespace
}  // namespace qn::net
