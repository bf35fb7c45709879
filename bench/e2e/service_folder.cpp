#include "service_folder.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/files.hpp"

namespace kl::bench {

namespace {

namespace fs = std::filesystem;

// A loopback port that was free a moment ago (bound to port 0, then released).
Result<std::uint16_t> freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return failf("socket: {}", std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    const int err = errno;
    ::close(fd);
    if (!bound) return failf("pick a free port: {}", std::strerror(err));
    return ntohs(address.sin_port);
}

Status writeAll(const fs::path& folder, std::initializer_list<std::pair<const char*, std::string>> files) {
    for (const auto& [name, text] : files) {
        const fs::path path = folder / name;
        if (Status s = makeFolders(path.parent_path()); !s) return s;
        if (Status s = writeFileAtomic(path, text); !s) return s;
    }
    return {};
}

Status waitForServiceLine(const ChildProcess& service, const std::string& part, std::chrono::milliseconds timeout) {
    if (service.err().waitFor(lineContains(part), timeout)) return {};
    return failf("no \"{}\" line from the service within {} ms; its log ends:\n{}", part, timeout.count(),
                 service.err().tail(10));
}

}  // namespace

Result<std::unique_ptr<ServiceFolder>> ServiceFolder::create(const std::string& hubUrl) {
    auto folder = TempFolder::create();
    if (!folder) return std::unexpected(folder.error());
    auto port = freeLoopbackPort();
    if (!port) return std::unexpected(port.error());
    const Status written =
        writeAll((*folder)->path(), {{"config.yml", fmt::format("name: lua\nkorvelund_ws_url: {}\n", hubUrl)},
                                     {"manifest.json", fmt::format(R"({{"name": "lua", "admin": {{"port": {}}}}})"
                                                                   "\n", *port)}});
    if (!written) return wrapped("service folder", written.error());
    if (Status s = makeFolders((*folder)->path() / "logics"); !s) return wrapped("service folder", s.error());
    return std::unique_ptr<ServiceFolder>(new ServiceFolder(std::move(*folder), *port));
}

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

void ServiceFolder::clearDesiredState() const {
    std::error_code ignored;
    fs::remove(path() / "state.json", ignored);
}

Result<std::unique_ptr<ChildProcess>> ServiceFolder::start() const {
    // An empty KL_VERSION_DIR makes the service read the manifest.json beside its config.yml.
    return ChildProcess::spawn({.program = KL_SERVICE_BINARY,
                                .args = {"-config", (path() / "config.yml").string()},
                                .env = {"KL_VERSION_DIR="}});
}

Status waitUntilServing(const ChildProcess& service, std::chrono::milliseconds timeout) {
    return waitForServiceLine(service, "lua: admin: listening", timeout);
}

Status waitUntilConnected(const ChildProcess& service, std::chrono::milliseconds timeout) {
    return waitForServiceLine(service, "korvelund: connected", timeout);
}

}  // namespace kl::bench
