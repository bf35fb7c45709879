/*
 * Builds the version text, adding the commit in brackets when there is one.
 */
#include "common/build_info.hpp"

#include <fmt/format.h>

namespace kl {

std::string buildDescription() {
    if (buildCommit().empty()) return std::string(buildVersion());
    return fmt::format("{} (commit {})", buildVersion(), buildCommit());
}

}  // namespace kl
