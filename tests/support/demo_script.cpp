/*
 * Runs the demo script under bash, passes its settings through the environment, and hands back the
 * running process or a null pointer.
 */
#include "support/demo_script.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kl::test {

std::unique_ptr<ChildProcess> startDemo(const std::filesystem::path& folder, std::uint16_t adminPort) {
    SpawnOptions options;
    options.program = "/bin/bash";
    // The script's argument is the directory that holds the service binary, not the binary itself.
    options.args = {std::string(KL_SOURCE_DIR) + "/scripts/run-demo",
                    std::filesystem::path(KL_SERVICE_BINARY).parent_path().string()};
    options.env = {"KL_DEMO_DIR=" + folder.string(), "KL_DEMO_ADMIN_PORT=" + std::to_string(adminPort)};
    options.stdoutFile = folder.parent_path() / "demo.stdout";
    options.stderrFile = folder.parent_path() / "demo.stderr";
    // The script's own trap ends the hub and the service it started.
    options.destroyGrace = std::chrono::seconds(30);
    auto child = ChildProcess::spawn(options);
    EXPECT_TRUE(child) << (child ? "" : child.error().message());
    // EXPECT_TRUE records the failure but does not return, so the null case is handled here.
    return child ? std::move(*child) : nullptr;
}

}  // namespace kl::test
