/*
 * Lays out tables, status words and JSON for standard output. Whether to colour is decided once,
 * in forStandardOutput, and kept in the Output object; table passes its status cells through
 * status, which obeys that choice. indentedJson works apart from it, parsing the text and letting
 * writeValue write it again.
 */
#include "output.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"

namespace kl::ctl {

namespace {

// Columns are aligned by characters, not bytes: a UTF-8 continuation byte takes no column.
std::size_t columns(std::string_view text) {
    // "é" is the bytes C3 A9: the second has the top bits 10 and is skipped, so the text counts as
    // one column.
    return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

void writeValue(JsonWriter& w, const JsonValue& value) {
    if (value.isObject()) {
        w.beginObject();
        for (const JsonMember member : JsonMembers(value)) {
            w.key(member.key);
            writeValue(w, member.value);
        }
        w.endObject();
    } else if (value.isArray()) {
        w.beginArray();
        for (const JsonValue element : JsonElements(value)) writeValue(w, element);
        w.endArray();
    } else {
        // Scalars are copied as their JSON text, so a number such as 1.0 keeps its digits and a
        // string its escapes.
        w.raw(value.text);
    }
}

}  // namespace

Output Output::forStandardOutput(bool noColourAsked) {
    const char* noColor = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as not set. Output sent to a pipe or a file is left plain, since
    // isatty is not 1 there.
    const bool colour = !noColourAsked && (noColor == nullptr || *noColor == '\0') && ::isatty(STDOUT_FILENO) == 1;
    return Output(colour);
}

void Output::table(const Table& table) const {
    std::vector<std::size_t> widths(table.header.size(), 0);
    const auto measure = [&](const std::vector<std::string>& row) {
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) widths[c] = std::max(widths[c], columns(row[c]));
    };
    measure(table.header);
    for (const auto& row : table.rows) measure(row);

    const auto print = [&](const std::vector<std::string>& row, bool isHeader) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const bool last = c + 1 == row.size();
            // Measured on the plain cell, because the escape codes that status adds take no room
            // on screen. A cell of 3 columns in a column 7 wide gets 7 - 3 + 2 = 6 spaces; the
            // last cell gets none.
            const std::string padding = last ? "" : std::string(widths[c] - columns(row[c]) + 2, ' ');
            const bool coloured = !isHeader && table.statusColumn == c;
            line += (coloured ? status(row[c]) : row[c]) + padding;
        }
        std::puts(line.c_str());
    };
    print(table.header, true);
    for (const auto& row : table.rows) print(row, false);
}

std::string Output::status(std::string_view text) const {
    if (!colour_) return std::string(text);
    const char* code = text == "running" ? "32" : text == "crashed" ? "31" : text == "stopped" ? "33" : nullptr;
    if (code == nullptr) return std::string(text);
    return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
}

std::string indentedJson(std::string_view json) {
    JsonParser parser;
    auto value = parser.parse(json);
    if (!value) return std::string(json);
    std::string out;
    JsonWriter w(out, 2);
    writeValue(w, *value);
    return out;
}

}  // namespace kl::ctl
