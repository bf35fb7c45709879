#include "versions/history.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <set>

#include "common/files.hpp"
#include "common/json_writer.hpp"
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
