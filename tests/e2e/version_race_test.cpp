// Saves of new versions racing refreshes of the same logic, against the real service: every
// writer of a logic's versions holds its versions lock, and a new version's folder appears only
// once it is whole, so no refresh lists a folder that a save is still building.

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json/json_writer.hpp"
#include "support/admin_service.hpp"
#include "support/json_at.hpp"
#include "support/service_fixture.hpp"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

// Three savers post 50 versions each while a fourth thread keeps refreshing; afterwards the listed
// versions are compared with the folders on disk.
TEST(VersionRace, SavesRacingRefreshesAllSucceedAndTheFileListsExactlyTheFolders) {
    constexpr int savers = 3;
    constexpr int savesEach = 50;
    ServiceFolder folder;
    folder.addLogic("alpha", "auto_start: false\n", "-- one\n");
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const std::uint16_t port = folder.adminPort();

    // Starts at 150 and drops once per answered save, whatever its status, so the refresher ends
    // even when saves fail.
    std::atomic<int> savesLeft = savers * savesEach;
    std::vector<int> saveStatuses;
    std::vector<int> refreshStatuses;
    std::mutex statusesMu;
    {
        // Leaving this block joins the threads, so the checks after it read both status vectors
        // without the mutex.
        std::vector<std::jthread> threads;
        for (int s = 0; s < savers; ++s) {
            // `s` is copied because the loop changes it while the thread runs; what is taken by
            // reference outlives the block.
            threads.emplace_back([&, s] {
                for (int i = 0; i < savesEach; ++i) {
                    std::string body = R"({"content":)";
                    appendJsonString(body, "-- save " + std::to_string(s) + "." + std::to_string(i) + "\n");
                    const int status = adminCall(port, "POST", "/logics/alpha/versions", body + "}").status;
                    --savesLeft;
                    std::lock_guard lock(statusesMu);
                    saveStatuses.push_back(status);
                }
            });
        }
        threads.emplace_back([&] {
            while (savesLeft > 0) {
                const int status = adminCall(port, "POST", "/logics/alpha/refresh").status;
                std::lock_guard lock(statusesMu);
                refreshStatuses.push_back(status);
            }
        });
    }
    // A set keeps one of each status: a single 500 among the saves gives {201, 500}, and a failed
    // connection shows up as 0.
    EXPECT_EQ(std::set<int>(saveStatuses.begin(), saveStatuses.end()), std::set<int>{201});
    EXPECT_EQ(saveStatuses.size(), static_cast<std::size_t>(savers * savesEach));
    EXPECT_EQ(std::set<int>(refreshStatuses.begin(), refreshStatuses.end()), std::set<int>{200});
    EXPECT_FALSE(refreshStatuses.empty());

    const std::string versions = adminCall(port, "GET", "/logics/alpha/versions").body;
    EXPECT_EQ(jsonAt(versions, {"layout_error"}), "") << versions;
    std::set<std::string> listed;
    for (std::size_t i = 0;; ++i) {
        const std::string version = jsonAt(versions, {"versions", std::to_string(i), "version"});
        if (version == "<absent>") break;
        listed.insert(version);
    }
    std::set<std::string> folders;
    for (const auto& entry : fs::directory_iterator(folder.logicsPath() / "alpha")) {
        // Plain files beside the version folders are passed over, but a folder left half built
        // would count and break the match.
        if (entry.is_directory()) folders.insert(entry.path().filename().string());
    }
    // 1 + 3 * 50 = 151, the extra one being the version the logic starts with; a version listed
    // twice would count once.
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(1 + savers * savesEach));
    EXPECT_EQ(folders, listed);
}

}  // namespace
}  // namespace kl::test
