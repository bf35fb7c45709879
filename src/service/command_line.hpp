#pragma once
// The service's command line: `config`, the folder it keeps its data in, and `version`.

#include <string>
#include <variant>

namespace kl {

inline constexpr const char* defaultConfigPath = "services/lua/config.yml";

struct CommandLine {
    std::string configPath = defaultConfigPath;
    // The folder of logics/ and state.json; empty means the configuration file's folder. An
    // installed service keeps its configuration in /etc and its data in /var/lib.
    std::string dataFolder;
};

// What the parser decided when the command line is not a plain run.
struct CommandLineExit {
    int status;          // 0 after help or version, 2 after a bad command line
    std::string output;  // text for the user: usage, with an error line first when status is 2
};

// Accepts each option as -name VALUE, --name VALUE, -name=VALUE and --name=VALUE; -h, -help,
// --h and --help ask for the usage text, -version and --version for the version. The first
// argument that is not an option ends the options.
std::variant<CommandLine, CommandLineExit> parseCommandLine(int argc, const char* const* argv);

}  // namespace kl
