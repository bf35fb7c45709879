/*
 * Turns a JSON file of keystroke latencies into a report section with two rows. Three named cases
 * are read, and the first that is absent or malformed fails the whole result. Only the 5,000-line
 * editor case is held against the target; the textarea case appears in that row's details as a
 * yardstick.
 */
#include "console_results.hpp"

#include <fmt/format.h>

#include "common/files/files.hpp"
#include "common/json/json_reader.hpp"
#include "figures.hpp"

namespace kl::bench {

namespace {

constexpr double targetMs = 16;

struct KeyFigures {
    double p50Ms = 0;
    double p95Ms = 0;
    double keys = 0;
};

// A case must be an object holding all three numbers. Errors carry the case name, and a missing
// member is named too.
Result<KeyFigures> readCase(const JsonValue& doc, std::string_view name) {
    auto found = findMember(doc, name);
    if (!found || !found->isObject()) return failf("no {}", name);
    KeyFigures f;
    // Pairs each JSON field with the place in `f` it fills, so one loop body handles lookup,
    // conversion and errors for all three.
    for (auto [field, into] : {std::pair{"p50_ms", &f.p50Ms}, {"p95_ms", &f.p95Ms}, {"keys", &f.keys}}) {
        auto member = findMember(*found, field);
        if (!member) return failf("{}: no {}", name, field);
        auto value = readNumber(*member, field);
        if (!value) return wrapped(name, value.error());
        *into = *value;
    }
    return f;
}

std::string latency(const KeyFigures& f) {
    // The file holds milliseconds and the formatter takes microseconds: 3.2 becomes 3200 and
    // prints as "3.20 ms".
    return fmt::format("p50 {}, p95 {}", formatMicros(f.p50Ms * 1000), formatMicros(f.p95Ms * 1000));
}

}  // namespace

Result<Section> readConsoleResults(const std::filesystem::path& jsonFile) {
    auto text = readFile(jsonFile);
    if (!text) return wrapped("console results", text.error());
    JsonParser parser;
    auto doc = parser.parse(*text);
    if (!doc || !doc->isObject()) return fail("console results: not a JSON object");
    auto large = readCase(*doc, "editor_5000");
    auto small = readCase(*doc, "editor_200");
    auto reference = readCase(*doc, "textarea_5000");
    // All three are checked before any is dereferenced below; with several failures, the first in
    // this order is reported.
    for (const auto* read : {&large, &small, &reference}) {
        if (!*read) return wrapped("console results", read->error());
    }
    // A p50 of 8 ms against 2 ms gives 4. A zero reference yields 0 instead of a division by zero.
    const double ratio = reference->p50Ms > 0 ? large->p50Ms / reference->p50Ms : 0;
    Section section{.title = "console in headless Chromium (a key's dispatch to the display updated and laid out)", .rows = {}};
    section.rows.push_back(Row{
        .name = "keystroke, script editor, 5,000 lines",
        .figure = latency(*large),
        .check = TargetCheck{"p50 " + formatMicros(large->p50Ms * 1000), fmt::format("<= {} ms", targetMs),
                             large->p50Ms <= targetMs},
        .details = fmt::format("{} keys; a plain textarea with the same lines: {} (editor/textarea p50 {})",
                               formatCount(large->keys), latency(*reference), formatFixed(ratio))});
    // This row has no target, so it is shown for comparison and carries no check.
    section.rows.push_back(Row{.name = "keystroke, script editor, 200 lines",
                               .figure = latency(*small),
                               .check = std::nullopt,
                               .details = fmt::format("{} keys", formatCount(small->keys))});
    return section;
}

}  // namespace kl::bench
