#pragma once
// A logic's history of active versions: history.jsonl in the logic folder, one JSON object per
// line, appended whenever the active version changes:
//   {"ts": "2025-01-02T03:04:05Z", "from": "1.0.0" or null, "to": "1.1.0", "reason": "activate"}
// A rollback line also carries "undoes": the line number (from 1) of the change it took back,
// so that successive rollbacks walk further back instead of undoing each other.
//
// Lines are appended whole or not at all and synced (line_append.hpp), under the logic's
// versions lock, so lines of one logic never mix and a cut line never swallows the next.
//
// A change of the active version and its line stand or fall together: the line is written first,
// then versions.yml; when the file cannot be written, the line is taken back. Taking a line back
// is a truncation, which needs no free space, so a full disk cannot leave a change without its
// line or a line without its change. Only a crash between the two steps can leave a line whose
// change never happened; the next boot or refresh then finds the history ending at another
// version than the active one and records an "external" change back to it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/files/line_append.hpp"
#include "service/file_names.hpp"
#include "versions/versions_lock.hpp"

namespace kl {

class JsonWriter;

// How many entries a read of the history returns at most.
inline constexpr std::size_t maxHistoryEntries = 10000;
// The longest line read as an entry, and the longest text in one: the service writes versions of
// at most 64 bytes, so a longer text is not its own, and skipping it keeps every answer small.
inline constexpr std::size_t maxHistoryLineBytes = std::size_t{64} << 10;
inline constexpr std::size_t maxHistoryTextBytes = 128;

// Why the active version changed.
enum class ChangeReason { create, activate, fork, rollback, reconcile, external };

std::string_view reasonText(ChangeReason reason);

struct HistoryEntry {
    std::string ts;                   // RFC 3339, UTC, whole seconds
    std::optional<std::string> from;  // null for a logic's first version
    std::string to;
    std::string reason;
    std::optional<std::uint64_t> undoes;  // rollback lines: the line they undid
    std::uint64_t line = 0;               // where the entry stands in the file, from 1; not written
};

// The line's JSON object, keys in the order above ("undoes" only when set).
void writeJson(JsonWriter& writer, const HistoryEntry& entry);

// Appends one line to `root`/history.jsonl (created 0644), synced unless `options` say not: a
// line that only records what a boot found (an external change) is written again by the next
// boot should a power cut take it, and a boot of many logics must not wait for a sync of each.
[[nodiscard]] Result<AppendedLine> appendHistory(const VersionsLock& held, const HistoryEntry& entry,
                                                 AppendOptions options = {.sync = true});

// Takes back the line that appendHistory wrote, when it is still the last one.
[[nodiscard]] Status takeBackHistory(const VersionsLock& held, const AppendedLine& line);

// The newest `newest` entries in file order, each with its line number; none when the file does
// not exist. A line that does not read as an entry (broken by hand, or longer than the bounds
// above) is skipped, but still counts for the line numbers. The file is read from its
// end, so what a read holds is bounded by what it returns, whatever the length of the history;
// the line numbers cost one more pass over the file, counting line feeds.
[[nodiscard]] Result<std::vector<HistoryEntry>> readHistory(const std::filesystem::path& root,
                                                            std::size_t newest = maxHistoryEntries);

// The change a rollback takes back: the newest entry that is not a rollback and that no
// rollback line undid. Nothing when there is none.
std::optional<HistoryEntry> rollbackTarget(const std::vector<HistoryEntry>& entries);

// At boot and refresh: when the history is empty, or its last line does not end at `active`,
// the active version was set outside the service (a logic found on disk, files edited by hand);
// records that as an "external" change from the last line's version. A line that cannot be
// written goes to the service log: it records a change that was made elsewhere.
void recordExternalChange(const VersionsLock& held, std::string_view active);

}  // namespace kl
