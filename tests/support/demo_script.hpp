#pragma once
// `make run`'s script (scripts/run-demo) with the real binaries: the development hub and the
// service with the example logics, in a demo folder of the test's own.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "support/harness.hpp"

namespace kl::test {

// Starts the script on `folder` (made afresh by it) with the admin API on `adminPort`. Its
// output is captured, and also written to demo.stdout and demo.stderr beside the folder.
// nullptr (with a test failure recorded) when it cannot be started.
std::unique_ptr<ChildProcess> startDemo(const std::filesystem::path& folder, std::uint16_t adminPort);

}  // namespace kl::test
