/*
 * Keeps a list of undo instructions in memory and as a JSON file that is rewritten in full at each
 * change, and plays the list backwards to restore the host. A caller records an entry, and makes
 * the change only once the save has succeeded. A live session ends in Journal::rollback, while
 * recover_journal handles a file left by a dead process; both go through replay_undo and UndoStep.
 * Recovery has to come before Journal::create, which refuses to start while a file exists.
 */
#include "net/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.hpp"
#include "base/json/codec.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/allowed_command.hpp"
#include "net/dns.hpp"
#include "net/routes.hpp"
#include "net/synced_file.hpp"

namespace qn::net {
namespace {

constexpr std::string_view kJournalTarget = "qn_net::journal";

std::filesystem::path journal_path(const std::filesystem::path& state_dir) {
  return state_dir / "netstate.json";
}

// The whole file; none when it does not exist.
Result<std::optional<std::string>> read_whole(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (text) {
    return std::optional(std::move(*text));
  }
  // Only a missing file becomes an empty optional. Any other failure stays an error, so the caller
  // does not mistake an unreadable journal for none.
  const IoError* io = text.error().io_error();
  if (io != nullptr && io->kind == IoKind::NotFound) {
    return std::optional<std::string>();
  }
  // The bare system error: the caller names the file.
  return io != nullptr ? Error::io(*io) : std::move(text).error();
}

Result<void> write_sysctl(const std::string& path, const std::string& value) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) {
    return Error::last_os_error();
  }
  return write_all(fd.get(), value);
}

