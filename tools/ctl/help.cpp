// The help texts of korvelund-ctl and the `help` command. The manual page is made from
// programHelp() by help2man, so its layout follows what help2man reads: "Usage:", sections as
// lines ending in ":", options indented.

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "commands.hpp"

namespace kl::ctl {

namespace {

// Positional arguments come straight from the command table, while options are only hinted at;
// commandHelp lists them below the usage line.
std::string usageOf(const Command& command) {
    std::string usage = fmt::format("korvelund-ctl {}", command.name);
    if (!command.arguments.empty()) usage += fmt::format(" {}", command.arguments);
    if (!command.options.empty()) usage += " [OPTION]...";
    return usage;
}

// Appends one line per option in two passes: the first finds the widest label, the second pads
// each label to it plus two spaces. As width is the maximum over the same labels, the subtraction
// cannot go below zero. An empty span appends nothing.
void addOptions(std::string& out, std::span<const OptionSpec> options) {
    std::size_t width = 0;
    for (const OptionSpec& option : options) width = std::max(width, optionLabel(option).size());
    for (const OptionSpec& option : options) {
        const std::string label = optionLabel(option);
        out += fmt::format("  {}{}{}\n", label, std::string(width - label.size() + 2, ' '), option.help);
    }
}

}  // namespace

std::string programHelp() {
    std::string out =
        "Usage: korvelund-ctl [OPTION]... COMMAND [ARGUMENT]...\n"
        "Drive a running korvelund-lua service through its admin API: list, start and stop logics, read\n"
        "and edit their files, deploy, reload and roll back versions, try scripts, read figures.\n"
        "\nCommands:\n";
    // Must count the same way as head below, including the space that stands there even without
    // arguments. With "start NAME" as the widest, width is 10; "list " takes 5 and gets 10 - 5 + 2
    // = 7 spaces.
    std::size_t width = 0;
    for (const Command& command : commands()) {
        width = std::max(width, command.name.size() + 1 + command.arguments.size());
    }
    for (const Command& command : commands()) {
        const std::string head = fmt::format("{} {}", command.name, command.arguments);
        out += fmt::format("  {}{}{}\n", head, std::string(width - head.size() + 2, ' '), command.summary);
    }
    out += "\nOptions:\n";
    addOptions(out, globalOptions);
    // The exit codes are spelled out by hand here, so a change to the constants main returns needs
    // a change to this text.
    out +=
        "\nThe admin port comes from manifest.json in the service folder, the admin token from the file\n"
        "that admin_token_file in its config.yml names, when it names one. Each command has its own\n"
        "help: korvelund-ctl COMMAND --help.\n"
        "\nExit status:\n"
        "  0  done\n"
        "  1  refused: the service answered with an error, whose text is printed, or a step failed\n"
        "  2  wrong usage\n"
        "  3  the service could not be reached\n";
    return out;
}

// Opens with the "Usage:" line and the summary, and leaves the options section out for a command
// that has none, so no empty heading is printed.
std::string commandHelp(const Command& command) {
    std::string out = fmt::format("Usage: {}\n{}\n", usageOf(command), command.summary);
    if (!command.options.empty()) {
        out += "\nOptions:\n";
        addOptions(out, command.options);
    }
    out += "\nThe options of every command (--json, --service-dir, --url, --token-file): korvelund-ctl --help\n";
    return out;
}

Outcome runHelp(const Context&, const Invocation& inv) {
    // One command per line with a tab before its arguments. The tab is printed even when there are
    // none, so a reader can split each line the same way.
    if (inv.has("--commands")) {
        for (const Command& command : commands()) fmt::print("{}\t{}\n", command.name, command.arguments);
        return {};
    }
    if (inv.args.empty()) {
        std::fputs(programHelp().c_str(), stdout);
        return {};
    }
    // Only the first argument is looked up; an unknown name is a usage error, not a fallback to
    // the general help.
    const Command* command = findCommand(inv.args[0]);
    if (command == nullptr) return usageError(fmt::format("help: no command {}", inv.args[0]));
    std::fputs(commandHelp(*command).c_str(), stdout);
    return {};
}

}  // namespace kl::ctl
