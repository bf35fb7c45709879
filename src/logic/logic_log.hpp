#pragma once
// A logic's own log, "logs.txt" in its folder. Every line is opened, appended with a single
// write and closed, so lines from different threads never mix and no file stays open.
//
// The log is bounded: a line longer than maxLogLineBytes is cut with a marker, and before a line
// would take logs.txt past its size limit the file is moved to logs.txt.1 (replacing the one
// before) and begun anew, so the two files together stay under twice the limit.

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "shell/config.hpp"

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
// logs.txt.1 when the record would take it past `maxBytes`. When the file cannot be opened, says
// so in the service log as "lua: <logic>: logs.txt: <error>" and drops the line.
void appendLogicLog(const std::string& folder, const std::string& logicName, std::string_view line,
                    std::size_t maxBytes = defaultLogMaxBytes);

}  // namespace kl
