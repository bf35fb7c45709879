#pragma once
// Appends that are whole lines or nothing, for files that grow by one line at a time
// (history.jsonl, logs.txt). A line that cannot be written completely (a full disk cuts it
// short) is taken back by truncating the file to its length before, so the next line starts
// clean instead of being glued to a cut one. A file that does not end with a line break (a
// power cut in the middle of a line) gets one before the next line.
//
// The length before and the truncation are only meaningful while no one else appends to the
// file: callers make the appenders of one file take turns.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace kl {

// Where an appended line stands in its file: from `begin` up to `end`.
struct AppendedLine {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

struct AppendOptions {
    // Sync the file before returning, so that the line survives a power cut.
    bool sync = false;
};

// Appends `line`, which ends with a line break, to `path` (created 0644). On failure the file
// keeps its length before, and the error names the file: "write <path>: <reason>".
Result<AppendedLine> appendLine(const std::filesystem::path& path, std::string_view line, AppendOptions options = {});

// Takes back a line appended by appendLine, when it is still the last thing in the file: the
// file is truncated to the line's beginning and synced.
Status takeBackLine(const std::filesystem::path& path, const AppendedLine& line);

}  // namespace kl
