/*
 * Writes history lines and works out what the recorded ones mean. Appending and taking back need
 * the versions lock, whose root also gives the file path, and the AppendedLine that one returns is
 * what the other needs. rollbackTarget looks only at entries already read, while
 * recordExternalChange reads the file and appends a line when its end and the active version
 * disagree.
 */
#include "versions/history.hpp"

#include <set>

#include "common/json/json_writer.hpp"
#include "common/log.hpp"
#include "common/timestamp.hpp"

namespace kl {

namespace {

std::filesystem::path historyPath(const std::filesystem::path& root) { return root / historyFileName; }

}  // namespace

std::string_view reasonText(ChangeReason reason) {
    switch (reason) {
        case ChangeReason::create: return "create";
        case ChangeReason::activate: return "activate";
        case ChangeReason::fork: return "fork";
        case ChangeReason::rollback: return "rollback";
        case ChangeReason::reconcile: return "reconcile";
        case ChangeReason::external: return "external";
    }
    return "unknown";
}

void writeJson(JsonWriter& writer, const HistoryEntry& entry) {
    writer.beginObject();
    writer.member("ts", entry.ts);
    writer.key("from");
    if (entry.from) {
        writer.string(*entry.from);
    } else {
        writer.null();
    }
    writer.member("to", entry.to);
    writer.member("reason", entry.reason);
    if (entry.undoes) {
        writer.member("undoes", *entry.undoes);
    }
    writer.endObject();
}

Result<AppendedLine> appendHistory(const VersionsLock& held, const HistoryEntry& entry, AppendOptions options) {
    std::string line;
    JsonWriter writer(line);
    writeJson(writer, entry);
    // Checked before the append, so an entry the writer rejected never reaches the file.
    if (!writer.ok()) return fail(writer.status().error());
    line.push_back('\n');
    return appendLine(historyPath(held.root()), line, options);
}

Status takeBackHistory(const VersionsLock& held, const AppendedLine& line) {
    return takeBackLine(historyPath(held.root()), line);
}

std::optional<HistoryEntry> rollbackTarget(const std::vector<HistoryEntry>& entries) {
    std::set<std::uint64_t> undone;
    for (const HistoryEntry& entry : entries) {
        if (entry.reason == reasonText(ChangeReason::rollback) && entry.undoes) undone.insert(*entry.undoes);
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // A rollback line without `undoes` is passed over too, though it marks nothing as undone.
        if (it->reason == reasonText(ChangeReason::rollback) || undone.contains(it->line)) continue;
        return *it;
    }
    return std::nullopt;
}

void recordExternalChange(const VersionsLock& held, std::string_view active) {
    const std::filesystem::path& root = held.root();
    auto entries = readHistory(root);
    // Without a readable history the last version is unknown, so no line is appended.
    if (!entries) {
        serviceLog("lua: {}: history: {}", root.filename().string(), entries.error());
        return;
    }
    // Stays unset for an empty history, which makes the new line's `from` null.
    std::optional<std::string> last;
    if (!entries->empty()) last = entries->back().to;
    if (last && *last == active) return;
    const HistoryEntry entry{.ts = formatRfc3339(nowUtcSeconds()), .from = last, .to = std::string(active),
                             .reason = std::string(reasonText(ChangeReason::external))};
    if (auto appended = appendHistory(held, entry, {.sync = false}); !appended) {
        serviceLog("lua: {}: history: {}", root.filename().string(), appended.error());
    }
}

}  // namespace kl
