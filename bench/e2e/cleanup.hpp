#pragma once
// What the bench leaves running or on disk (child processes, temporary folders) is recorded
// here, so that an interrupted run (Ctrl-C, SIGTERM, a closed terminal) still ends every child
// it started, by pid, and removes every folder it made before it exits.

#include <sys/types.h>

#include <chrono>
#include <filesystem>

namespace kl::bench {

// A child that still runs when the bench lets go of it gets this long to end after SIGTERM.
inline constexpr std::chrono::milliseconds childEndGrace = std::chrono::seconds(5);

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and starts a thread that waits for
// them; from then on every child process is tracked from its start until it is reaped. Call
// first in main, before any other thread or child exists, so every thread inherits the mask.
void installInterruptCleanup();

void trackChild(pid_t pid);
void untrackChild(pid_t pid);
void trackFolder(const std::filesystem::path& folder);
void untrackFolder(const std::filesystem::path& folder);

}  // namespace kl::bench
