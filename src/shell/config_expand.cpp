/*
 * Passes text through unchanged and leaves nodes alone; decodeConfig answers with the end-of-input
 * error, which readConfigFile takes as success.
 */
#include "shell/config_expand.hpp"

namespace kl {

// A lone dollar sign does not count: "$5" gives false, "$$5" true.
bool hasReference(std::string_view text) {
    return text.find("${") != std::string_view::npos || text.find("$$") != std::string_view::npos;
}
Result<std::string> resolve(std::string_view body) { return std::string(body); }
Result<std::string> expand(std::string_view text) { return std::string(text); }
Status expandNode(yaml::Node&) { return {}; }
Status decodeConfig(std::string_view, const yaml::Fields&, yaml::ExtraKeys*) { return fail(yaml::endOfInput()); }

}  // namespace kl
