#pragma once
// The command line of korvelund-load: one of three modes and its options.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace kl::load {

struct ClientTarget {
    std::uint16_t port = 8080;
    std::string path = "/ws";
    std::string name;  // sent as X-Service-Name and used as the source of what it publishes
};

struct LoadOptions {
    ClientTarget target{.name = "load"};
    std::string topic = "bench.in";
    std::string reply = "bench.out";
    std::int64_t count = 10000;
    double rate = 0;  // envelopes per second; 0 means as fast as the window allows
    std::int64_t window = 64;
    std::int64_t expect = 1;  // replies expected per envelope
    std::int64_t payloadBytes = 0;
    std::chrono::milliseconds timeout{5000};
    std::chrono::milliseconds warmupTimeout{10000};
};

struct EchoOptions {
    ClientTarget target{.name = "echo"};
    std::string topic = "bench.in";
    std::string reply = "bench.out";
};

// One measured run of the bench mode: closed-loop (at most `window` envelopes unanswered) or
// paced (`rate` envelopes per second, whatever the answers do).
struct BenchRun {
    enum class Kind { closed, paced };
    Kind kind = Kind::closed;
    std::int64_t count = 0;
    std::int64_t window = 0;
    double rate = 0;
};

struct BenchOptions {
    std::uint16_t port = 0;
    std::string topic = "bench.in";
    std::int64_t expect = 1;  // answers per envelope
    std::int64_t peerPid = 0;  // the client's process, whose CPU time each run reports; 0: none
    std::string peerPidFile;   // or a file holding its pid, read as each run begins
    std::int64_t warmup = 2000;  // closed-loop envelopes before the first run, not reported
    std::vector<BenchRun> runs;
    std::chrono::milliseconds stall{3000};  // a run ends when nothing is answered for this long
    std::chrono::milliseconds acceptTimeout{60000};
};

struct HelpRequest {};

using Command = std::variant<HelpRequest, LoadOptions, EchoOptions, BenchOptions>;

// Reads argv (without the program name).
Result<Command> parseCommandLine(const std::vector<std::string_view>& args);

std::string_view usageText();

}  // namespace kl::load
