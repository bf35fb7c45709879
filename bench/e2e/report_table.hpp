#pragma once
// The one table that `make bench` prints: sections of rows, each row a benchmark with its main
// figure, the figure checked against its engineering target (when it has one) and the details.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kl::bench {

// A figure compared with its target, shown as "ratio 0.97 (target >= 0.5) ok".
struct TargetCheck {
    std::string figure;  // "ratio 0.97"
    std::string target;  // ">= 0.5"
    bool met = false;
};

struct Row {
    std::string name;
    std::string figure;
    std::optional<TargetCheck> check;
    std::string details;
};

struct Section {
    std::string title;
    std::vector<Row> rows;
};

// A row for a measurement that could not be made: the reason stands in the details.
Row failedRow(std::string name, const std::string& why);

void printTable(std::FILE* out, const std::vector<Section>& sections, const std::vector<std::string>& notes);

}  // namespace kl::bench
