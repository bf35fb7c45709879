#pragma once
// Event lines on standard output. Each line goes out with one write call, unbuffered, so a
// test or a user reading the pipe sees it at once and lines never interleave.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kl::tools {

void printLine(std::string_view line);

using Headers = std::vector<std::pair<std::string, std::string>>;

// {"Name":"value",...} in request order; repeated names are joined with ", ".
std::string headersJson(const Headers& headers);

// `text` on one line: line breaks (only possible as white space between JSON tokens) become spaces.
std::string oneLine(std::string_view text);

}  // namespace kl::tools
