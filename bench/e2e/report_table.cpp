/*
 * Prints benchmark results as aligned text in two passes: the first finds the widest cell of each
 * column over all sections, the second prints with those widths. A measurement that failed is an
 * ordinary row here, so it takes its place in the table beside the others.
 */
#include "report_table.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kl::bench {

namespace {

constexpr std::string_view indent = "  ";

// Called once to measure the column and again to print it, so it must give the same text both
// times. No target gives an empty cell.
std::string checkText(const std::optional<TargetCheck>& check) {
    if (!check) return "";
    return fmt::format("{} (target {}) {}", check->figure, check->target, check->met ? "ok" : "MISSED");
}

// The reason may span lines (a child's log tail); the table keeps one line per row.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

}  // namespace

Row failedRow(std::string name, const std::string& why) {
    return Row{.name = std::move(name), .figure = "FAILED", .check = std::nullopt, .details = oneLine(why)};
}

void printTable(std::FILE* out, const std::vector<Section>& sections, const std::vector<std::string>& notes) {
    std::size_t nameWidth = std::string_view("benchmark").size();
    std::size_t figureWidth = std::string_view("figure").size();
    std::size_t checkWidth = std::string_view("against target").size();
    std::size_t detailsWidth = std::string_view("details").size();
    for (const Section& section : sections) {
        for (const Row& row : section.rows) {
            nameWidth = std::max(nameWidth, indent.size() + row.name.size());
            figureWidth = std::max(figureWidth, row.figure.size());
            checkWidth = std::max(checkWidth, checkText(row.check).size());
            detailsWidth = std::max(detailsWidth, row.details.size());
        }
    }
    // Figures are aligned right, the other columns left. The details come last and are not padded,
    // and the blanks left by empty cells at the end of a line are trimmed.
    const auto line = [&](std::string_view name, std::string_view figure, std::string_view check,
                          std::string_view details) {
        std::string text = fmt::format("{:<{}}  {:>{}}  {:<{}}  {}", name, nameWidth, figure, figureWidth, check,
                                       checkWidth, details);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        fmt::print(out, "{}\n", text);
    };
    line("benchmark", "figure", "against target", "details");
    // The 6 covers the three two-space gaps between the four columns.
    fmt::print(out, "{}\n", std::string(nameWidth + figureWidth + checkWidth + detailsWidth + 6, '-'));
    for (const Section& section : sections) {
        fmt::print(out, "{}\n", section.title);
        for (const Row& row : section.rows) {
            line(fmt::format("{}{}", indent, row.name), row.figure, checkText(row.check), row.details);
        }
    }
    if (!notes.empty()) fmt::print(out, "\n");
    for (const std::string& note : notes) fmt::print(out, "{}\n", note);
}

}  // namespace kl::bench
