// Reading history.jsonl from its end (history.hpp).

#include "versions/history.hpp"

#include <algorithm>

#include "common/files/file_from_end.hpp"
#include "common/json/json_reader.hpp"

namespace kl {

namespace {

std::optional<HistoryEntry> parseEntry(JsonParser& parser, std::string_view line) {
    auto object = parser.parse(line);
    if (!object || !object->isObject()) return std::nullopt;
    HistoryEntry entry;
    // Needed because `from` may be absent: only this flag tells an overlong `from` from a missing
    // one. It must be tested after all four texts are read.
    bool tooLong = false;
    auto text = [&](std::string_view key) -> std::optional<std::string> {
        auto member = findMember(*object, key);
        if (!member) return std::nullopt;
        auto value = readString(*member, key);
        if (!value) return std::nullopt;
        tooLong = tooLong || value->size() > maxHistoryTextBytes;
        return std::string(*value);
    };
    auto ts = text("ts");
    auto to = text("to");
    auto reason = text("reason");
    entry.from = text("from");
    if (!ts || !to || !reason || tooLong) return std::nullopt;
    entry.ts = std::move(*ts);
    entry.to = std::move(*to);
    entry.reason = std::move(*reason);
    // An unreadable number is dropped and the entry kept; as a rollback it then undoes nothing in
    // rollbackTarget.
    if (auto undoes = findMember(*object, "undoes")) {
        if (auto n = readUint64(*undoes, "undoes")) entry.undoes = *n;
    }
    return entry;
}

}  // namespace

Result<std::vector<HistoryEntry>> readHistory(const std::filesystem::path& root, std::size_t newest) {
    std::vector<HistoryEntry> entries;
    auto file = ReadOnlyFile::open(root / historyFileName);
    if (!file) {
        if (file.error().isNotFound()) return entries;
        return fail(file.error());
    }
    // Walking back, an entry's `line` first counts the lines from the end (1 for the last).
    JsonParser parser;
    std::size_t visited = 0;
    std::size_t firstOffset = file->size();
    Status walked = walkLinesBackward(*file, maxHistoryLineBytes, [&](const BackwardLine& line) {
        // Counted before any test, so skipped lines still take up a number.
        ++visited;
        firstOffset = line.offset;
        if (line.tooLong) return true;
        if (auto entry = parseEntry(parser, line.text)) {
            entry->line = visited;
            entries.push_back(std::move(*entry));
        }
        // False ends the walk; lines that gave no entry do not use up the limit.
        return entries.size() < newest;
    });
    if (!walked) return fail(walked.error());
    auto before = countLineFeeds(*file, firstOffset);
    if (!before) return fail(before.error());
    for (HistoryEntry& entry : entries) entry.line = *before + visited + 1 - entry.line;
    std::reverse(entries.begin(), entries.end());
    return entries;
}

}  // namespace kl
