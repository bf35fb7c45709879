// The commands on a logic's versions: list, edit versions.yml, activate, delete, deploy a new one,
// and the history of the active version.

#include <cstdio>

#include <fmt/format.h>

#include "commands.hpp"
#include "common/files/files.hpp"
#include "common/json/json_writer.hpp"
#include "json_fields.hpp"

namespace kl::ctl {

namespace {

// What a version's flags say, as one column.
std::string versionState(const JsonValue& version) {
    // The order of the flag list below fixes the order in the column, with the incompatibility
    // last. A version that is active and immutable and has the incompatible text "old" gives
    // "active, immutable, incompatible: old"; one with nothing set gives an empty cell.
    std::vector<std::string> states;
    for (std::string_view flag : {"active", "running", "missing", "immutable"}) {
        if (textOf(version, flag) == "true") states.emplace_back(flag);
    }
    if (const std::string why = textOf(version, "incompatible"); !why.empty()) states.push_back("incompatible: " + why);
    std::string joined;
    // No collected state is empty, so joined is empty only before the first one, and the separator
    // lands only between states.
    for (const std::string& state : states) joined += (joined.empty() ? "" : ", ") + state;
    return joined;
}

}  // namespace

// With --edit the command hands over to editAndPut and shows no table. Otherwise showAnswer
// fetches the versions, and the callback turns them into rows.
Outcome runVersions(const Context& ctx, const Invocation& inv) {
    const std::string& name = inv.args[0];
    if (inv.has("--edit")) return editAndPut(ctx, name, logicPath(name, "/versions"), "versions.yml");
    return showAnswer(ctx.client, ctx.json, logicPath(name, "/versions"), "versions", [&](const JsonValue& versions) -> Outcome {
        // A layout error does not end the command: it is printed above the table, and whatever
        // versions the answer holds are still listed.
        if (const std::string error = textOf(versions, "layout_error"); !error.empty()) {
            fmt::print("layout error: {}\n", error);
        }
        Table table{.header = {"VERSION", "SOURCE", "PROTOCOL", "STATE"}};
        // If the list is missing or is not an array, the table keeps its header and has no rows.
        if (const auto rows = findMember(versions, "versions"); rows && rows->isArray()) {
            for (const JsonValue v : JsonElements(*rows)) {
                table.rows.push_back({textOf(v, "version"), textOf(v, "source"), textOf(v, "protocol"), versionState(v)});
            }
        }
        ctx.out.table(table);
        return {};
    });
}

// The version goes through pathSegment because it is free text placed inside a request path. The
// answer's body is not used: only a failed call matters, and with --json a success prints nothing.
Outcome runActivate(const Context& ctx, const Invocation& inv) {
    const std::string& name = inv.args[0];
    const std::string& version = inv.args[1];
    auto answer = ctx.client.call("POST", logicPath(name, "/versions/" + pathSegment(version) + "/activate"));
    if (!answer) return std::unexpected(answer.error());
    if (!ctx.json) fmt::print("{}: version {} is active\n", name, version);
    return {};
}

// Works like runActivate, but sends DELETE to the version's own path, with no action after it.
Outcome runDeleteVersion(const Context& ctx, const Invocation& inv) {
    const std::string& name = inv.args[0];
    const std::string& version = inv.args[1];
    auto answer = ctx.client.call("DELETE", logicPath(name, "/versions/" + pathSegment(version)));
    if (!answer) return std::unexpected(answer.error());
    if (!ctx.json) fmt::print("{}: version {} deleted\n", name, version);
    return {};
}

// Saves a script as a new version and, with --reload, asks for a reload in a second request. The
// steps depend on each other: the file must be readable before anything is sent, and the first
// answer must parse before the reload is requested.
Outcome runDeploy(const Context& ctx, const Invocation& inv) {
    const std::string& name = inv.args[0];
    auto script = readFile(inv.args[1]);
    if (!script) return refused(fmt::format("deploy: {}", script.error().message()));
    std::string body;
    JsonWriter w(body);
    w.beginObject();
    w.member("content", *script);
    // The member is left out when --from is absent, so a script x sent with --from v1 gives
    // {"content":"x","from":"v1"}, and without it {"content":"x"}.
    if (auto from = inv.value("--from")) w.member("from", *from);
    w.endObject();
    auto answer = ctx.client.call("POST", logicPath(name, "/versions"), std::move(body));
    if (!answer) return std::unexpected(answer.error());
    JsonParser parser;
    auto created = parseAnswer(parser, answer->body, "deploy");
    if (!created) return std::unexpected(created.error());
    // The new version's name is not an argument of the command; it is known only from the answer,
    // and both messages below use it.
    const std::string version = textOf(*created, "version");
    // Printed before the reload, so the user learns which version was saved even if the second
    // request fails.
    if (ctx.json) {
        printBody(*answer);
    } else {
        fmt::print("{}: version {} saved and active\n", name, version);
    }
    if (!inv.has("--reload")) return {};
    auto reloaded = ctx.client.call("POST", logicPath(name, "/reload"));
    // An error here does not undo the deploy: the first request has already gone through, and only
    // the reload needs repeating.
    if (!reloaded) return std::unexpected(reloaded.error());
    if (!ctx.json) fmt::print("{}: reloaded onto {}\n", name, version);
    return {};
}

Outcome runHistory(const Context& ctx, const Invocation& inv) {
    return showAnswer(ctx.client, ctx.json, logicPath(inv.args[0], "/history"), "history", [&](const JsonValue& history) -> Outcome {
        // The history answer is itself the array, unlike the versions answer, which is an object
        // with the list under a key.
        if (!history.isArray()) return refused("history: expected an array");
        Table table{.header = {"TIME", "FROM", "TO", "REASON"}};
        for (const JsonValue change : JsonElements(history)) {
            std::string reason = textOf(change, "reason");
            // A change that reverses another says so in the same column: reason rollback with
            // undoes 7 becomes "rollback (undoes 7)".
            if (const std::string undoes = textOf(change, "undoes"); !undoes.empty()) reason += " (undoes " + undoes + ")";
            // An empty origin is shown as a dash, so the column does not look as if a value had
            // been lost.
            const std::string from = textOf(change, "from");
            table.rows.push_back({textOf(change, "ts"), from.empty() ? "-" : from, textOf(change, "to"), std::move(reason)});
        }
        ctx.out.table(table);
        return {};
    });
}

}  // namespace kl::ctl
