#include "versions/history.hpp"

#include <set>

#include "common/files.hpp"
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "common/log.hpp"
#include "common/timestamp.hpp"

namespace kl {

namespace {

std::filesystem::path historyPath(const std::filesystem::path& root) { return root / historyFileName; }

std::optional<HistoryEntry> parseEntry(JsonParser& parser, std::string_view line) {
    auto object = parser.parse(line);
    if (!object || !object->isObject()) return std::nullopt;
    HistoryEntry entry;
    auto text = [&](std::string_view key) -> std::optional<std::string> {
        auto member = findMember(*object, key);
        if (!member) return std::nullopt;
        auto value = readString(*member, key);
        if (!value) return std::nullopt;
        return std::string(*value);
    };
    auto ts = text("ts");
    auto to = text("to");
    auto reason = text("reason");
    if (!ts || !to || !reason) return std::nullopt;
    entry.ts = std::move(*ts);
    entry.to = std::move(*to);
    entry.reason = std::move(*reason);
    entry.from = text("from");
    if (auto undoes = findMember(*object, "undoes")) {
        if (auto n = readUint64(*undoes, "undoes")) entry.undoes = *n;
    }
    return entry;
}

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
    if (!writer.ok()) return fail(writer.status().error());
    line.push_back('\n');
    return appendLine(historyPath(held.root()), line, options);
}

Status takeBackHistory(const VersionsLock& held, const AppendedLine& line) {
    return takeBackLine(historyPath(held.root()), line);
}

Result<std::vector<HistoryEntry>> readHistory(const std::filesystem::path& root) {
    std::vector<HistoryEntry> entries;
    auto text = readFile(historyPath(root));
    if (!text) {
        if (text.error().isNotFound()) return entries;
        return fail(text.error());
    }
    JsonParser parser;
    std::string_view rest = *text;
    std::uint64_t number = 0;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        ++number;
        if (auto entry = parseEntry(parser, line)) {
            entry->line = number;
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

std::optional<HistoryEntry> rollbackTarget(const std::vector<HistoryEntry>& entries) {
    std::set<std::uint64_t> undone;
    for (const HistoryEntry& entry : entries) {
        if (entry.reason == reasonText(ChangeReason::rollback) && entry.undoes) undone.insert(*entry.undoes);
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->reason == reasonText(ChangeReason::rollback) || undone.contains(it->line)) continue;
        return *it;
    }
    return std::nullopt;
}

void recordExternalChange(const VersionsLock& held, std::string_view active) {
    const std::filesystem::path& root = held.root();
    auto entries = readHistory(root);
    if (!entries) {
        serviceLog("lua: {}: history: {}", root.filename().string(), entries.error());
        return;
    }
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
