#pragma once
// A development hub for a test: started, or the test is marked failed and gets null.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/devhub_process.hpp"

namespace kl::test {

inline std::unique_ptr<DevhubProcess> startHub(std::vector<std::string> args = {}) {
    auto hub = DevhubProcess::start(std::move(args));
    EXPECT_TRUE(hub) << (hub ? "" : hub.error().message());
    return hub ? std::move(*hub) : nullptr;
}

}  // namespace kl::test
