#pragma once
// What the kernel reports about a process in /proc/<pid>: its resident memory, its thread count
// and its open descriptors.

#include <sys/types.h>

#include <cstddef>

#include "common/error.hpp"

namespace kl::harness {

// VmRSS in KiB.
Result<double> residentKiB(pid_t pid);
// Threads.
Result<long> threadCount(pid_t pid);
// Entries of /proc/<pid>/fd.
Result<std::size_t> openDescriptors(pid_t pid);

}  // namespace kl::harness
