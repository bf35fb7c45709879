#pragma once
// A process's resident memory as the kernel reports it in /proc/<pid>/status.

#include <sys/types.h>

#include "common/error.hpp"

namespace kl::bench {

// VmRSS in KiB.
Result<double> residentKiB(pid_t pid);

}  // namespace kl::bench
