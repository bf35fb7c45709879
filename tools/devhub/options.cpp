/*
 * Turns the command line into either a help request or a filled HubOptions, and holds the help
 * text. The option table ties each name to a field and its accepted range, and parseCommandLine
 * settles the one default that depends on another option. Fields whose options are not given keep
 * the initial values from HubOptions.
 */
#include "options.hpp"

#include "common/json/json_writer.hpp"
#include "option_table.hpp"

namespace kl::devhub {

namespace {

using namespace kl::tools;

// This text is separate from hubTable, so a changed option, default or limit has to be edited in
// both places.
constexpr std::string_view usage = R"(korvelund-devhub: a small pub/sub hub for development and tests

Usage:
  korvelund-devhub [serve] [options]     run the hub
  korvelund-devhub --help

Clients that measure a round trip through it: korvelund-load (bench/loadtool).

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
)";

// Splits at the first "=", so the JSON may contain more of them but the topic cannot:
// a.b={"x":"1=2"} gives the topic a.b and the payload {"x":"1=2"}. The spec is added only once its
// payload has passed as JSON, and repeated options append in the order given.
Status parseInject(std::string_view spec, std::vector<InjectSpec>& injects) {
    const std::size_t eq = spec.find('=');
    if (eq == std::string_view::npos) return fail("--inject: expected TOPIC=JSON");
    InjectSpec inject{std::string(spec.substr(0, eq)), {}};
    if (Status s = appendCompactJson(inject.payload, spec.substr(eq + 1)); !s) return fail(s.error().wrap("--inject"));
    injects.push_back(std::move(inject));
    return {};
}

// The setters write through references into o, so the options object must stay in place for as
// long as the table is used.
OptionTable hubTable(HubOptions& o) {
    OptionTable t;
    t.valued["port"] = integer<std::uint16_t>(o.port, "port", 0, 65535);
    t.valued["refuse"] = integer<int>(o.refuseStatus, "refuse", 100, 599);
    // The lower bound of 0 keeps -1 out of reach of the user, so after parsing a negative count
    // can only mean that the option was not given.
    t.valued["refuse-count"] = integer<int>(o.refuseCount, "refuse-count", 0, 1'000'000);
    t.valued["inject"] = [&o](std::string_view v) { return parseInject(v, o.injects); };
    t.valued["inject-every"] = millis(o.injectEvery, "inject-every");
    t.valued["inject-count"] = integer<std::int64_t>(o.injectCount, "inject-count", 0, 1'000'000'000);
    // Zero is refused because HubOptions uses it for "keep the default"; the upper bound is
    // 4294967296 bytes.
    t.valued["max-message"] = integer<std::uint64_t>(o.maxMessageBytes, "max-message", 1, 1ull << 32);
    t.flags["quiet"] = [&o] { o.quiet = true; };
    return t;
}

}  // namespace

Result<Command> parseCommandLine(const std::vector<std::string_view>& args) {
    // Help is decided before the options are parsed, so a mistake in another option does not hide
    // the usage text.
    if (wantsHelp(args)) return Command(HelpRequest{});
    // The word "serve" is optional and counts only as the first argument, where parsing then
    // begins one place later.
    const bool serve = !args.empty() && args.front() == "serve";
    auto options = parseOptions<HubOptions>(hubTable, args, serve ? 1 : 0);
    if (!options) return fail(options.error());
    // Resolved after parsing because the two options may come in either order. A --refuse 503
    // alone gives a count of 1, no --refuse gives 0, and an explicit count, 0 included, is kept.
    if (options->refuseCount < 0) options->refuseCount = options->refuseStatus != 0 ? 1 : 0;
    return Command(std::move(*options));
}

std::string_view usageText() { return usage; }

}  // namespace kl::devhub
