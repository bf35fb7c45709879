#include "admin/http_limits.hpp"

#include "shell/config.hpp"

namespace kl {

HttpLimits adminHttpLimits(const Config& config) {
    return HttpLimits{
        .header = std::chrono::milliseconds(config.AdminHeaderTimeoutMs),
        .body = std::chrono::milliseconds(config.AdminBodyTimeoutMs),
        .write = std::chrono::milliseconds(config.AdminWriteTimeoutMs),
        .idle = std::chrono::milliseconds(config.AdminIdleTimeoutMs),
    };
}

}  // namespace kl
