/*
 * Builds a throwaway folder that the real service can boot from, starts the service on it and
 * waits for log lines that show how far it has come. The folder has to be complete before the
 * start, because logics are picked up at boot. Errors travel back as results, and the temporary
 * folder belongs to the ServiceFolder object, so it lasts as long as that object does.
 */
#include "service_folder.hpp"

#include <fmt/format.h>

#include "cleanup.hpp"
#include "common/files/files.hpp"
#include "logic_scripts.hpp"
#include "support/free_port.hpp"

namespace kl::bench {

namespace {

namespace fs = std::filesystem;

// Names may contain folders, as "1.0.0/main.lua" does, so the parent is made for each file. The
// first failure ends the work and leaves the files already written in place.
Status writeAll(const fs::path& folder, std::initializer_list<std::pair<const char*, std::string>> files) {
    for (const auto& [name, text] : files) {
        const fs::path path = folder / name;
        if (Status s = makeFolders(path.parent_path()); !s) return s;
        if (Status s = writeFileAtomic(path, text); !s) return s;
    }
    return {};
}

// On a timeout the error carries the last ten log lines; failedRow later joins them into one line
// for the table.
Status waitForServiceLine(const harness::ChildProcess& service, const std::string& part,
                          std::chrono::milliseconds timeout) {
    if (service.err().waitFor(harness::lineContains(part), timeout)) return {};
    return failf("no \"{}\" line from the service within {} ms; its log ends:\n{}", part, timeout.count(),
                 service.err().tail(10));
}

}  // namespace

Result<std::unique_ptr<ServiceFolder>> ServiceFolder::create(const std::string& hubUrl,
                                                            const std::string& extraConfig) {
    auto folder = TempFolder::create();
    if (!folder) return std::unexpected(folder.error());
    auto port = harness::freeLoopbackPort();
    if (!port) return std::unexpected(port.error());
    // The extra text goes in after the last fixed line, so it must consist of whole YAML lines.
    // Doubled braces are fmt's escape: port 8080 gives {"name": "lua", "admin": {"port": 8080}}.
    const Status written =
        writeAll((*folder)->path(), {{"config.yml", fmt::format("name: lua\nkorvelund_ws_url: {}\n{}", hubUrl, extraConfig)},
                                     {"manifest.json", fmt::format(R"({{"name": "lua", "admin": {{"port": {}}}}})"
                                                                   "\n", *port)}});
    if (!written) return wrapped("service folder", written.error());
    // Made here so that the folder exists even when no logic is added, as in the baseline
    // measurement.
    if (Status s = makeFolders((*folder)->path() / "logics"); !s) return wrapped("service folder", s.error());
    return std::unique_ptr<ServiceFolder>(new ServiceFolder(std::move(*folder), *port));
}

// The active version in versions.yml and the folder 1.0.0 must keep the same name, since one
// refers to the other.
Status ServiceFolder::addLogic(const std::string& name, const std::string& script) const {
    const Status written = writeAll(path() / "logics" / name,
                                    {{"config.yml", fmt::format("name: {}\n", name)},
                                     {"versions.yml", "active: 1.0.0\nversions:\n    - version: 1.0.0\n"
                                                      "      source: local\n      protocol: \"1.1\"\n"},
                                     {"1.0.0/main.lua", script},
                                     {"1.0.0/manifest.json", R"({"protocol": "1.1"})"
                                                             "\n"}});
    if (!written) return wrapped("logic " + name, written.error());
    return {};
}

// The error code overload keeps a failed removal from throwing; before a first start there is no
// such file to remove.
void ServiceFolder::clearDesiredState() const {
    std::error_code ignored;
    fs::remove(path() / "state.json", ignored);
}

Result<std::unique_ptr<harness::ChildProcess>> ServiceFolder::start(const std::string& program) const {
    // An empty KL_VERSION_DIR makes the service read the manifest.json beside its config.yml.
    return harness::ChildProcess::spawn({.program = program,
                                         .args = {"-config", (path() / "config.yml").string()},
                                         .env = {"KL_VERSION_DIR="},
                                         .destroyGrace = childEndGrace});
}

Status waitUntilServing(const harness::ChildProcess& service, std::chrono::milliseconds timeout) {
    return waitForServiceLine(service, "lua: admin: listening", timeout);
}

Status waitUntilConnected(const harness::ChildProcess& service, std::chrono::milliseconds timeout) {
    return waitForServiceLine(service, "korvelund: connected", timeout);
}

// All logics are written before the spawn. On an early return the process handle, declared after
// the folder, is destroyed before it; StartedService keeps the same member order for the same
// reason.
Result<StartedService> startIdleService(const std::string& hubUrl, int logics, const std::string& extraConfig) {
    using namespace std::chrono_literals;
    auto folder = ServiceFolder::create(hubUrl, extraConfig);
    if (!folder) return std::unexpected(folder.error());
    for (int i = 1; i <= logics; ++i) {
        // The number is padded to three digits, so logic 7 becomes "idle-007".
        if (Status s = (*folder)->addLogic(fmt::format("idle-{:03}", i), subscribedIdleScript(i)); !s) {
            return std::unexpected(s.error());
        }
    }
    auto process = (*folder)->start();
    if (!process) return std::unexpected(process.error());
    if (Status s = waitUntilServing(**process, 60s); !s) return std::unexpected(s.error());
    if (Status s = waitUntilConnected(**process, 60s); !s) return std::unexpected(s.error());
    return StartedService{std::move(*folder), std::move(*process)};
}

}  // namespace kl::bench
