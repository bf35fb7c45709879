#pragma once
// The shared child-process harness, under the names the end-to-end tests use.

#include "support/child_process.hpp"
#include "support/eventually.hpp"

namespace kl::test {

using harness::ChildProcess;
using harness::eventually;
using harness::lineContains;
using harness::SpawnOptions;

}  // namespace kl::test
