#pragma once
// korvelund-load's bench mode as a child process: a hub of its own for one client, which sends
// envelopes, reads the client's answers and reports each run as one JSON line.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace kl::bench {

struct LoadHubRun {
    bool paced = false;
    std::int64_t count = 0;
    std::int64_t window = 0;  // closed-loop
    std::int64_t rate = 0;    // paced, envelopes per second
};

// The figures of one run.
struct LoadFigures {
    double envelopesPerSec = 0;
    double answersPerSec = 0;
    double p50Us = 0;
    double p99Us = 0;
    std::int64_t lost = 0;
    double toolCpuS = 0;
    double toolBusy = 0;  // the tool's CPU time over the run's wall time
    std::optional<double> peerCpuUsPerEnvelope;
    bool unreliable = false;
};

struct LoadHubRequest {
    std::uint16_t port = 0;
    std::string topic;
    std::int64_t expect = 1;
    std::filesystem::path peerPidFile;  // written by the caller once the client is started
    std::vector<LoadHubRun> runs;
};

class LoadHub {
public:
    // Starts the bench hub and waits until it listens.
    static Result<std::unique_ptr<LoadHub>> start(const LoadHubRequest& request);
    ~LoadHub();

    // Waits for every run's line (a client that never comes is given up on), in order.
    Result<std::vector<LoadFigures>> results(std::chrono::milliseconds timeout);

private:
    struct Impl;
    explicit LoadHub(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

Result<LoadFigures> parseLoadFigures(std::string_view line);

}  // namespace kl::bench
