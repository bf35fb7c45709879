/*
 * Reads process figures from /proc: two are numbers in the status text, the third is a count of
 * directory entries. A process that has gone gives an error, not a zero.
 */
#include "support/proc_status.hpp"

#include <charconv>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/files/files.hpp"

namespace kl::harness {

namespace {

// The number after "<field>:" in /proc/<pid>/status.
Result<long> statusNumber(pid_t pid, std::string_view field) {
    const std::string path = fmt::format("/proc/{}/status", pid);
    auto status = readFile(path);
    if (!status) return wrapped(field, status.error());
    // The newline ties the match to the start of a line, so a longer name that ends in the field
    // is not taken for it.
    const std::string key = fmt::format("\n{}:", field);
    const std::size_t at = status->find(key);
    if (at == std::string::npos) return failf("{}: not in {}", field, path);
    const char* p = status->data() + at + key.size();
    const char* end = status->data() + status->size();
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    // from_chars skips no blanks, hence the loop above. For "VmRSS:", a tab and "5120 kB", it
    // starts at the 5 and stops at the space, giving 5120.
    long value = 0;
    if (std::from_chars(p, end, value).ec != std::errc()) return failf("{}: unreadable in {}", field, path);
    return value;
}

}  // namespace

Result<double> residentKiB(pid_t pid) {
    auto kib = statusNumber(pid, "VmRSS");
    if (!kib) return wrapped("resident memory", kib.error());
    return static_cast<double>(*kib);
}

Result<long> threadCount(pid_t pid) { return statusNumber(pid, "Threads"); }

Result<std::size_t> openDescriptors(pid_t pid) {
    std::error_code ec;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it(fmt::format("/proc/{}/fd", pid), ec), end; !ec && it != end;
         it.increment(ec)) {
        ++count;
    }
    // A failed step also ends the loop, and a partial count must not pass for the full one.
    if (ec) return failf("descriptors of {}: {}", pid, ec.message());
    return count;
}

}  // namespace kl::harness
