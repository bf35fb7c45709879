#pragma once
// The service's command line: one option, `config`.

#include <string>
#include <variant>

namespace kl {

inline constexpr const char* defaultConfigPath = "services/lua/config.yml";

struct CommandLine {
    std::string configPath = defaultConfigPath;
};

// What the parser decided when the command line is not a plain run.
struct CommandLineExit {
    int status;          // 0 after help, 2 after a bad command line
    std::string output;  // text for the user: usage, with an error line first when status is 2
};

// Accepts -config PATH, --config PATH, -config=PATH and --config=PATH; -h, -help, --h and
// --help ask for the usage text. The first argument that is not an option ends the options.
std::variant<CommandLine, CommandLineExit> parseCommandLine(int argc, const char* const* argv);

}  // namespace kl
