#pragma once
// The command line of korvelund-devhub: the hub's options.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace kl::devhub {

struct InjectSpec {
    std::string topic;
    std::string payload;  // raw JSON, checked when the options are read
};

struct HubOptions {
    std::uint16_t port = 8080;
    bool quiet = false;  // no line per client message or injection
    int refuseStatus = 0;
    int refuseCount = -1;  // -1: one refusal when --refuse is given, else none
    std::vector<InjectSpec> injects;
    std::chrono::milliseconds injectEvery{1000};
    std::int64_t injectCount = 1;  // 0 means until stopped
    std::uint64_t maxMessageBytes = 0;  // largest client message read; 0 keeps the WebSocket layer's default
};

struct HelpRequest {};

using Command = std::variant<HelpRequest, HubOptions>;

// Reads argv (without the program name).
Result<Command> parseCommandLine(const std::vector<std::string_view>& args);

std::string_view usageText();

}  // namespace kl::devhub
