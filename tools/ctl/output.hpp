#pragma once
// What korvelund-ctl prints for people: aligned tables, a logic's status in colour when the
// output is a terminal, and JSON laid out one member per line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kl::ctl {

struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::optional<std::size_t> statusColumn;  // coloured by its value when colour is on
};

class Output {
public:
    explicit Output(bool colour) : colour_(colour) {}

    // Colour when standard output is a terminal, NO_COLOR is not set and --no-color not given.
    static Output forStandardOutput(bool noColourAsked);

    void table(const Table& table) const;
    // A logic status ("running", "stopped", "crashed") coloured as its meaning.
    std::string status(std::string_view text) const;

private:
    bool colour_;
};

// The JSON text laid out with two spaces per level; `json` must be valid.
std::string indentedJson(std::string_view json);

}  // namespace kl::ctl