// At least one character must follow the prefix: "State:/Network/Service/abc/DNS" passes, the bare
// prefix does not. Dots and slashes are allowed singly, hence the separate test for "..".
bool is_scutil_key(std::string_view key) {
  constexpr std::string_view kPrefix = "State:/Network/Service/";
  if (key.size() <= kPrefix.size() || !key.starts_with(kPrefix)) {
    return false;
  }
  const std::string_view rest = key.substr(kPrefix.size());
  if (rest.find("..") != std::string_view::npos) {
    return false;
  }
  for (const char c : rest) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '/' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// A command whose interface has gone is undone: the TUN device closes before the
// rollback, so resolvectl no longer finds the link it would revert.
bool link_already_gone(const Error& error) {
  // The cause is recognised by its wording in the full error text, case-sensitively; an unlisted
  // message counts as a failed undo.
  const std::string text = error.full();
  for (const char* gone : {"Cannot find device", "not in table", "No such device"}) {
    if (text.find(gone) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The visitor for replay_undo. Each kind of Undo needs an overload here for std::visit to compile.
struct UndoStep {
  Result<void> operator()(const undo::Cmd& e) const {
    auto ran = run_allowed_command(e.argv);
    if (!ran && !link_already_gone(ran.error())) {
      return std::move(ran).error();
    }
    return {};
  }
  Result<void> operator()(const undo::File& e) const {
    // Checked when undoing, against where /etc/resolv.conf points at that moment, and also for
    // entries read back from disk.
    if (!is_resolv_conf_path(e.path)) {
      return io_other(fmt::format("refusing to restore {}", e.path));
    }
    QN_TRY(write_file_synced(e.path, as_bytes(e.content)));
    // The copy goes only after the restore has succeeded; a failed write returns above and leaves
    // it in place.
    if (e.copy) {
      ::unlink(e.copy->c_str());
    }
    return {};
  }
  Result<void> operator()(const undo::Sysctl& e) const {
    // The prefix alone would admit "/proc/sys/net/../kernel/x", so ".." is refused anywhere in the
    // path.
    if (!e.path.starts_with("/proc/sys/net/") || e.path.find("..") != std::string::npos) {
      return io_other(fmt::format("refusing sysctl {}", e.path));
    }
    return write_sysctl(e.path, e.value).context("write {}", e.path);
  }
  Result<void> operator()(const undo::ScutilRemove& e) const {
    // Every way through returns an error, so such an entry counts as a failed step; a bad key only
    // changes the message.
    for (const auto& key : e.keys) {
      if (!is_scutil_key(key)) {
        return io_other(fmt::format("refusing scutil key {}", debug_str(key)));
      }
    }
    return io_other("command scutil not allowed");
  }
  Result<void> operator()(const undo::Route& e) const {
    return delete_route(e.dest, e.prefix, e.gateway, e.if_index, e.scoped);
  }
};

}  // namespace

Result<JournalDoc> parse_journal(ByteSpan bytes) {
  if (!is_valid_utf8(as_text(bytes))) {
    return io_other("stream did not contain valid UTF-8");
  }
  return json::from_text<JournalDoc>(bytes);
}

Result<void> ensure_state_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return Error::from_error_code(ec).context("create {}", dir.string());
  }
  // Setting the mode explicitly makes it independent of the umask and also narrows a directory
  // that existed before.
  while (::chmod(dir.c_str(), 0700) != 0) {
    if (errno != EINTR) {
      return Error::last_os_error().context("create {}", dir.string());
    }
  }
  return {};
}

Result<Journal> Journal::create(const std::filesystem::path& state_dir, Options options) {
  QN_TRY(ensure_state_dir(state_dir));
  std::filesystem::path path = journal_path(state_dir);
  struct stat st;
  // The existing file may hold the only undo steps of an earlier session, and saving over it would
  // lose them. Its presence is enough; the content is not looked at.
  if (::stat(path.c_str(), &st) == 0) {
    return io_other(fmt::format("stale network journal {} \u2014 recover first", path.string()));
  }
  JournalDoc doc;
  doc.pid = static_cast<std::uint32_t>(::getpid());
  Journal journal(std::move(path), std::move(doc), std::move(options));
  QN_TRY(journal.save());
  return journal;
}

Result<void> Journal::record(Undo entry) {
  doc_.entries.push_back(std::move(entry));
  return save();
}

Result<void> Journal::forget_last() {
  // With no entries this is just a save, not an error.
  if (!doc_.entries.empty()) {
    doc_.entries.pop_back();
  }
  return save();
}

Result<void> Journal::save() {
  const std::string text = json::to_text(doc_, json::Style::Pretty);
  std::filesystem::path tmp = path_;
  // Replacing ".json" turns netstate.json into netstate.json.tmp in the same directory, so the
  // rename stays within one file system and swaps the file in one step.
  tmp.replace_extension("json.tmp");
  ::unlink(tmp.c_str());
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) {
    return Error::last_os_error().context("create {}", tmp.string());
  }
  // The data must be on disk before the rename; otherwise a crash could leave the journal's name
  // on an empty or partial file.
  QN_TRY(write_all_synced(std::move(fd), as_bytes(text)));
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    return Error::last_os_error();
  }
  // The rename is on disk once the directory is; a failure here changes nothing
  // the next save could mend.
  const UniqueFd dir(::open(path_.parent_path().c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  if (dir) {
    ::fsync(dir.get());
  }
  if (options_.after_save) {
    options_.after_save();
  }
  return {};
}

// The file is removed even when steps failed, so the next start does not retry them; the returned
// count is all that remains of them.
std::size_t Journal::rollback() && {
  const std::size_t failed = replay_undo(doc_.entries);
  doc_.entries.clear();
  ::unlink(path_.c_str());
  return failed;
}

Result<std::optional<std::size_t>> recover_journal(const std::filesystem::path& state_dir) {
  const std::filesystem::path path = journal_path(state_dir);
  const std::optional<std::string> bytes =
      QN_TRY(read_whole(path).context("read {}", path.string()));
  if (!bytes) {
    return std::optional<std::size_t>();
  }
  auto doc = parse_journal(as_bytes(*bytes));
  if (!doc) {
    QN_WARN(kJournalTarget, "unparsable journal {} ({}); removing", path.string(), doc.error());
    ::unlink(path.c_str());
    // Zero rather than none tells the caller that a journal was there.
    return std::optional<std::size_t>(0);
  }
  QN_INFO(kJournalTarget, "recovering network state from {} (pid {}, {} step(s))", path.string(),
          doc->pid, doc->entries.size());
  if (const std::size_t failed = replay_undo(doc->entries); failed > 0) {
    QN_WARN(kJournalTarget, "{} recovery step(s) failed (state probably already gone)", failed);
  }
  // A file that stays behind is an error here, since Journal::create would refuse to start because
  // of it.
  if (::unlink(path.c_str()) != 0) {
    return Error::last_os_error().context("remove {}", path.string());
  }
  return std::optional(doc->entries.size());
}

std::size_t replay_undo(std::span<const Undo> entries) {
  std::size_t failed = 0;
  // If one setting was changed twice, going backwards writes its oldest value last, which is the
  // original one. With entries A, B, C the order is C, B, A; should B fail, A is still undone and
  // the result is 1.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (auto done = std::visit(UndoStep{}, *it); !done) {
      QN_DEBUG(kJournalTarget, "undo {}: {:#}", debug_form(*it), done.error());
      ++failed;
    }
  }
  return failed;
}

}  // namespace qn::net
