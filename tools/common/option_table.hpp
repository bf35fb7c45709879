#pragma once
// The command lines of the development tools: a table of what each option sets, read from
// "--name value" and "--name=value" arguments.

#include <charconv>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace kl::tools {

// Takes an option's value; an error names the option.
using Setter = std::function<Status(std::string_view)>;

struct OptionTable {
    std::map<std::string, Setter, std::less<>> valued;
    std::map<std::string, std::function<void()>, std::less<>> flags;
};

template <class T>
Result<T> parseInteger(std::string_view text, std::string_view name, T min, T max) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return failf("--{}: expected an integer from {} to {}, got \"{}\"", name, min, max, text);
    }
    return value;
}

template <class T>
Setter integer(T& target, std::string_view name, T min, T max) {
    return [&target, name, min, max](std::string_view text) -> Status {
        auto value = parseInteger<T>(text, name, min, max);
        if (!value) return fail(value.error());
        target = *value;
        return {};
    };
}

// Milliseconds from 1 to a day.
Setter millis(std::chrono::milliseconds& target, std::string_view name);
Setter text(std::string& target);
// A URL path: it begins with "/".
Setter path(std::string& target);

// Applies args[from..] through the table.
Status applyOptions(const OptionTable& table, const std::vector<std::string_view>& args, std::size_t from);

// True when any argument is --help or -h.
bool wantsHelp(const std::vector<std::string_view>& args);

// The options that args[from..] set through the table that `table` makes for them.
template <class Options>
Result<Options> parseOptions(OptionTable (*table)(Options&), const std::vector<std::string_view>& args,
                             std::size_t from) {
    Options options;
    if (Status s = applyOptions(table(options), args, from); !s) return fail(s.error());
    return options;
}

}  // namespace kl::tools
