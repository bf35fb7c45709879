#pragma once
// CPU time in seconds: this process's own (getrusage) and another process's, whole, all its
// threads included (/proc/<pid>/stat, in clock ticks).

#include <sys/types.h>

#include <optional>

namespace kl::load {

double ownCpuSeconds();
// nullopt when the process does not exist or its stat cannot be read.
std::optional<double> processCpuSeconds(pid_t pid);

}  // namespace kl::load
