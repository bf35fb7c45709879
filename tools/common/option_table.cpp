/*
 * Turns command-line arguments into assignments through a table of flags and of options with a
 * value. The setters made here keep a reference to their target, so the target must outlive the
 * table. Arguments are applied from left to right: a repeated option overwrites the earlier value,
 * and an error leaves the earlier changes in place.
 */
#include "option_table.hpp"

#include <optional>

namespace kl::tools {

Setter millis(std::chrono::milliseconds& target, std::string_view name) {
    return [&target, name](std::string_view text) -> Status {
        // Accepts 1 to 86400000 milliseconds, which is up to one day.
        auto value = parseInteger<std::int64_t>(text, name, 1, 86'400'000);
        if (!value) return fail(value.error());
        target = std::chrono::milliseconds(*value);
        return {};
    };
}

Setter text(std::string& target) {
    return [&target](std::string_view value) -> Status {
        target = std::string(value);
        return {};
    };
}

Setter path(std::string& target) {
    return [&target](std::string_view value) -> Status {
        if (value.empty() || value.front() != '/') return fail("--path: must begin with \"/\"");
        target = std::string(value);
        return {};
    };
}

Status applyOptions(const OptionTable& table, const std::vector<std::string_view>& args, std::size_t from) {
    for (std::size_t i = from; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (!arg.starts_with("--")) return failf("unexpected argument \"{}\"", arg);
        arg.remove_prefix(2);
        const std::size_t eq = arg.find('=');
        const std::string_view name = arg.substr(0, eq);
        // A flag matches only without "="; "--name=x" goes on to the options with a value.
        if (auto flag = table.flags.find(name); flag != table.flags.end() && eq == std::string_view::npos) {
            flag->second();
            continue;
        }
        auto setter = table.valued.find(name);
        if (setter == table.valued.end()) return failf("unknown option --{}", name);
        std::optional<std::string_view> value;
        if (eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as it stands, even if it begins with "--".
            value = args[++i];
        } else {
            return failf("--{}: missing value", name);
        }
        if (Status s = setter->second(*value); !s) return s;
    }
    return {};
}

bool wantsHelp(const std::vector<std::string_view>& args) {
    for (std::string_view arg : args) {
        // Matches at any position, including where an option's value would stand.
        if (arg == "--help" || arg == "-h") return true;
    }
    return false;
}

}  // namespace kl::tools
