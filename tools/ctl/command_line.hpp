#pragma once
// korvelund-ctl's command line: global options anywhere, one command, its arguments and its own
// options. Options are spelled as their table says ("-n|--lines"), with the value as the next
// argument or after "="; "--" ends the options.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ctl.hpp"

namespace kl::ctl {

struct OptionSpec {
    std::string_view spellings;  // "-n|--lines"
    std::string_view valueName;  // "N"; empty for a flag
    std::string_view help;
};

// What was given: positional arguments and options by their first spelling, in order.
struct Invocation {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> options;

    bool has(std::string_view name) const;
    // The last value given, if any.
    std::optional<std::string> value(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;
};

// The options every command takes.
inline constexpr OptionSpec globalOptions[] = {
    {"--json", "", "print the API's JSON answer as it is, for scripts"},
    {"--service-dir", "DIR", "the service's configuration folder (default /etc/korvelund-lua)"},
    {"--url", "URL", "the admin API's address, http://127.0.0.1:PORT (overrides --service-dir)"},
    {"--token-file", "FILE", "a file holding the admin token (default: admin_token_file of config.yml)"},
    {"--no-color", "", "no colours, even on a terminal"},
    {"-h|--help", "", "show help (for a command: korvelund-ctl COMMAND --help)"},
    {"--version", "", "print the version and exit"},
};

struct ParsedLine {
    std::string command;  // empty when none was given
    Invocation global;    // global options
    Invocation local;     // the command's arguments and options
};

// `commandOptions` says which options a command name takes (nullopt for an unknown command).
using OptionsOf = std::optional<std::span<const OptionSpec>> (*)(std::string_view command);

CtlResult<ParsedLine> parseLine(std::span<const char* const> argv, OptionsOf commandOptions);

// "-n|--lines" -> "-n, --lines N".
std::string optionLabel(const OptionSpec& option);

}  // namespace kl::ctl
