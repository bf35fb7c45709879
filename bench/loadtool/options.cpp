/*
 * Turns the command line into one Command variant, whose alternative tells main() which mode to
 * run. The first argument selects a mode, and each mode has a function that builds a table from
 * option names to setters writing straight into that mode's options struct. parseMode() hands the
 * table function to the shared option parser and wraps the outcome, passing an error on unchanged.
 * The setters hold references, so a table must not be used after the options object it was built
 * for is gone.
 */
#include "options.hpp"

#include "option_table.hpp"

namespace kl::load {

namespace {

using namespace kl::tools;

// The defaults quoted here are written out by hand, while the real ones are the member
// initializers in options.hpp, so a change to one needs the same change to the other. The raw
// string ends at the first closing parenthesis followed directly by a double quote, so the text
// must not contain that pair.
constexpr std::string_view usage = R"(korvelund-load: the end-to-end load tool, as clients of a hub or as the hub of one client

Usage:
  korvelund-load load --port N [opts]   measure a round trip through a running hub
  korvelund-load echo --port N [opts]   answer every envelope without Lua (transport ceiling)
  korvelund-load bench [opts]           be the hub of one client and measure it under load
  korvelund-load --help

The hub that load and echo dial is korvelund-devhub (tools/devhub).

load options (prints one JSON summary line on standard output):
  --port N, --path P       the hub (default path /ws)
  --name NAME              source of its envelopes (default "load")
  --topic T                topic to publish on (default bench.in)
  --reply P                pattern to subscribe for the answers (default bench.out)
  --count N                envelopes to send (default 10000)
  --rate R                 envelopes per second (default 0: as fast as the window allows)
  --window W               envelopes in flight at most (default 64)
  --expect K               answers expected per envelope (default 1)
  --payload-bytes B        pad each payload with B bytes of text
  --timeout MS             give up after MS without an answer (default 5000)
  --warmup-timeout MS      wait for a first answer before measuring (default 10000)
  Each envelope carries "seq" = 1..N and payload {"i":N-1,...}; an answer is matched to its
  envelope by its "seq", else by its payload's "i", for the latency figures (p50, p90, p99).
  Exit status 0 when every expected answer arrived, 1 otherwise.

echo options:
  --port N, --path P, --name NAME (default "echo")
  --topic P                pattern to answer (default bench.in)
  --reply T                topic of the answers (default bench.out)
  Answers each envelope (not its own) with a "pub" on the reply topic carrying the same
  "seq" and payload. Prints "echo: ready" once subscribed and a JSON summary when stopped.

bench options (one client dials it; prints "bench: listening on 127.0.0.1:PORT", then one
JSON line per run, and exits once the runs are done):
  --port N                 listen on 127.0.0.1:N (default 0: a free port)
  --topic T                topic of the envelopes it sends (default bench.in); the runs begin
                           once the client has subscribed to exactly this pattern
  --expect K               answers (publishes on any topic) per envelope (default 1)
  --peer-pid PID           the client's process, whose CPU time each run reports
  --peer-pid-file F        a file holding that pid, read as each run begins (for a client
                           started after the bench hub)
  --warmup N               closed-loop envelopes before the first run, not reported (default 2000)
  --closed COUNT:WINDOW    a closed-loop run: COUNT envelopes, at most WINDOW unanswered
  --paced RATE:COUNT       a paced run: COUNT envelopes at RATE per second
  --stall MS               a run ends when nothing is answered for MS (default 3000)
  Runs go in the order given. Each envelope's payload is {"i":N}, and an answer is matched to
  its envelope by its payload's "i". Sends are batched into one write, reads take whatever
  has arrived; each line reports the tool's own CPU time and marks the run "unreliable" when
  the tool itself may have been the bottleneck.
)";

// Shared by the two modes that dial a hub. Port 0 is refused here because it names nothing to
// connect to, whereas bench accepts it to listen on a free port.
void addTarget(OptionTable& table, ClientTarget& target) {
    table.valued["port"] = integer<std::uint16_t>(target.port, "port", 1, 65535);
    table.valued["path"] = path(target.path);
    table.valued["name"] = text(target.name);
}

OptionTable loadTable(LoadOptions& o) {
    OptionTable t;
    addTarget(t, o.target);
    t.valued["topic"] = text(o.topic);
    t.valued["reply"] = text(o.reply);
    t.valued["count"] = integer<std::int64_t>(o.count, "count", 1, 100'000'000);
    // The rate is read as a whole number but stored as a double, because the load run divides by
    // it to get due times in fractions of a second. Zero is allowed and turns pacing off.
    t.valued["rate"] = [&o](std::string_view v) -> Status {
        auto value = parseInteger<std::int64_t>(v, "rate", 0, 100'000'000);
        if (!value) return fail(value.error());
        o.rate = static_cast<double>(*value);
        return {};
    };
    // A window of 0 would never let the first measured envelope out, hence the minimum of 1.
    t.valued["window"] = integer<std::int64_t>(o.window, "window", 1, 1'000'000);
    // The load run divides the answers received by this value, so it must not be 0.
    t.valued["expect"] = integer<std::int64_t>(o.expect, "expect", 1, 10'000);
    // The upper limit is 16 MiB, or 16,777,216 bytes of padding in every envelope.
    t.valued["payload-bytes"] = integer<std::int64_t>(o.payloadBytes, "payload-bytes", 0, 16 * 1024 * 1024);
    t.valued["timeout"] = millis(o.timeout, "timeout");
    t.valued["warmup-timeout"] = millis(o.warmupTimeout, "warmup-timeout");
    return t;
}

OptionTable echoTable(EchoOptions& o) {
    OptionTable t;
    addTarget(t, o.target);
    t.valued["topic"] = text(o.topic);
    t.valued["reply"] = text(o.reply);
    return t;
}

// Reads one run given as two numbers, whose order depends on the kind: "50000:64" for a closed run
// is count 50000 and window 64, while "2000:10000" for a paced run is rate 2000 and count 10000,
// nominally 5 seconds of sending. The field that the kind does not use stays 0. The split is at
// the first colon, so "1:2:3" leaves "2:3" as the second number's text.
Status parseRun(std::string_view text, BenchRun::Kind kind, std::vector<BenchRun>& runs) {
    const std::string_view name = kind == BenchRun::Kind::closed ? "closed" : "paced";
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return failf("--{}: expected two numbers joined by \":\"", name);
    auto first = parseInteger<std::int64_t>(text.substr(0, colon), name, 1, 100'000'000);
    if (!first) return fail(first.error());
    auto second = parseInteger<std::int64_t>(text.substr(colon + 1), name, 1, 100'000'000);
    if (!second) return fail(second.error());
    BenchRun run{.kind = kind};
    if (kind == BenchRun::Kind::closed) {
        run.count = *first;
        run.window = *second;
    } else {
        run.rate = static_cast<double>(*first);
        run.count = *second;
    }
    // The run is added only after both halves have parsed, so a bad value leaves the list as it
    // was.
    runs.push_back(run);
    return {};
}

// Unlike the other setters, those for closed and paced append instead of overwriting, so either
// can be repeated and the runs keep the order in which they are parsed. No entry sets
// acceptTimeout, which stays at its default from options.hpp.
OptionTable benchTable(BenchOptions& o) {
    OptionTable t;
    t.valued["port"] = integer<std::uint16_t>(o.port, "port", 0, 65535);
    t.valued["topic"] = text(o.topic);
    t.valued["expect"] = integer<std::int64_t>(o.expect, "expect", 1, 10'000);
    // The minimum is 1 because a peerPid of 0 stands for no process.
    t.valued["peer-pid"] = integer<std::int64_t>(o.peerPid, "peer-pid", 1, 1'000'000'000);
    t.valued["peer-pid-file"] = text(o.peerPidFile);
    t.valued["warmup"] = integer<std::int64_t>(o.warmup, "warmup", 0, 100'000'000);
    t.valued["closed"] = [&o](std::string_view v) { return parseRun(v, BenchRun::Kind::closed, o.runs); };
    t.valued["paced"] = [&o](std::string_view v) { return parseRun(v, BenchRun::Kind::paced, o.runs); };
    t.valued["stall"] = millis(o.stall, "stall");
    return t;
}

// Options cannot be left to the caller's deduction alone to read well, so each call names it; the
// table function must take that same struct by reference. The list passed on still has the mode
// word at index 0.
template <class Options>
Result<Command> parseMode(OptionTable (*table)(Options&), const std::vector<std::string_view>& args) {
    auto options = parseOptions<Options>(table, args, 1);
    if (!options) return fail(options.error());
    return Command(std::move(*options));
}

}  // namespace

// Help is looked for before the mode, so a help request is honoured even when the mode is missing
// or unknown.
Result<Command> parseCommandLine(const std::vector<std::string_view>& args) {
    if (wantsHelp(args)) return Command(HelpRequest{});
    // Calling front() on an empty vector is undefined, so no arguments become an empty mode. An
    // argument that is itself empty ends in the same message.
    const std::string_view mode = args.empty() ? std::string_view() : args.front();
    if (mode == "load") return parseMode<LoadOptions>(loadTable, args);
    if (mode == "echo") return parseMode<EchoOptions>(echoTable, args);
    if (mode == "bench") return parseMode<BenchOptions>(benchTable, args);
    if (mode.empty()) return fail("a mode is needed: load, echo or bench");
    return failf("unknown mode \"{}\": expected load, echo or bench", mode);
}

// The view refers to a string literal, so it stays valid for the whole program.
std::string_view usageText() { return usage; }

}  // namespace kl::load
