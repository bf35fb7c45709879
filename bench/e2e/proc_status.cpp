/*
 * Pulls one number out of a process's status text, turning a missing file, field or number into an
 * error instead of a zero.
 */
#include "proc_status.hpp"

#include <charconv>
#include <string>

#include <fmt/format.h>

#include "common/files.hpp"

namespace kl::bench {

Result<double> residentKiB(pid_t pid) {
    const std::string path = fmt::format("/proc/{}/status", pid);
    auto status = readFile(path);
    if (!status) return wrapped("resident memory", status.error());
    const std::size_t at = status->find("VmRSS:");
    if (at == std::string::npos) return failf("resident memory: no VmRSS in {}", path);
    // The 6 is the length of "VmRSS:"; from_chars accepts no leading blanks, so the padding has to
    // be stepped over first.
    const char* p = status->data() + at + 6;
    const char* end = status->data() + status->size();
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    long kib = 0;
    if (std::from_chars(p, end, kib).ec != std::errc()) return failf("resident memory: unreadable VmRSS in {}", path);
    return static_cast<double>(kib);
}

}  // namespace kl::bench
