#pragma once
// Semantic-version texts (semver 2.0.0). A valid version contains no separator,
// no white space and is never "." or "..", so it is always a safe folder name.

#include <cstddef>
#include <string_view>

#include "common/error.hpp"

namespace kl {

inline constexpr std::size_t maxVersionLength = 64;

// True when `v` is a semver 2.0.0 text of at most 64 bytes.
bool isValidVersion(std::string_view v);

// Nothing, or the error "<v quoted> is not a valid semver version".
Status validVersion(std::string_view v);

}  // namespace kl
