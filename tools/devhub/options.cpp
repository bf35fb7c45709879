#include "options.hpp"

#include <charconv>
#include <functional>
#include <map>
#include <optional>

#include "common/json_writer.hpp"

namespace kl::devhub {

namespace {

constexpr std::string_view usage = R"(korvelund-devhub: a small pub/sub hub for development and tests

Usage:
  korvelund-devhub [serve] [options]     run the hub (the default mode)
  korvelund-devhub load --port N [opts]  measure a round trip through a running hub
  korvelund-devhub echo --port N [opts]  answer every envelope without Lua (transport ceiling)
  korvelund-devhub bench [opts]          be the hub of one client and measure it under load
  korvelund-devhub --help

serve options:
  --port N             listen on 127.0.0.1:N (default 8080; 0 picks a free port)
  --quiet              no line per client message or injected envelope
  --refuse STATUS      answer the next --refuse-count upgrade requests with this HTTP status
  --refuse-count N     default 1 when --refuse is given
  --inject TOPIC=JSON  publish an envelope with this topic and payload (repeatable)
  --inject-every MS    interval between injections (default 1000)
  --inject-count N     injections per --inject (default 1; 0 = until stopped)
  --max-message B      close a connection that sends a message longer than B bytes, as a hub
                       with a frame limit does (default: the WebSocket layer's 16 MiB)

The hub accepts WebSocket upgrades on any path. Its first message to each connection is a
"control.ack" whose ack.reason is a fresh connection id (cid). It honours {"cmd":"sub"} and
{"cmd":"unsub"} with topic patterns, and sends the body of each {"cmd":"pub"} to every
connection holding a matching pattern, the sender included. A durable envelope is answered
with "control.stored" to its sender. Pings are answered; idle connections are pinged.

Standard output, one line per event:
  devhub: listening on 127.0.0.1:PORT
  devhub: connected CID headers={...}     the opening request's headers
  devhub: refused status=STATUS headers={...}
  devhub: recv CID JSON                   every client message, exactly as received
  devhub: inject delivered=N JSON         an envelope injected by --inject or POST /publish
  devhub: invalid CID REASON              a client message that is not a valid command
  devhub: closed CID REASON
  devhub: stopped                         after SIGINT or SIGTERM

Control API, plain HTTP on the same port (answers are JSON; CID selects one connection,
all open connections when absent):
  POST /publish            body: an envelope; routed as if a client had published it
  GET  /received?since=N   client messages from number N on: {"next":N,"messages":[{"n","cid","msg"}]}
  GET  /connections        every connection: cid, open, headers, patterns, close reason
  POST /drop?cid=CID       close connections at once, without a closing handshake
  POST /refuse?status=S&count=N   refuse the next N upgrades with S (count 0 clears)
  POST /handshake?mode=silent&count=N   send no control.ack to the next N connections
  POST /reading?mode=stop|resume   stop reading what clients send (open connections and
                           later ones alike), so that their writes back up; or read again
  POST /error?cid=CID      body: JSON payload of a "control.error" sent to the connections
  POST /send?cid=CID       body: a text message sent to the connections as it is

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

using Setter = std::function<Status(std::string_view)>;

struct OptionTable {
    std::map<std::string, Setter, std::less<>> valued;
    std::map<std::string, std::function<void()>, std::less<>> flags;
};

template <class T>
Result<T> parseInteger(std::string_view text, std::string_view name, T min, T max) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return failf("--{}: expected an integer from {} to {}, got \"{}\"", name, min, max, text);
    }
    return value;
}

template <class T>
Setter integer(T& target, std::string_view name, T min, T max) {
    return [&target, name, min, max](std::string_view text) -> Status {
        auto value = parseInteger<T>(text, name, min, max);
        if (!value) return fail(value.error());
        target = *value;
        return {};
    };
}

Setter millis(std::chrono::milliseconds& target, std::string_view name) {
    return [&target, name](std::string_view text) -> Status {
        auto value = parseInteger<std::int64_t>(text, name, 1, 86'400'000);
        if (!value) return fail(value.error());
        target = std::chrono::milliseconds(*value);
        return {};
    };
}

Setter text(std::string& target) {
    return [&target](std::string_view value) -> Status {
        target = std::string(value);
        return {};
    };
}

Setter path(std::string& target) {
    return [&target](std::string_view value) -> Status {
        if (value.empty() || value.front() != '/') return fail("--path: must begin with \"/\"");
        target = std::string(value);
        return {};
    };
}

Status parseInject(std::string_view spec, std::vector<InjectSpec>& injects) {
    const std::size_t eq = spec.find('=');
    if (eq == std::string_view::npos) return fail("--inject: expected TOPIC=JSON");
    InjectSpec inject{std::string(spec.substr(0, eq)), {}};
    if (Status s = appendCompactJson(inject.payload, spec.substr(eq + 1)); !s) return fail(s.error().wrap("--inject"));
    injects.push_back(std::move(inject));
    return {};
}

void addTarget(OptionTable& table, ClientTarget& target) {
    table.valued["port"] = integer<std::uint16_t>(target.port, "port", 1, 65535);
    table.valued["path"] = path(target.path);
    table.valued["name"] = text(target.name);
}

OptionTable hubTable(HubOptions& o) {
    OptionTable t;
    t.valued["port"] = integer<std::uint16_t>(o.port, "port", 0, 65535);
    t.valued["refuse"] = integer<int>(o.refuseStatus, "refuse", 100, 599);
    t.valued["refuse-count"] = integer<int>(o.refuseCount, "refuse-count", 0, 1'000'000);
    t.valued["inject"] = [&o](std::string_view v) { return parseInject(v, o.injects); };
    t.valued["inject-every"] = millis(o.injectEvery, "inject-every");
    t.valued["inject-count"] = integer<std::int64_t>(o.injectCount, "inject-count", 0, 1'000'000'000);
    t.valued["max-message"] = integer<std::uint64_t>(o.maxMessageBytes, "max-message", 1, 1ull << 32);
    t.flags["quiet"] = [&o] { o.quiet = true; };
    return t;
}

OptionTable loadTable(LoadOptions& o) {
    OptionTable t;
    addTarget(t, o.target);
    t.valued["topic"] = text(o.topic);
    t.valued["reply"] = text(o.reply);
    t.valued["count"] = integer<std::int64_t>(o.count, "count", 1, 100'000'000);
    t.valued["rate"] = [&o](std::string_view v) -> Status {
        auto value = parseInteger<std::int64_t>(v, "rate", 0, 100'000'000);
        if (!value) return fail(value.error());
        o.rate = static_cast<double>(*value);
        return {};
    };
    t.valued["window"] = integer<std::int64_t>(o.window, "window", 1, 1'000'000);
    t.valued["expect"] = integer<std::int64_t>(o.expect, "expect", 1, 10'000);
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
    runs.push_back(run);
    return {};
}

OptionTable benchTable(BenchOptions& o) {
    OptionTable t;
    t.valued["port"] = integer<std::uint16_t>(o.port, "port", 0, 65535);
    t.valued["topic"] = text(o.topic);
    t.valued["expect"] = integer<std::int64_t>(o.expect, "expect", 1, 10'000);
    t.valued["peer-pid"] = integer<std::int64_t>(o.peerPid, "peer-pid", 1, 1'000'000'000);
    t.valued["peer-pid-file"] = text(o.peerPidFile);
    t.valued["warmup"] = integer<std::int64_t>(o.warmup, "warmup", 0, 100'000'000);
    t.valued["closed"] = [&o](std::string_view v) { return parseRun(v, BenchRun::Kind::closed, o.runs); };
    t.valued["paced"] = [&o](std::string_view v) { return parseRun(v, BenchRun::Kind::paced, o.runs); };
    t.valued["stall"] = millis(o.stall, "stall");
    return t;
}

// Applies "--name value" and "--name=value" arguments through the table.
Status applyOptions(const OptionTable& table, const std::vector<std::string_view>& args, std::size_t from) {
    for (std::size_t i = from; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (!arg.starts_with("--")) return failf("unexpected argument \"{}\"", arg);
        arg.remove_prefix(2);
        const std::size_t eq = arg.find('=');
        const std::string_view name = arg.substr(0, eq);
        if (auto flag = table.flags.find(name); flag != table.flags.end() && eq == std::string_view::npos) {
            flag->second();
            continue;
        }
        auto setter = table.valued.find(name);
        if (setter == table.valued.end()) return failf("unknown option --{}", name);
        std::optional<std::string_view> value;
        if (eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return failf("--{}: missing value", name);
        }
        if (Status s = setter->second(*value); !s) return s;
    }
    return {};
}

bool wantsHelp(const std::vector<std::string_view>& args) {
    for (std::string_view arg : args) {
        if (arg == "--help" || arg == "-h") return true;
    }
    return false;
}

template <class Options>
Result<Command> parseMode(OptionTable (*table)(Options&), const std::vector<std::string_view>& args,
                          std::size_t from) {
    Options options;
    if (Status s = applyOptions(table(options), args, from); !s) return fail(s.error());
    return Command(std::move(options));
}

}  // namespace

Result<Command> parseCommandLine(const std::vector<std::string_view>& args) {
    if (wantsHelp(args)) return Command(HelpRequest{});
    const std::string_view mode = args.empty() ? std::string_view() : args.front();
    if (mode == "load") return parseMode<LoadOptions>(loadTable, args, 1);
    if (mode == "echo") return parseMode<EchoOptions>(echoTable, args, 1);
    if (mode == "bench") return parseMode<BenchOptions>(benchTable, args, 1);
    auto hub = parseMode<HubOptions>(hubTable, args, mode == "serve" ? 1 : 0);
    if (!hub) return hub;
    HubOptions& options = std::get<HubOptions>(*hub);
    if (options.refuseCount < 0) options.refuseCount = options.refuseStatus != 0 ? 1 : 0;
    return hub;
}

std::string_view usageText() { return usage; }

}  // namespace kl::devhub
