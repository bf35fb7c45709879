#pragma once
// The process's limit of open files. Every admin connection and every logic's store holds a
// descriptor, and the default soft limit (often 1024) is far below what the machine allows.

#include "common/error.hpp"

namespace kl {

// Raises the soft limit of open files to the hard limit, as servers do at start.
[[nodiscard]] Status raiseOpenFileLimit();

}  // namespace kl
