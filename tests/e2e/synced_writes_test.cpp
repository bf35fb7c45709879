// What reaches the disk before the service answers: the real service run under strace, which
// records its fsync and rename calls with the path behind every descriptor (-y). A file replaced
// whole is synced before it is renamed over the old one, and its folder after; a history line is
// synced before the versions file it goes with; a new version folder is synced before it is
// renamed into place, and the logic folder after.

#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json/json_writer.hpp"
#include "support/admin_service.hpp"
#include "support/service_fixture.hpp"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* straceProgram = "/usr/bin/strace";

// `text` as a regular expression that matches just it.
std::string literal(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// The first step that no line of `trace` meets after the line that met the step before it;
// empty when every step is met in order.
std::string firstUnmet(const std::vector<std::string>& trace, const std::vector<std::string>& steps) {
    std::size_t line = 0;
    for (const std::string& step : steps) {
        const std::regex pattern(step);
        while (line < trace.size() && !std::regex_search(trace[line], pattern)) ++line;
        if (line == trace.size()) return step;
        ++line;
    }
    return {};
}

std::vector<std::string> lines(const fs::path& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string text; std::getline(in, text);) out.push_back(text);
    return out;
}

// A sync of `path`, finished at once or by a later line (strace cuts a call that another thread's
// call overtakes).
std::string synced(const fs::path& path) { return "fsync\\(\\d+<" + literal(path.string()) + ">[) ]"; }

// A file replaced whole: its temporary file synced, renamed over it, its folder synced.
std::vector<std::string> replaced(const fs::path& file) {
    const std::string tmp = file.string() + ".tmp";
    return {synced(tmp), "rename\\(\"" + literal(tmp) + "\", \"" + literal(file.string()) + "\"",
            synced(file.parent_path())};
}

// The service that strace started: its only child.
pid_t tracedService(pid_t strace) {
    std::ifstream children("/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) + "/children");
    pid_t pid = 0;
    children >> pid;
    return pid;
}

TEST(SyncedWrites, EveryWriteReachesTheDiskBeforeItIsAnswered) {
    if (!fs::exists(straceProgram)) GTEST_SKIP() << "strace is not installed — scripts/install-deps installs it";
    ServiceFolder folder;
    folder.addLogic("alpha", "auto_start: false\n", "-- one\n");
    const fs::path logic = folder.logicsPath() / "alpha";
    writeText(logic / "2.0.0" / "main.lua", "-- two\n");
    writeText(logic / "2.0.0" / "manifest.json", R"({"protocol": "1.1"})");
    const fs::path trace = folder.path() / "syscalls.txt";

    SpawnOptions options;
    options.program = straceProgram;
    options.args = {"-f", "-y", "-qq", "-e", "trace=fsync,rename,renameat2", "-o", trace.string(),
                    KL_SERVICE_BINARY, "-config", folder.configPath().string()};
    options.env = {"KL_VERSION_DIR="};
    options.cwd = folder.path();
    auto strace = ChildProcess::spawn(options);
    ASSERT_TRUE(strace) << strace.error().message();
    const std::string listening = "lua: admin: listening on 127.0.0.1:" + std::to_string(folder.adminPort());
    if (!(*strace)->waitForStderr(lineContains(listening), 60s)) {
        const std::string said = (*strace)->err().text();
        if (said.find("Operation not permitted") != std::string::npos) GTEST_SKIP() << "strace may not trace here: " << said;
        FAIL() << said;
    }

    const auto call = [&](std::string method, std::string target, std::string content = {}) {
        std::string body;
        if (!content.empty()) {
            body = R"({"content":)";
            appendJsonString(body, content);
            body += "}";
        }
        return adminCall(folder.adminPort(), std::move(method), std::move(target), body).status;
    };
    EXPECT_EQ(call("PUT", "/logics/alpha/config", "auto_start: false\ndescription: synced\n"), 204);
    EXPECT_EQ(call("PUT", "/logics/alpha/script", "-- synced\n"), 204);
    EXPECT_EQ(call("POST", "/logics/alpha/start"), 204);
    EXPECT_EQ(call("POST", "/logics/alpha/stop"), 204);
    EXPECT_EQ(call("POST", "/logics/alpha/versions/2.0.0/activate"), 204);
    EXPECT_EQ(call("POST", "/logics/alpha/versions", "-- forked\n"), 201);

    const pid_t service = tracedService((*strace)->pid());
    ASSERT_GT(service, 0);
    ASSERT_EQ(::kill(service, SIGTERM), 0);
    ASSERT_TRUE((*strace)->waitExit(60s));

    // One sequence, in the order of the requests above.
    std::vector<std::string> steps;
    const auto then = [&](const std::vector<std::string>& more) { steps.insert(steps.end(), more.begin(), more.end()); };
    then(replaced(logic / "config.yml"));
    then(replaced(logic / "1.0.0" / "main.lua"));
    then(replaced(folder.path() / "state.json"));  // start
    then(replaced(folder.path() / "state.json"));  // stop
    then({synced(logic / "history.jsonl")});       // the activation's line, before its file
    then(replaced(logic / "versions.yml"));
    const std::string partial = literal(logic.string()) + "/\\.partial-\\w{6}";
    then({"fsync\\(\\d+<" + partial + ">[) ]",
          "renameat2\\(.*\"" + partial + "\", .*\"" + literal((logic / "2.0.0+local.1").string()) +
              "\", RENAME_NOREPLACE",
          synced(logic)});
    EXPECT_EQ(firstUnmet(lines(trace), steps), "") << readText(trace);
}

}  // namespace
}  // namespace kl::test
