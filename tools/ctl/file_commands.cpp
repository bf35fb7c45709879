// The commands that read and write a logic's files: config.yml, main.lua, README.md and its log.

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "commands.hpp"
#include "common/json/json_writer.hpp"
#include "editor.hpp"
#include "json_fields.hpp"

namespace kl::ctl {

namespace {

std::string contentBody(std::string_view content) {
    std::string body;
    JsonWriter w(body);
    w.beginObject();
    w.member("content", content);
    w.endObject();
    return body;
}

// The `content` of a file answer.
CtlResult<std::string> readContent(const Context& ctx, const std::string& target, std::string* wholeBody = nullptr) {
    auto answer = ctx.client.call("GET", target);
    if (!answer) return std::unexpected(answer.error());
    JsonParser parser;
    auto value = parseAnswer(parser, answer->body, "content");
    if (!value) return std::unexpected(value.error());
    if (wholeBody != nullptr) *wholeBody = answer->body;
    return textOf(*value, "content");
}

// Prints a file: its text for people, the API's answer for --json.
Outcome printFile(const Context& ctx, const std::string& target) {
    std::string body;
    auto content = readContent(ctx, target, &body);
    if (!content) return std::unexpected(content.error());
    std::fputs((ctx.json ? body : *content).c_str(), stdout);
    return {};
}

// Opens a file's text in the editor and hands the changed text to `save`.
template <class Save>
Outcome editFile(const Context& ctx, const std::string& name, const std::string& target, std::string_view suffix,
                 Save save) {
    auto content = readContent(ctx, target);
    if (!content) return std::unexpected(content.error());
    auto edited = editText(*content, suffix);
    if (!edited) return std::unexpected(edited.error());
    if (!*edited) {
        fmt::print("{}: no change, nothing saved\n", name);
        return {};
    }
    return save(**edited);
}

// The lines of `text`, each without its line feed.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Where the lines of a newer tail begin that `seen` has not shown: after the last place where
// the newest lines already shown appear. A window that no longer holds them is new as a whole.
std::size_t firstUnseen(const std::vector<std::string>& seen, const std::vector<std::string>& now) {
    const std::size_t anchor = std::min<std::size_t>(seen.size(), 5);
    if (anchor == 0) return 0;
    for (std::size_t end = now.size(); end >= anchor; --end) {
        if (std::equal(seen.end() - static_cast<std::ptrdiff_t>(anchor), seen.end(),
                       now.begin() + static_cast<std::ptrdiff_t>(end - anchor))) {
            return end;
        }
    }
    return 0;
}

CtlResult<int> lineCount(const Invocation& inv) {
    const std::string text = inv.value("-n").value_or("50");
    int count = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (ec != std::errc() || end != text.data() + text.size() || count < 1 || count > 4999) {
        return usageError(fmt::format("logs: -n {}: expected a count from 1 to 4999", text));
    }
    return count;
}

}  // namespace

Outcome editAndPut(const Context& ctx, const std::string& name, const std::string& target, std::string_view fileName) {
    return editFile(ctx, name, target, ".yml", [&](const std::string& text) -> Outcome {
        auto answer = ctx.client.call("PUT", target, contentBody(text));
        if (!answer) return std::unexpected(answer.error());
        fmt::print("{}: {} saved\n", name, fileName);
        return {};
    });
}

Outcome runConfig(const Context& ctx, const Invocation& inv) {
    const std::string& name = inv.args[0];
    const std::string target = logicPath(name, "/config");
    if (!inv.has("--edit")) return printFile(ctx, target);
    return editAndPut(ctx, name, target, "config.yml");
}

Outcome runScript(const Context& ctx, const Invocation& inv) {
    const std::string& name = inv.args[0];
    std::string target = logicPath(name, "/script");
    if (inv.args.size() > 1) target += "?version=" + pathSegment(inv.args[1]);
    if (!inv.has("--edit")) return printFile(ctx, target);
    if (inv.args.size() > 1) return usageError("script: --edit edits the active version's script; give no VERSION");
    const std::string putTarget = inv.has("--as-new-version") ? target + "?as_new_version=1" : target;
    return editFile(ctx, name, target, ".lua", [&](const std::string& text) -> Outcome {
        auto answer = ctx.client.call("PUT", putTarget, contentBody(text));
        if (!answer) return std::unexpected(answer.error());
        if (answer->status == 204) {
            fmt::print("{}: main.lua saved\n", name);
            return {};
        }
        JsonParser parser;
        auto saved = parseAnswer(parser, answer->body, "script");
        if (!saved) return std::unexpected(saved.error());
        fmt::print("{}: saved as version {}, now active\n", name, textOf(*saved, "version"));
        return {};
    });
}

Outcome runReadme(const Context& ctx, const Invocation& inv) { return printFile(ctx, logicPath(inv.args[0], "/readme")); }

// `tail` counts the pieces between line feeds, and a log ends in one: N lines take N + 1.
Outcome runLogs(const Context& ctx, const Invocation& inv) {
    auto count = lineCount(inv);
    if (!count) return std::unexpected(count.error());
    const std::string& name = inv.args[0];
    if (!inv.has("-f")) return printFile(ctx, logicPath(name, fmt::format("/logs?tail={}", *count + 1)));
    if (ctx.json) return usageError("logs: --follow prints lines, not JSON");

    // Followed by asking for the end of the log once a second and printing what is new.
    constexpr int followWindow = 1000;
    std::vector<std::string> seen;
    std::string target = logicPath(name, fmt::format("/logs?tail={}", *count + 1));
    while (true) {
        auto content = readContent(ctx, target);
        if (!content) return std::unexpected(content.error());
        std::vector<std::string> lines = splitLines(*content);
        for (std::size_t i = firstUnseen(seen, lines); i < lines.size(); ++i) fmt::print("{}\n", lines[i]);
        std::fflush(stdout);
        if (!lines.empty()) seen = std::move(lines);
        target = logicPath(name, fmt::format("/logs?tail={}", followWindow));
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace kl::ctl
