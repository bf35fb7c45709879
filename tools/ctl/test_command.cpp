// `test NAME`: a script tried on envelopes in a throwaway sandbox, and what it would have done.

#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "commands.hpp"
#include "common/files/files.hpp"
#include "common/json/json_writer.hpp"
#include "json_fields.hpp"

namespace kl::ctl {

namespace {

// An --envelope value: JSON text, or @FILE holding it. Checked here, so that a typo is a usage
// error rather than the service's 400.
CtlResult<std::string> envelopeText(const std::string& value) {
    // The text to check starts as the argument itself, so {"a":1} is used as given, while @a.json
    // is replaced below by the content of the file a.json.
    std::string text = value;
    if (value.starts_with('@')) {
        auto content = readFile(value.substr(1));
        // A file that cannot be read is a refusal, unlike bad JSON further down, which is a usage
        // error; both messages quote the value as typed, with its @.
        if (!content) return refused(fmt::format("test: --envelope {}: {}", value, content.error().message()));
        text = std::move(*content);
    }
    JsonParser parser;
    auto parsed = parser.parse(text);
    if (!parsed) return usageError(fmt::format("test: --envelope {}: {}", value, parsed.error().message()));
    // Valid JSON is not enough: [1] or "x" parses but is turned down here, because each entry of
    // the envelopes array has to be an object.
    if (!parsed->isObject()) return usageError(fmt::format("test: --envelope {}: expected a JSON object", value));
    return text;
}

// Builds the request from the options. With --envelope {"a":1} and --advance 500 and no --script
// it gives {"envelopes":[{"a":1}],"advance_ms":500}; a member whose option is absent is left out,
// but envelopes is written even when its array is empty. The first bad option ends the build, so a
// half-written body is not returned.
CtlResult<std::string> requestBody(const Invocation& inv) {
    std::string body;
    JsonWriter w(body);
    w.beginObject();
    if (auto file = inv.value("--script")) {
        auto script = readFile(*file);
        if (!script) return refused(fmt::format("test: --script: {}", script.error().message()));
        w.member("script", *script);
    }
    w.key("envelopes");
    w.beginArray();
    for (const std::string& value : inv.values("--envelope")) {
        auto text = envelopeText(value);
        if (!text) return std::unexpected(text.error());
        // The text goes in as it stands, without quoting or escaping. That works only because
        // envelopeText has already parsed it; unchecked text here could break the whole body.
        w.raw(*text);
    }
    w.endArray();
    if (auto advance = inv.value("--advance")) {
        std::int64_t ms = 0;
        const auto [end, ec] = std::from_chars(advance->data(), advance->data() + advance->size(), ms);
        // The number must fill the whole argument. 500ms stops at the m, so end falls short; an
        // empty value or one beyond 64 bits sets ec; -1 parses and is caught by the last test.
        if (ec != std::errc() || end != advance->data() + advance->size() || ms < 0) {
            return usageError(fmt::format("test: --advance {}: expected milliseconds", *advance));
        }
        w.member("advance_ms", ms);
    }
    w.endObject();
    // Writer errors are looked at once, after the object is closed, rather than after each member,
    // so this check must stay ahead of the return.
    if (!w.ok()) return usageError(fmt::format("test: {}", w.status().error().message()));
    return body;
}

// A missing key or a value that is not an array prints nothing, not even the title; an empty array
// prints the title alone.
void printList(std::string_view title, const JsonValue& report, std::string_view key) {
    const auto list = findMember(report, key);
    if (!list || !list->isArray()) return;
    fmt::print("{}:\n", title);
    for (const JsonValue item : JsonElements(*list)) {
        // Strings are printed without their quotes and anything else as its JSON text. The
        // unchecked get_string relies on the is_string test in the same expression.
        fmt::print("  {}\n", item.element.is_string() ? std::string(item.element.get_string().value_unsafe())
                                                     : std::string(item.text));
    }
}

// Prints one line per call. A call of kind send on topic a that took 12 µs and failed with the
// error full reads: send FAILED 12 µs topic a: full. The topic and the error appear only where
// they apply.
void printCalls(const JsonValue& report) {
    const auto calls = findMember(report, "calls");
    if (!calls || !calls->isArray()) return;
    fmt::print("calls:\n");
    for (const JsonValue call : JsonElements(*calls)) {
        // Any text but true counts as a failure, the same test that passed uses, so the printed
        // lines and the exit status agree.
        const bool ok = textOf(call, "ok") == "true";
        std::string line = fmt::format("  {} {} {} µs", textOf(call, "kind"), ok ? "ok" : "FAILED", textOf(call, "duration_us"));
        if (const std::string topic = textOf(call, "topic"); !topic.empty()) line += " topic " + topic;
        if (!ok) line += ": " + textOf(call, "error");
        fmt::print("{}\n", line);
    }
}

// A run passes when the script loaded, every call succeeded and nothing stopped it.
bool passed(const JsonValue& report) {
    // A stop reason fails the run even when every listed call succeeded.
    if (textOf(report, "loaded") != "true" || !textOf(report, "stopped").empty()) return false;
    const auto calls = findMember(report, "calls");
    // A script that loaded and was not stopped passes without a calls array, as there is no failed
    // call to find.
    if (!calls || !calls->isArray()) return true;
    for (const JsonValue call : JsonElements(*calls)) {
        if (textOf(call, "ok") != "true") return false;
    }
    return true;
}

}  // namespace

// The body is complete before anything is sent, so a mistake in the options costs no request. The
// report is parsed in both output modes, because the verdict at the end depends on it.
Outcome runTest(const Context& ctx, const Invocation& inv) {
    auto body = requestBody(inv);
    if (!body) return std::unexpected(body.error());
    auto answer = ctx.client.call("POST", logicPath(inv.args[0], "/test"), std::move(*body));
    if (!answer) return std::unexpected(answer.error());
    JsonParser parser;
    auto report = parseAnswer(parser, answer->body, "test");
    if (!report) return std::unexpected(report.error());
    if (ctx.json) {
        printBody(*answer);
    } else {
        const bool loaded = textOf(*report, "loaded") == "true";
        fmt::print("loaded: {}\n", loaded ? "yes" : "no — " + textOf(*report, "error"));
        printList("subscriptions", *report, "subscriptions");
        printList("sent", *report, "sent");
        printList("log", *report, "log");
        printCalls(*report);
        fmt::print("memory: {} bytes\n", textOf(*report, "memory_bytes"));
        if (const std::string stopped = textOf(*report, "stopped"); !stopped.empty()) fmt::print("stopped: {}\n", stopped);
        if (textOf(*report, "truncated") == "true") fmt::print("(the report was cut short)\n");
    }
    // This comes after both kinds of output, so with --json a failed script still prints its
    // report and then ends with exitRefused.
    if (!passed(*report)) return std::unexpected(Failure{exitRefused, "test: the script failed — see above"});
    return {};
}

}  // namespace kl::ctl
