#pragma once
// The service's own configuration: one YAML file with references, completed from defaults,
// the environment and the admin port of the service manifest. Loaded once, then only read.

#include <cstdint>
#include <string>

#include "common/error.hpp"

namespace kl {

inline constexpr const char* defaultHubUrl = "ws://localhost:8080/ws";
inline constexpr std::int64_t maxLogicMemoryLimitMb = 1 << 20;
inline constexpr std::int64_t defaultMaxEnvelopeBytes = 1 << 20;
inline constexpr std::int64_t minMaxEnvelopeBytes = 1 << 10;
inline constexpr std::int64_t maxMaxEnvelopeBytes = 64 << 20;
inline constexpr std::int64_t defaultLogMaxMb = 16;
inline constexpr std::int64_t maxLogMaxMb = 4096;
inline constexpr std::int64_t defaultStoreLimitMb = 16;
inline constexpr std::int64_t maxStoreLimitMb = 1 << 20;
inline constexpr std::int64_t maxAdminTimeoutMs = 24 * 60 * 60 * 1000;  // one day

struct Config {
    std::string korvelundWsUrl = defaultHubUrl;
    std::string korvelundApiKey;
    std::string name = "lua";
    std::int64_t reconnectBaseMs = 500;
    std::int64_t reconnectMaxMs = 30000;
    std::int64_t adminPort = 0;  // never read from YAML: always the manifest's admin.port
    std::int64_t hookTimeoutMs = 250;
    // Upper bound of one logic interpreter's memory in MiB; going past it is a fault of that
    // logic, never of the service.
    std::int64_t logicMemoryLimitMb = 64;
    // The largest envelope that a logic may publish, emit or notify, in bytes as encoded.
    std::int64_t maxEnvelopeBytes = defaultMaxEnvelopeBytes;
    // Size in MiB at which a logic's logs.txt is moved to logs.txt.1 and begun anew.
    std::int64_t logMaxMb = defaultLogMaxMb;
    // Size in MiB that a logic's store may hold (keys and values) unless its config.yml sets its own.
    std::int64_t storeLimitMb = defaultStoreLimitMb;
    // Time limits of the admin API's connection phases, in milliseconds: reading a request's
    // head, each read of its body, each write of the answer, and a keep-alive connection
    // waiting for its next request.
    std::int64_t adminHeaderTimeoutMs = 10'000;
    std::int64_t adminBodyTimeoutMs = 30'000;
    std::int64_t adminWriteTimeoutMs = 30'000;
    std::int64_t adminIdleTimeoutMs = 60'000;
    // Time one write to the hub may take (a batch of commands, the re-subscription's included)
    // before the connection is given up and made again.
    std::int64_t hubWriteTimeoutMs = 5'000;
    // Files holding the admin API's access tokens, beside this file unless absolute; empty: no
    // such token. With either set, every admin route but the probes asks for a token.
    std::string adminTokenFile;
    std::string readTokenFile;
};

Result<Config> loadConfig(const std::string& path);

// The admin port from "manifest.json" in $KL_VERSION_DIR, or beside the configuration file.
Result<std::int64_t> loadAdminPort(const std::string& configPath);

}  // namespace kl
