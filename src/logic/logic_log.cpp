#include "logic/logic_log.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sys/stat.h>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/files/line_append.hpp"
#include "common/log.hpp"
#include "service/file_names.hpp"

namespace kl {

namespace {

// Rotation is a check of the size followed by a rename, so writers of one folder take turns.
// Folders share a fixed set of locks by hash: a folder always meets the same lock, and the set
// does not grow with the logics ever seen.
std::mutex& folderLock(const std::string& folder) {
    static std::array<std::mutex, 64> locks;
    return locks[std::hash<std::string>{}(folder) % locks.size()];
}

// Where to cut `line` to keep at most `max` bytes without splitting a UTF-8 sequence.
std::size_t cutPoint(std::string_view line, std::size_t max) {
    std::size_t at = max;
    for (int back = 0; back < 3 && at > 0 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80; ++back) --at;
    return (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80 ? max : at;
}

// Moves logs.txt to logs.txt.1 when `recordBytes` more would take it past `maxBytes`. A file
// that is still empty is never moved, however long the record.
void rotateIfFull(const std::string& path, const std::string& logicName, std::size_t recordBytes,
                  std::size_t maxBytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size == 0 ||
        static_cast<std::size_t>(st.st_size) + recordBytes <= maxBytes) {
        return;
    }
    const std::string earlier = path + std::string(rotatedLogSuffix);
    if (::rename(path.c_str(), earlier.c_str()) != 0) {
        serviceLog("lua: {}: {}: {}", logicName, logFileName, Error::fromErrno("rename", path, errno));
    }
}

}  // namespace

std::string utcTimestamp(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string logRecord(std::time_t when, std::string_view line) {
    std::string record = utcTimestamp(when);
    std::string marker;
    if (line.size() > maxLogLineBytes) {
        const std::size_t kept = cutPoint(line, maxLogLineBytes);
        marker = fmt::format(" … [line cut: {} bytes]", line.size() - kept);
        line = line.substr(0, kept);
    }
    record.reserve(record.size() + line.size() + marker.size() + 2);
    record.append(" ").append(line).append(marker).push_back('\n');
    return record;
}

Status appendLogicLog(const std::string& folder, const std::string& logicName, std::string_view line,
                      std::size_t maxBytes) {
    const std::string path = folder + "/" + std::string(logFileName);
    const std::string record = logRecord(std::time(nullptr), line);
    std::lock_guard lock(folderLock(folder));
    rotateIfFull(path, logicName, record.size(), maxBytes);
    auto appended = appendLine(path, record);
    if (!appended) return fail(appended.error());
    return {};
}

void LostLogLines::account(std::string_view logicName, const Status& appended,
                           std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mu_);
    if (!appended) {
        ++unreported_;
        lastError_ = appended.error().message();
    }
    if (unreported_ == 0 || (lastReport_ && now - *lastReport_ < lostLogLinesReportGap)) return;
    serviceLog("lua: {}: {}: {} — {} line(s) lost", logicName, logFileName, lastError_, unreported_);
    unreported_ = 0;
    lastReport_ = now;
}

}  // namespace kl
