#pragma once
// A logic's own log, "logs.txt" in its folder. Every line is opened, appended whole or not at all
// (line_append.hpp) and closed, under a lock of the folder, so lines from different threads
// never mix, a full disk never leaves a cut line for the next to be glued to, and no file stays
// open.
//
// The log is bounded: a line longer than maxLogLineBytes is cut with a marker, and before a line
// would take logs.txt past its size limit the file is moved to logs.txt.1 (replacing the one
// before) and begun anew, so the two files together stay under twice the limit.

#include <chrono>
#include <cstddef>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "service/config.hpp"

namespace kl {

inline constexpr std::size_t maxLogLineBytes = std::size_t{64} << 10;
inline constexpr std::size_t defaultLogMaxBytes = std::size_t{defaultLogMaxMb} << 20;

// "2024-03-05T13:07:09Z": RFC 3339 in UTC with whole seconds.
std::string utcTimestamp(std::time_t when);

// One record of the log: "<UTC time> <line>\n". A line longer than maxLogLineBytes is cut to at
// most that, at a character boundary, and followed by " … [line cut: N bytes]", N being the
// number of bytes left out.
std::string logRecord(std::time_t when, std::string_view line);

// Appends "<UTC time> <line>\n" to <folder>/logs.txt (created 0644), first moving the file to
// logs.txt.1 when the record would take it past `maxBytes`. A line that cannot be written is
// dropped whole, and the error names the file.
[[nodiscard]] Status appendLogicLog(const std::string& folder, const std::string& logicName, std::string_view line,
                                    std::size_t maxBytes = defaultLogMaxBytes);

inline constexpr std::chrono::seconds lostLogLinesReportGap{10};

// The lines a logic's log lost, said in the service log at most once per lostLogLinesReportGap:
// "lua: <logic>: logs.txt: <error> — <n> line(s) lost". The first loss after a quiet spell is
// reported at once; the losses after it are counted and reported with the next line written or
// lost once the gap has passed.
class LostLogLines {
public:
    // Takes the outcome of one appendLogicLog.
    void account(std::string_view logicName, const Status& appended, std::chrono::steady_clock::time_point now);

private:
    std::mutex mu_;
    std::size_t unreported_ = 0;
    std::string lastError_;
    std::optional<std::chrono::steady_clock::time_point> lastReport_;
};

}  // namespace kl
