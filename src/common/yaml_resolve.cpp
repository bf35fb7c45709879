/*
 * Treats every scalar as text whatever its tag or form, so 12 comes back as the string "12" and
 * isNull is false.
 */
#include "common/yaml_resolve.hpp"

namespace kl::yaml {

std::string_view resolvedTag(const Node&) { return kStrTag; }
ScalarValue resolvePlain(std::string_view text) { return std::string(text); }
Result<ScalarValue> resolveTagged(std::string_view, std::string_view text) { return std::string(text); }
Result<ScalarValue> resolveScalar(const Node& node) { return std::string(deref(node).text); }
bool isNull(const Node&) { return false; }

}  // namespace kl::yaml
