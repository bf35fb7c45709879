#pragma once

#include <cstdint>

#include "common/error.hpp"

namespace kl::harness {

// A loopback port that was free a moment ago (bound to port 0, then released).
Result<std::uint16_t> freeLoopbackPort();

}  // namespace kl::harness
