#include "versions/history.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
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
    writer.key("ts");
    writer.string(entry.ts);
    writer.key("from");
    if (entry.from) {
        writer.string(*entry.from);
    } else {
        writer.null();
    }
    writer.key("to");
    writer.string(entry.to);
    writer.key("reason");
    writer.string(entry.reason);
    if (entry.undoes) {
        writer.key("undoes");
        writer.unsignedInteger(*entry.undoes);
    }
    writer.endObject();
}

Status appendHistory(const std::filesystem::path& root, const HistoryEntry& entry) {
    std::string line;
    JsonWriter writer(line);
    writeJson(writer, entry);
    if (!writer.ok()) return fail(writer.status().error());
    line.push_back('\n');
    const std::filesystem::path path = historyPath(root);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(Error::fromErrno("open", path.string(), errno));
    const ssize_t written = ::write(fd, line.data(), line.size());
    const int writeErrno = errno;
    ::close(fd);
    if (written < 0) return fail(Error::fromErrno("write", path.string(), writeErrno));
    if (static_cast<std::size_t>(written) != line.size()) return failf("write {}: short write", path.string());
    return {};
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

void recordActiveChange(const std::filesystem::path& root, const std::optional<std::string>& from,
                        std::string_view to, ChangeReason reason) {
    if (from && *from == to) return;
    HistoryEntry entry{.ts = formatRfc3339(nowUtcSeconds()), .from = from, .to = std::string(to),
                       .reason = std::string(reasonText(reason))};
    if (Status appended = appendHistory(root, entry); !appended) {
        serviceLog("lua: {}: history: {}", root.filename().string(), appended.error());
    }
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

void recordExternalChange(const std::filesystem::path& root, std::string_view active) {
    auto entries = readHistory(root);
    if (!entries) {
        serviceLog("lua: {}: history: {}", root.filename().string(), entries.error());
        return;
    }
    std::optional<std::string> last;
    if (!entries->empty()) last = entries->back().to;
    recordActiveChange(root, last, active, ChangeReason::external);
}

}  // namespace kl
