/*
 * Splits the arguments into a command name, global options and the command's own arguments and
 * options, guided by tables of OptionSpec. parseLine walks the arguments once from left to right;
 * the first positional one is the command, and it selects the table for local options. Options are
 * stored under their first spelling, and the lookups of Invocation compare against that spelling
 * only.
 */
#include "command_line.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace kl::ctl {

namespace {

bool spells(const OptionSpec& option, std::string_view name) {
    std::string_view rest = option.spellings;
    while (!rest.empty()) {
        const auto bar = rest.find('|');
        if (rest.substr(0, bar) == name) return true;
        // Without a bar, substr above has already compared the whole remaining text, so this was
        // the last spelling.
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    return false;
}

std::string firstSpelling(const OptionSpec& option) {
    return std::string(option.spellings.substr(0, option.spellings.find('|')));
}

const OptionSpec* findOption(std::span<const OptionSpec> options, std::string_view name) {
    for (const OptionSpec& option : options) {
        if (spells(option, name)) return &option;
    }
    return nullptr;
}

}  // namespace

bool Invocation::has(std::string_view name) const {
    for (const auto& [key, value] : options) {
        if (key == name) return true;
    }
    return false;
}

std::optional<std::string> Invocation::value(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [key, value] : options) {
        if (key == name) found = value;
    }
    return found;
}

std::vector<std::string> Invocation::values(std::string_view name) const {
    std::vector<std::string> found;
    for (const auto& [key, value] : options) {
        if (key == name) found.push_back(value);
    }
    return found;
}

CtlResult<ParsedLine> parseLine(std::span<const char* const> argv, OptionsOf commandOptions) {
    ParsedLine line;
    std::span<const OptionSpec> local;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" counts as a positional argument, as does everything after "--".
        const bool isOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
        if (!isOption) {
            if (line.command.empty()) {
                line.command = std::string(arg);
                auto options = commandOptions(arg);
                if (!options) return usageError(fmt::format("unknown command {} — korvelund-ctl --help lists them", quote(arg)));
                // Local options are known only from here on, so "-n 5 logs NAME" fails with an
                // unknown option, while global ones may stand before the command.
                local = *options;
            } else {
                line.local.args.emplace_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Only the first "=" splits, so a value may contain more of them. "-n=5" works, but "-n5"
        // is looked up whole and not found.
        const auto eq = arg.find('=');
        const std::string_view name = arg.substr(0, eq);
        Invocation* into = &line.global;
        // Global options are searched first, so a command's option with the same spelling would
        // never be reached.
        const OptionSpec* option = findOption(globalOptions, name);
        if (option == nullptr) {
            option = findOption(local, name);
            into = &line.local;
        }
        if (option == nullptr) {
            if (line.command.empty()) return usageError(fmt::format("unknown option {}", name));
            return usageError(fmt::format("{}: unknown option {}", line.command, name));
        }
        std::string value;
        if (!option->valueName.empty()) {
            if (eq != std::string_view::npos) {
                value = std::string(arg.substr(eq + 1));
            } else if (i + 1 < argv.size()) {
                // Takes the next argument whatever it looks like, and steps past it: "-n --json"
                // gives -n the value "--json". The "=" form can also give an empty value, as in
                // "--from=".
                value = argv[++i];
            } else {
                return usageError(fmt::format("option {} needs a value ({})", name, option->valueName));
            }
        } else if (eq != std::string_view::npos) {
            return usageError(fmt::format("option {} takes no value", name));
        }
        into->options.emplace_back(firstSpelling(*option), std::move(value));
    }
    return line;
}

std::string optionLabel(const OptionSpec& option) {
    std::string label;
    std::string_view rest = option.spellings;
    // For "-n|--lines" the first pass adds "-n" and cuts through the bar; the second adds ",
    // --lines" and stops, as no bar is left.
    while (true) {
        const auto bar = rest.find('|');
        if (!label.empty()) label += ", ";
        label += rest.substr(0, bar);
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    if (!option.valueName.empty()) label += fmt::format(" {}", option.valueName);
    return label;
}

}  // namespace kl::ctl
