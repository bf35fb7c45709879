#pragma once
// A service folder in a temporary directory (config.yml, manifest.json, logics/) and the real
// service binary started on it. Shared by the service's end-to-end tests.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/temp_dir.hpp"

namespace kl::test {

using namespace std::chrono_literals;

// A loopback port that was free a moment ago (bound to port 0, then released).
std::uint16_t freeLoopbackPort();

class ServiceFolder {
public:
    ServiceFolder();
    // In `parent` rather than in the system's temporary folder (a small disk, say).
    explicit ServiceFolder(const std::filesystem::path& parent);

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path configPath() const { return path() / "config.yml"; }
    std::filesystem::path logicsPath() const { return path() / "logics"; }
    std::uint16_t adminPort() const { return adminPort_; }

    void writeConfig(const std::string& yaml) const;
    // A logic folder with config.yml, versions.yml naming 1.0.0 active, and 1.0.0/{main.lua,manifest.json}.
    void addLogic(const std::string& name, const std::string& configYaml, const std::string& script) const;
    std::string readLogicLog(const std::string& name) const;
    // Waits, polling, until the logic's log contains `part` at or after byte `from`; false when
    // it does not in time.
    bool logEventuallyHas(const std::string& name, const std::string& part, std::size_t from = 0,
                          std::chrono::milliseconds timeout = 60s) const;

    // Starts the service with `-config <config.yml>` plus `extraArgs`, in this folder.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> extraArgs = {},
                                        std::vector<std::string> env = {}) const;

private:
    TempDir dir_;
    std::uint16_t adminPort_;
};

// Writes a file, creating its folder; the test fails when the write does.
void writeText(const std::filesystem::path& path, const std::string& text);
// A file's content, or "<missing>" when it cannot be read.
std::string readText(const std::filesystem::path& path);

// Sends SIGTERM and returns the exit status (nullopt when the service did not exit in time).
std::optional<int> stopService(ChildProcess& service, std::chrono::milliseconds timeout = 30s);

}  // namespace kl::test
