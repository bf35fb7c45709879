/*
 * Parses the service's options in one pass from left to right, giving either the settings of a run
 * or an exit status with text to print. Help, version and the first error return at once, so what
 * follows them is never looked at. An option given twice keeps its last value.
 */
#include "service/command_line.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/build_info.hpp"

namespace kl {

namespace {

std::string usageText(std::string_view program) {
    return fmt::format(
        "Usage of {}:\n"
        "  -config string\n    \tpath to lua config YAML (default \"{}\")\n"
        "  -data string\n    \tfolder of logics/ and state.json (default: the config file's folder)\n"
        "  -version\n    \tprint the version and exit\n",
        program, defaultConfigPath);
}

CommandLineExit badCommandLine(std::string_view program, std::string_view problem) {
    return {2, fmt::format("{}\n{}", problem, usageText(program))};
}

}  // namespace

// Arguments after the first non-option are neither parsed nor reported: in "x -config a" the
// default path stays.
std::variant<CommandLine, CommandLineExit> parseCommandLine(int argc, const char* const* argv) {
    // The program's name without its folder: the manual page is made from this text.
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "korvelund-lua";
    CommandLine result;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-' || arg == "-") break;  // first non-option
        if (arg == "--") break;
        arg.remove_prefix(arg[1] == '-' ? 2 : 1);

        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Splits at the first "=", so "-config=a=b" gives the value "a=b". "-config=" gives an
        // empty value that is still present, and the next argument isn't taken for it.
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (name == "h" || name == "help") return CommandLineExit{0, usageText(program)};
        if (name == "version") return CommandLineExit{0, fmt::format("korvelund-lua {}\n", buildDescription())};
        std::string* target = name == "config" ? &result.configPath : name == "data" ? &result.dataFolder : nullptr;
        if (target == nullptr) {
            return badCommandLine(program, fmt::format("flag provided but not defined: -{}", name));
        }
        if (!value) {
            if (i + 1 >= argc) return badCommandLine(program, fmt::format("flag needs an argument: -{}", name));
            // The next argument is taken whatever it looks like: "-config -data" sets the path to
            // "-data". Advancing `i` keeps it from being parsed as an option.
            value = argv[++i];
        }
        *target = std::string(*value);
    }
    return result;
}

}  // namespace kl
