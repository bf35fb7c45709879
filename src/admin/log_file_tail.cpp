#include "admin/log_file_tail.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "common/files/file_from_end.hpp"
#include "common/json/json_writer.hpp"

namespace kl {

namespace {

// Where the kept text begins, walking back from `end` one block at a time: right after the n-th
// line feed from the end, or 0 when there are fewer. The walk stops once it is more than `cap`
// bytes from the end, since the answer is cut there anyway.
struct TailStart {
    std::size_t offset = 0;
    bool found = false;  // the n-th line feed was found
};

[[nodiscard]] Result<TailStart> findTailStart(const ReadOnlyFile& file, std::size_t end, int n, LogTailLimits limits) {
    std::string block(limits.blockBytes, '\0');
    std::size_t pos = end;
    int seen = 0;
    while (pos > 0 && end - pos <= limits.capBytes) {
        const std::size_t length = std::min(limits.blockBytes, pos);
        pos -= length;
        auto read = file.readAt(block.data(), length, pos);
        if (!read) return fail(read.error());
        for (std::size_t i = *read; i-- > 0;) {
            if (block[i] == '\n' && ++seen == n) return TailStart{pos + i + 1, true};
        }
    }
    return TailStart{pos, false};
}

// The first line start at or after `from` (at least 1), so that cut text begins with a whole
// line; `from` itself when no line feed but a final one follows.
[[nodiscard]] Result<std::size_t> lineStartFrom(const ReadOnlyFile& file, std::size_t from, std::size_t end,
                                                LogTailLimits limits) {
    std::string block(limits.blockBytes, '\0');
    // A line feed right before `from` makes `from` itself a line start.
    for (std::size_t pos = from - 1; pos < end;) {
        auto read = file.readAt(block.data(), std::min(limits.blockBytes, end - pos), pos);
        if (!read) return fail(read.error());
        if (*read == 0) break;
        const std::size_t feed = std::string_view(block.data(), *read).find('\n');
        if (feed != std::string_view::npos) return pos + feed + 1 < end ? pos + feed + 1 : from;
        pos += *read;
    }
    return from;
}

// Where the last lines of `text` begin whose JSON string form takes at most `budget` bytes: a
// line start, 0 when the whole text fits, text.size() when not even the last line does. Control
// bytes and the like take up to six bytes each as JSON, so the cap on the answer is applied to
// the text as encoded, not as read.
std::size_t firstLineThatFits(std::string_view text, std::size_t budget) {
    std::size_t pos = text.size();
    while (pos > 0) {
        const std::size_t feed = pos >= 2 ? text.rfind('\n', pos - 2) : std::string_view::npos;
        const std::size_t lineStart = feed == std::string_view::npos ? 0 : feed + 1;
        const std::size_t length = jsonStringContentLength(text.substr(lineStart, pos - lineStart));
        if (length > budget) return pos;
        budget -= length;
        pos = lineStart;
    }
    return 0;
}

}  // namespace

Result<LogTail> readLogTail(const std::string& path, int n, LogTailLimits limits) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return fail(file.error());
    const std::size_t end = file->size();

    auto start = findTailStart(*file, end, n, limits);
    if (!start) return fail(start.error());
    const bool cut = end - start->offset > limits.capBytes;
    std::size_t from = start->offset;
    if (cut) {
        auto lineStart = lineStartFrom(*file, end - limits.capBytes, end, limits);
        if (!lineStart) return fail(lineStart.error());
        from = *lineStart;
    }

    std::string text(end - from, '\0');
    auto read = file->readAt(text.data(), text.size(), from);
    if (!read) return fail(read.error());
    text.resize(*read);

    LogTail tail;
    tail.truncated = start->found;
    const std::size_t encoded = jsonStringContentLength(text);
    if (!cut && encoded <= limits.capBytes) {
        tail.content = std::move(text);
        return tail;
    }
    tail.truncated = true;
    tail.content = fmt::format("… [earlier lines left out: answers are capped at {} bytes]\n", limits.capBytes);
    tail.content.append(text, encoded <= limits.capBytes ? 0 : firstLineThatFits(text, limits.capBytes));
    return tail;
}

}  // namespace kl
