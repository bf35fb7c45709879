#pragma once
// A service folder in a temporary directory, laid out as the service expects it (config.yml
// pointing at the hub, manifest.json with a free admin port, logics/<name>/ with config.yml,
// versions.yml and version 1.0.0), and the real service binary started on it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "support/child_process.hpp"
#include "temp_folder.hpp"

namespace kl::bench {

class ServiceFolder {
public:
    // `extraConfig`: more lines of config.yml.
    static Result<std::unique_ptr<ServiceFolder>> create(const std::string& hubUrl, const std::string& extraConfig = {});

    const std::filesystem::path& path() const { return folder_->path(); }
    std::uint16_t adminPort() const { return adminPort_; }

    // A logic whose active version 1.0.0 runs `script`; it starts at boot (auto_start unset).
    Status addLogic(const std::string& name, const std::string& script) const;
    // Forgets which logics were started before, so that the next start is a first boot again.
    void clearDesiredState() const;

    // `program`: the service binary, the one just built unless another is named.
    Result<std::unique_ptr<harness::ChildProcess>> start(const std::string& program = KL_SERVICE_BINARY) const;

private:
    ServiceFolder(std::unique_ptr<TempFolder> folder, std::uint16_t adminPort)
        : folder_(std::move(folder)), adminPort_(adminPort) {}

    std::unique_ptr<TempFolder> folder_;
    std::uint16_t adminPort_;
};

// A service folder and the service running on it.
struct StartedService {
    std::unique_ptr<ServiceFolder> folder;
    std::unique_ptr<harness::ChildProcess> process;
};

// A service with `logics` idle logics that hold one pattern each, serving its admin API and
// connected to the hub. `extraConfig` as for ServiceFolder::create.
Result<StartedService> startIdleService(const std::string& hubUrl, int logics, const std::string& extraConfig = {});

// Waits for the service's line saying its admin API listens, which it writes once every logic
// due at boot has been started.
Status waitUntilServing(const harness::ChildProcess& service, std::chrono::milliseconds timeout);
// Waits for the service's line saying it is connected to the hub.
Status waitUntilConnected(const harness::ChildProcess& service, std::chrono::milliseconds timeout);

}  // namespace kl::bench
