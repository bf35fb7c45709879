/*
 * Lays out a service folder on disk and runs the service binary on it as a child process. The
 * constructor picks the admin port and writes the manifest and a config, so start needs no further
 * setup; addLogic and writeConfig change the folder. Tests can then poll a logic's logs.txt and
 * end the process with stopService. The folder's writes are checked with EXPECT_TRUE, so a failed
 * one marks the test failed but does not stop it.
 */
#include "support/service_fixture.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "support/free_port.hpp"

namespace kl::test {

std::uint16_t freeLoopbackPort() {
    auto port = harness::freeLoopbackPort();
    // Callers take a plain number and have no error to check, so the process ends here.
    if (!port) std::abort();
    return *port;
}

ServiceFolder::ServiceFolder() : ServiceFolder(std::filesystem::temp_directory_path()) {}

ServiceFolder::ServiceFolder(const std::filesystem::path& parent) : dir_(parent), adminPort_(freeLoopbackPort()) {
    std::filesystem::create_directories(logicsPath());
    // Port 40123 gives {"name": "lua", "admin": {"port": 40123}}, the same number adminPort()
    // returns.
    const std::string manifest = R"({"name": "lua", "admin": {"port": )" + std::to_string(adminPort_) + "}}\n";
    EXPECT_TRUE(writeFileAtomic(path() / "manifest.json", manifest));
    writeConfig("name: lua\nkorvelund_ws_url: ws://127.0.0.1:9/ws\nreconnect_base_ms: 50\nreconnect_max_ms: 200\n");
}

void ServiceFolder::writeConfig(const std::string& yaml) const { EXPECT_TRUE(writeFileAtomic(configPath(), yaml)); }

void ServiceFolder::addLogic(const std::string& name, const std::string& configYaml, const std::string& script) const {
    const auto folder = logicsPath() / name;
    std::filesystem::create_directories(folder / "1.0.0");
    EXPECT_TRUE(writeFileAtomic(folder / "config.yml", configYaml));
    EXPECT_TRUE(writeFileAtomic(folder / "versions.yml",
                                "active: 1.0.0\nversions:\n    - version: 1.0.0\n      protocol: \"1.1\"\n"));
    EXPECT_TRUE(writeFileAtomic(folder / "1.0.0" / "main.lua", script));
    EXPECT_TRUE(writeFileAtomic(folder / "1.0.0" / "manifest.json", R"({"protocol": "1.1"})"));
}

std::string ServiceFolder::readLogicLog(const std::string& name) const {
    auto content = readFile(logicsPath() / name / "logs.txt");
    // An unreadable log counts as empty, so polling can begin before the file exists.
    return content ? *content : std::string();
}


std::unique_ptr<ChildProcess> ServiceFolder::start(std::vector<std::string> extraArgs,
                                                   std::vector<std::string> env) const {
    SpawnOptions options;
    options.program = KL_SERVICE_BINARY;
    options.args = {"-config", configPath().string()};
    options.args.insert(options.args.end(), extraArgs.begin(), extraArgs.end());
    options.env = std::move(env);
    options.env.push_back("KL_VERSION_DIR=");
    options.cwd = path();
    options.stderrFile = path() / "service.stderr";
    auto child = ChildProcess::spawn(options);
    EXPECT_TRUE(child) << (child ? "" : child.error().message());
    // Null after a failed spawn, which is otherwise only recorded as a test failure, so callers
    // must check before using it.
    return child ? std::move(*child) : nullptr;
}

bool ServiceFolder::logEventuallyHas(const std::string& name, const std::string& part, std::size_t from,
                                     std::chrono::milliseconds timeout) const {
    return eventually(
        [&] {
            const std::string log = readLogicLog(name);
            // If the log held 200 bytes before an action, passing 200 as `from` ignores older
            // matches and finds only text that starts after them.
            return log.size() >= from && log.find(part, from) != std::string::npos;
        },
        timeout);
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // ASSERT_TRUE returns from this function only; the calling test is marked failed but runs on.
    ASSERT_TRUE(writeFileAtomic(path, text));
}

std::string readText(const std::filesystem::path& path) {
    auto text = readFile(path);
    return text ? *text : std::string("<missing>");
}

std::optional<int> stopService(ChildProcess& service, std::chrono::milliseconds timeout) {
    // nullopt therefore also covers a signal that could not be sent.
    if (!service.signal(SIGTERM)) return std::nullopt;
    return service.waitExit(timeout);
}

}  // namespace kl::test
