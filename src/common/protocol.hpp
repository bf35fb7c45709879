#pragma once
// The hub protocol this service speaks. One constant, used by the connection headers, the
// default envelope version of the script API, the manifest compatibility rule and local versions.

#include <string_view>

namespace kl {

inline constexpr std::string_view currentProtocol = "1.1";

}  // namespace kl
