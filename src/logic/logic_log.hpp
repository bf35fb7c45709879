#pragma once
// A logic's own log, "logs.txt" in its folder. Every line is opened, appended with a single
// write and closed, so lines from different threads never mix and no file stays open.

#include <ctime>
#include <string>
#include <string_view>

namespace kl {

// "2024-03-05T13:07:09Z": RFC 3339 in UTC with whole seconds.
std::string utcTimestamp(std::time_t when);

// Appends "<UTC time> <line>\n" to <folder>/logs.txt (created 0644). When the file cannot be
// opened, says so once in the service log as "lua: <logic>: logs.txt: <error>" and drops the line.
void appendLogicLog(const std::string& folder, const std::string& logicName, std::string_view line);

}  // namespace kl
