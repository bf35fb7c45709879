/*
 * Turns the four admin timeouts of the configuration from millisecond counts into the chrono
 * durations of an HttpLimits, each value passing through unchanged.
 */
#include "admin/http_limits.hpp"

#include "shell/config.hpp"

namespace kl {

HttpLimits adminHttpLimits(const Config& config) {
    return HttpLimits{
        .header = std::chrono::milliseconds(config.adminHeaderTimeoutMs),
        .body = std::chrono::milliseconds(config.adminBodyTimeoutMs),
        .write = std::chrono::milliseconds(config.adminWriteTimeoutMs),
        .idle = std::chrono::milliseconds(config.adminIdleTimeoutMs),
    };
}

}  // namespace kl
