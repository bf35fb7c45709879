// korvelund-ctl: the command-line client of the admin API. Finds the service, parses one
// command from the table in commands.cpp, runs it and exits with a code that scripts can test
// (see ctl.hpp).

#include <cstdio>
#include <span>

#include <fmt/format.h>

#include "command_line.hpp"
#include "commands.hpp"
#include "common/build_info.hpp"
#include "service_target.hpp"

namespace kl::ctl {
namespace {

// Handed to parseLine as its lookup. nullopt means the command is unknown, while an empty span
// means a known command without options of its own.
std::optional<std::span<const OptionSpec>> optionsOf(std::string_view name) {
    const Command* command = findCommand(name);
    if (command == nullptr) return std::nullopt;
    return command->options;
}

// The count of positional arguments must lie between the required ones and all of them.
Outcome checkArguments(const Command& command, const Invocation& inv) {
    // The argument text is split at single spaces, and a word that starts with '[' is optional.
    // "NAME [KEY]" gives required 1 and all 2, so one or two arguments pass. A placeholder
    // containing a space would count as two.
    std::size_t required = 0;
    std::size_t all = 0;
    for (std::string_view rest = command.arguments; !rest.empty();) {
        const auto space = rest.find(' ');
        ++all;
        if (!rest.starts_with('[')) ++required;
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    if (inv.args.size() >= required && inv.args.size() <= all) return {};
    return usageError(fmt::format("{}: expected {} — korvelund-ctl {} --help",
                                  command.name, command.arguments.empty() ? "no arguments" : command.arguments,
                                  command.name));
}

TargetOptions targetOptions(const Invocation& global) {
    TargetOptions target;
    // Assigned only when given, so the default of TargetOptions stands otherwise. The other two
    // stay optional, which lets findService tell an absent option from a given one.
    if (auto dir = global.value("--service-dir")) target.serviceDir = *dir;
    target.url = global.value("--url");
    target.tokenFile = global.value("--token-file");
    return target;
}

// Settles what needs no service first: --version, then help, then the argument count. Help comes
// before the count so that a command's --help works without its required arguments. Only then is
// the service looked up and the command run.
Outcome run(std::span<const char* const> argv) {
    auto line = parseLine(argv, optionsOf);
    if (!line) return std::unexpected(line.error());
    const Invocation& global = line->global;
    if (global.has("--version")) {
        fmt::print("korvelund-ctl {}\n", buildDescription());
        return {};
    }
    const Command* command = findCommand(line->command);
    if (command == nullptr) {
        if (global.has("-h")) {
            std::fputs(programHelp().c_str(), stdout);
            return {};
        }
        return usageError("no command given — korvelund-ctl --help lists them");
    }
    if (global.has("-h")) {
        std::fputs(commandHelp(*command).c_str(), stdout);
        return {};
    }
    if (Outcome counted = checkArguments(*command, line->local); !counted) return counted;

    const Output out = Output::forStandardOutput(global.has("--no-color"));
    // Help needs no running service, so it gets a client with an empty address and returns before
    // findService could fail.
    if (command->run == runHelp) return runHelp(Context{AdminClient({}), out, false}, line->local);
    auto address = findService(targetOptions(global));
    if (!address) return std::unexpected(address.error());
    const AdminClient client(std::move(*address));
    return command->run(Context{client, out, global.has("--json")}, line->local);
}

}  // namespace
}  // namespace kl::ctl

int main(int argc, char** argv) {
    // Skips the program name. An argc of 0 gives an empty span instead of a negative length.
    const auto outcome = kl::ctl::run(std::span<const char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
    if (outcome) return kl::ctl::exitOk;
    // Standard output may be buffered; flushing it first keeps what the command printed ahead of
    // the error when both go to the same place.
    std::fflush(stdout);
    fmt::print(stderr, "korvelund-ctl: {}\n", outcome.error().message);
    return outcome.error().exitCode;
}
