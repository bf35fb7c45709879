/*
 * Lifts the soft limit of open descriptors up to the hard one and leaves the hard one alone.
 */
#include "service/open_files.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "common/files/files.hpp"

namespace kl {

namespace {

// An unlimited hard limit cannot be the soft one for descriptors: the kernel's ceiling is.
rlim_t kernelDescriptorCeiling(rlim_t fallback) {
    auto text = readFile("/proc/sys/fs/nr_open");
    if (!text) return fallback;
    rlim_t value = 0;
    // Parsing stops at the first non-digit, so the line break that ends the file does no harm.
    if (std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc()) return fallback;
    return value;
}

}  // namespace

Status raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(Error::fromErrno("getrlimit", "RLIMIT_NOFILE", errno));
    rlim_t wanted = limit.rlim_max;
    // The fallback is the current soft limit, so when the ceiling can't be read the next test
    // returns success and changes nothing.
    if (wanted == RLIM_INFINITY) wanted = kernelDescriptorCeiling(limit.rlim_cur);
    if (limit.rlim_cur >= wanted) return {};
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(Error::fromErrno("setrlimit", "RLIMIT_NOFILE", errno));
    return {};
}

}  // namespace kl
