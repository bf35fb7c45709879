#pragma once
// What every part of korvelund-ctl shares: its exit codes and the failure that carries one.

#include <expected>
#include <string>

namespace kl::ctl {

// The exit codes scripts can rely on.
enum ExitCode : int {
    exitOk = 0,
    exitRefused = 1,      // the service answered with an error, or a local step failed
    exitUsage = 2,        // the command line is wrong
    exitUnreachable = 3,  // no answer from the service
};

struct Failure {
    int exitCode;
    std::string message;
};

template <class T>
using CtlResult = std::expected<T, Failure>;
using Outcome = std::expected<void, Failure>;

inline std::unexpected<Failure> refused(std::string message) {
    return std::unexpected(Failure{exitRefused, std::move(message)});
}
inline std::unexpected<Failure> usageError(std::string message) {
    return std::unexpected(Failure{exitUsage, std::move(message)});
}

}  // namespace kl::ctl
