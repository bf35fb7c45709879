#pragma once
// The shared child-process harness, under the names the end-to-end tests use.

#include "support/child_process.hpp"

namespace kl::test {

using harness::ChildProcess;
using harness::lineContains;
using harness::SpawnOptions;

}  // namespace kl::test
