// The commands that list logics and drive their lifecycle, and the store's.

#include <cstdio>

#include <fmt/format.h>

#include "commands.hpp"
#include "common/json/json_writer.hpp"
#include "json_fields.hpp"

namespace kl::ctl {

namespace {

// A read shown as "key: value" lines for people.
Outcome showObject(const Context& ctx, const std::string& target, std::string_view what) {
    // With --json showAnswer prints the body and never calls this lambda, so only the output for
    // people passes through printFields.
    return showAnswer(ctx.client, ctx.json, target, what, [&](const JsonValue& value) -> Outcome {
        printFields(ctx.out, value);
        return {};
    });
}

// An action on one logic; people are told it happened, scripts get the answer's body.
Outcome act(const Context& ctx, std::string_view method, std::string_view name, std::string_view route,
            std::string_view done) {
    // The name goes through logicPath, which builds the target, while the message below prints it
    // as the user typed it. Nothing is reported as done unless the call succeeded.
    auto answer = ctx.client.call(method, logicPath(name, route));
    if (!answer) return std::unexpected(answer.error());
    if (ctx.json) {
        printBody(*answer);
    } else {
        fmt::print("{}: {}\n", name, done);
    }
    return {};
}

}  // namespace

Outcome runList(const Context& ctx, const Invocation& inv) {
    // --json wins over --names: showAnswer then prints the whole body and the lambda does not run.
    return showAnswer(ctx.client, ctx.json, "/logics", "logics", [&](const JsonValue& logics) -> Outcome {
        if (!logics.isArray()) return refused("logics: expected an array");
        // The status column is index 1, counted from zero; it must move along with "STATUS" if
        // columns are added before it.
        Table table{.header = {"NAME", "STATUS", "ACTIVE", "RUNNING", "DESCRIPTION"}, .statusColumn = 1};
        for (const JsonValue logic : JsonElements(logics)) {
            // Names are printed as they are met and add no row, which is why the table is skipped
            // after the loop: otherwise its header would follow the names.
            if (inv.has("--names")) {
                fmt::print("{}\n", textOf(logic, "name"));
                continue;
            }
            // A layout error takes the place of the description, so a broken logic shows its
            // reason in the list. A missing or null member reads as "", which means no error here.
            const std::string layoutError = textOf(logic, "layout_error");
            std::string description = layoutError.empty() ? textOf(logic, "description") : "layout error: " + layoutError;
            std::string running = textOf(logic, "running_version");
            // textOf gives a JSON boolean as its JSON text, hence the comparison with the word
            // "true". A missing member gives "" and adds no note.
            if (textOf(logic, "restart_pending") == "true") running += " (restart pending)";
            table.rows.push_back({textOf(logic, "name"), textOf(logic, "status"), textOf(logic, "active_version"),
                                  std::move(running), std::move(description)});
        }
        if (!inv.has("--names")) ctx.out.table(table);
        return {};
    });
}

Outcome runStatus(const Context& ctx, const Invocation& inv) {
    // inv.args[0] is read without a test here and in the commands below; they rely on
    // checkArguments in main.cpp having refused a call with too few arguments, according to the
    // command table.
    return showObject(ctx, logicPath(inv.args[0]), "status");
}

Outcome runStats(const Context& ctx, const Invocation& inv) {
    return showObject(ctx, logicPath(inv.args[0], "/stats"), "stats");
}

Outcome runCreate(const Context& ctx, const Invocation& inv) {
    std::string body;
    JsonWriter w(body);
    w.beginObject();
    w.member("name", inv.args[0]);
    // Without --description the member is left out of the body altogether, which is not the same
    // as sending an empty text.
    if (auto description = inv.value("--description")) w.member("description", *description);
    w.endObject();
    auto answer = ctx.client.call("POST", "/logics", std::move(body));
    if (!answer) return std::unexpected(answer.error());
    if (ctx.json) {
        printBody(*answer);
        return {};
    }
    // Parsed only for people, who are shown the version number the service gave the new logic;
    // --json has already returned the body untouched.
    JsonParser parser;
    auto summary = parseAnswer(parser, answer->body, "create");
    if (!summary) return std::unexpected(summary.error());
    fmt::print("{}: created with version {} (stopped)\n", inv.args[0], textOf(*summary, "active_version"));
    return {};
}

// The lifecycle commands differ only in route and message; act does the call, the error and the
// --json output for them.
Outcome runStart(const Context& ctx, const Invocation& inv) { return act(ctx, "POST", inv.args[0], "/start", "started"); }
Outcome runStop(const Context& ctx, const Invocation& inv) { return act(ctx, "POST", inv.args[0], "/stop", "stopped"); }
Outcome runRefresh(const Context& ctx, const Invocation& inv) {
    return act(ctx, "POST", inv.args[0], "/refresh", "refreshed");
}
Outcome runReload(const Context& ctx, const Invocation& inv) {
    return act(ctx, "POST", inv.args[0], "/reload", "reloaded onto its active version");
}
Outcome runRollback(const Context& ctx, const Invocation& inv) {
    return act(ctx, "POST", inv.args[0], "/rollback", "rolled back");
}
// The empty route adds nothing after the logic's name, so DELETE addresses the logic itself;
// runStore sends the same method to "/store" and removes only the data.
Outcome runDelete(const Context& ctx, const Invocation& inv) { return act(ctx, "DELETE", inv.args[0], "", "deleted"); }

Outcome runStore(const Context& ctx, const Invocation& inv) {
    const std::string& name = inv.args[0];
    if (inv.has("--clear")) {
        // Refused before a request is sent: a KEY beside --clear could be read as clearing that
        // key alone, while the request empties the whole store.
        if (inv.args.size() > 1) return usageError("store: --clear empties the whole store; give no KEY");
        return act(ctx, "DELETE", name, "/store", "store emptied");
    }
    auto answer = ctx.client.call("GET", logicPath(name, "/store"));
    if (!answer) return std::unexpected(answer.error());
    // Only the whole store can be passed on as the service sent it. With a KEY the body must be
    // parsed even for --json, to pick out one member.
    if (ctx.json && inv.args.size() == 1) {
        printBody(*answer);
        return {};
    }
    JsonParser parser;
    auto store = parseAnswer(parser, answer->body, "store");
    if (!store) return std::unexpected(store.error());
    if (!store->isObject()) return refused("store: expected an object");
    if (inv.args.size() > 1) {
        // Keys are matched exactly: a store may hold "a" and "A" apart.
        for (const JsonMember member : JsonMembers(*store)) {
            if (member.key != inv.args[1]) continue;
            // Both forms print JSON, so a string value keeps its quotes; --json gives the member's
            // text as it came, the other form lays it out over indented lines.
            fmt::print("{}\n", ctx.json ? std::string(member.value.text) : indentedJson(member.value.text));
            return {};
        }
        // A missing key is a refusal and not empty output, so a script can tell it from a key that
        // holds an empty value.
        return refused(fmt::format("{}: no key {} in its store", name, inv.args[1]));
    }
    Table table{.header = {"KEY", "VALUE"}};
    for (const JsonMember member : JsonMembers(*store)) table.rows.push_back({std::string(member.key), std::string(member.value.text)});
    ctx.out.table(table);
    return {};
}

}  // namespace kl::ctl
