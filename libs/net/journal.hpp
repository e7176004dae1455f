#pragma once

// The host-change journal: every change to the host is written down, as the
// instruction that undoes it, before it is made; the session undoes them newest
// first when it ends, and the next start does so when the process died instead.
// Its users hold the state lock of the state directory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "net/undo.hpp"

namespace qn::net {

// The journal file's document.
struct JournalDoc {
  std::uint32_t version = 1;  // not examined when read
  std::uint32_t pid = 0;      // of the process that created it
  std::vector<Undo> entries;  // oldest first
  static constexpr auto json_record = json::record<JournalDoc>(
      "Doc", json::required("version", &JournalDoc::version),
      json::required("pid", &JournalDoc::pid), json::required("entries", &JournalDoc::entries));
};

// The journal file's document from its bytes: valid UTF-8, one JSON value, then
// only white space.
Result<JournalDoc> parse_journal(ByteSpan bytes);

// Creates the directory with its parents and gives it mode 0700.
Result<void> ensure_state_dir(const std::filesystem::path& dir);

struct JournalOptions {
  // Called after every save that reached the disk, the first one included; a
  // crash test ends the process there.
  std::function<void()> after_save{};
};

class Journal {
 public:
  using Options = JournalOptions;

  // A new journal with no entries, saved; refused while an old one is on disk.
  static Result<Journal> create(const std::filesystem::path& state_dir, Options options = {});

  // Appends and saves. When the save fails the entry stays, so rollback still
  // undoes it.
  Result<void> record(Undo entry);
  // Removes the newest entry (the change it undoes failed) and saves.
  Result<void> forget_last();
  // Replaces netstate.json through netstate.json.tmp; the old file is untouched
  // until the rename.
  Result<void> save();
  // Undoes every entry, newest first, and removes the file: the failed steps.
  std::size_t rollback() &&;

  const std::filesystem::path& path() const { return path_; }
  const std::vector<Undo>& entries() const { return doc_.entries; }

 private:
  Journal(std::filesystem::path path, JournalDoc doc, Options options)
      : path_(std::move(path)), doc_(std::move(doc)), options_(std::move(options)) {}

  std::filesystem::path path_;
  JournalDoc doc_;
  Options options_;
};

// Undoes a journal left behind: none when there is none, else the number of
// entries it held (0 included, whatever the steps gave). Unreadable JSON is
// removed with a warning and counts as 0 entries.
Result<std::optional<std::size_t>> recover_journal(const std::filesystem::path& state_dir);

// Undoes the entries newest first, each whatever became of the others: the
// number of failed steps.
std::size_t replay_undo(std::span<const Undo> entries);

}  // namespace qn::net
