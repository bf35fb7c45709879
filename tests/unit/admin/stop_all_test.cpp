// Stopping every running logic at once, as the shutdown does.

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "admin/admin_server.hpp"
#include "common/cancel.hpp"
#include "common/files/files.hpp"
#include "hub/hub_link.hpp"
#include "hub/registry.hpp"
#include "logic/lifecycle.hpp"
#include "service/desired_state.hpp"
#include "support/temp_dir.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Lays out a folder that startLogic accepts: versions.yml names the active version, whose own
// folder holds the manifest and the script. A failed ASSERT here returns from this helper only,
// and the calling test goes on.
void writeLogicFolder(const fs::path& folder, const std::string& script) {
    fs::create_directories(folder / "1.0.0");
    ASSERT_TRUE(writeFileAtomic(folder / "config.yml", ""));
    ASSERT_TRUE(writeFileAtomic(folder / "versions.yml",
                                "active: 1.0.0\nversions:\n    - version: 1.0.0\n      protocol: \"1.1\"\n"));
    ASSERT_TRUE(writeFileAtomic(folder / "1.0.0" / "manifest.json", R"({"protocol":"1.1"})"));
    ASSERT_TRUE(writeFileAtomic(folder / "1.0.0" / "main.lua", script));
}

TEST(StopAll, StopsEveryRunningLogicAtOnceAndLeavesTheDesiredState) {
    TempDir dir;
    // The services below carry raw pointers to the registry, the hub and the state. These are
    // declared first so that they are destroyed after the logics and the admin server that use
    // them.
    auto reg = std::make_shared<Registry>();
    auto hub = std::make_shared<HubLink>(reg);
    auto state = std::move(*loadDesiredState((dir.path() / "state.json").string()));
    // Each on_stop runs to the 1 s limit: eight of them one after the other take eight seconds.
    const LogicServices services{hub.get(), reg.get(), state.get(), 1000, kDefaultMemoryLimit};
    // The service token stays as it is, so only stopAll's own stops reach the runs.
    CancelSource service;
    const fs::path logicsFolder = dir.path() / "logics";
    LogicMap logics;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "logic" + std::to_string(i);
        // The loop never returns, so only the time limit can end this hook.
        writeLogicFolder(logicsFolder / name, "function on_stop() while true do end end\n");
        auto rt = std::make_shared<LogicRuntime>(name, (logicsFolder / name).string(), LogicConfig{}, services);
        ASSERT_TRUE(startLogic(service.token(), *rt));
        logics.emplace(name, rt);
    }
    auto admin = std::make_unique<AdminServer>(service.token(), logicsFolder.string(), services, logics);

    const auto began = std::chrono::steady_clock::now();
    admin->stopAll();
    // One after the other would take about 8 s and all at once about 1 s. The bound of 4 s leaves
    // room for a slow machine and still tells the two apart.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);

    for (const auto& [name, rt] : logics) {
        EXPECT_EQ(rt->status(), LogicStatus::stopped) << name;
        // The timeout line shows that on_stop really ran to its limit, so the short total does not
        // come from skipping the hook. An unreadable log counts as empty and fails the check.
        const auto log = readFile(logicsFolder / name / "logs.txt");
        EXPECT_NE(log.value_or("").find("on_stop: lua: hook timed out"), std::string::npos) << name;
        EXPECT_EQ(state->get(name), "running") << name;
    }
}

}  // namespace
}  // namespace kl
