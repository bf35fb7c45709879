/*
 * Builds the text of event lines and writes them to standard output. headersJson and oneLine only
 * return strings; printLine alone writes, past the buffers of stdio and iostreams.
 */
#include "stdout_line.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <strings.h>

#include "common/json/json_writer.hpp"

namespace kl::tools {

void printLine(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 1);
    out.append(line).push_back('\n');
    std::string_view rest = out;
    // A pipe may take only part of the line, so each pass drops the n bytes written and offers the
    // rest.
    while (!rest.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0) {
            // A signal came before any byte was written, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string headersJson(const Headers& headers) {
    Headers merged;
    for (const auto& [name, value] : headers) {
        // HTTP header names ignore case: "Accept: a" and "accept: b" become one member "Accept"
        // with the value "a, b".
        auto same = std::find_if(merged.begin(), merged.end(), [&name](const auto& entry) {
            return ::strcasecmp(entry.first.c_str(), name.c_str()) == 0;
        });
        if (same == merged.end()) {
            merged.emplace_back(name, value);
        } else {
            same->second.append(", ").append(value);
        }
    }
    std::string out;
    JsonWriter writer(out);
    writer.beginObject();
    for (const auto& [name, value] : merged) {
        writer.member(name, value);
    }
    writer.endObject();
    return out;
}

std::string oneLine(std::string_view text) {
    std::string out(text);
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return out;
}

}  // namespace kl::tools
