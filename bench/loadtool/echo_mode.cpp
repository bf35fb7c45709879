/*
 * Connects a WsClient to the target and works from its two callbacks. onMessage subscribes when a
 * control.ack arrives and turns other envelopes into "pub" commands, and onEnd prints how many
 * were answered. stopped_, set by a signal, tells a wanted end from a lost connection and decides
 * the exit code.
 */
#include "echo_mode.hpp"

#include <csignal>
#include <cstdio>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include "common/json/json_reader.hpp"
#include "stdout_line.hpp"
#include "tool_wire.hpp"
#include "ws_client.hpp"

namespace kl::load {

using namespace kl::tools;

namespace {

constexpr auto connectTimeout = std::chrono::seconds(10);

class EchoRun {
public:
    EchoRun(boost::asio::io_context& ioc, const EchoOptions& options) : o_(options), signals_(ioc, SIGINT, SIGTERM) {
        client_ = std::make_shared<WsClient>(
            ioc, WsClient::Handlers{[this](std::string_view m) { onMessage(m); },
                                    [this](const std::string& why) { onEnd(why); }});
    }

    void start() {
        signals_.async_wait([this](boost::system::error_code ec, int) {
            if (ec) return;
            // Set before close, so that onEnd, whenever it runs, does not print the wanted end as
            // an error.
            stopped_ = true;
            client_->close();
        });
        client_->connect(o_.target, connectTimeout);
    }

    int exitCode() const { return stopped_ ? 0 : 1; }

private:
    void onMessage(std::string_view text) {
        auto head = parseEnvelopeHead(parser_, text);
        if (!head) return;
        if (head->type == "control.ack") {
            client_->send(encodeTopicCommand("sub", o_.topic));
            printLine("echo: ready");
            return;
        }
        // If the reply topic matches the pattern, the client's own answers come back, and echoing
        // those would never end.
        if (head->type.starts_with("control.") || head->source == o_.target.name) return;
        const std::string id = fmt::format("echo-{}", ++answered_);
        // Bench mode finds the envelope's number in the payload, so it has to go back unchanged.
        const std::string envelope = encodeEnvelope({.id = id, .type = "echo", .source = o_.target.name,
                                                     .topic = o_.reply, .ts = nowNanos(), .seq = head->seq,
                                                     .payload = head->payload});
        client_->send(encodePub(envelope));
    }

    void onEnd(const std::string& why) {
        if (!stopped_) std::fprintf(stderr, "echo: %s\n", why.c_str());
        // The pending signal wait would otherwise keep ioc.run() from returning.
        signals_.cancel();
        printLine(fmt::format("{{\"mode\":\"echo\",\"answered\":{}}}", answered_));
    }

    EchoOptions o_;
    boost::asio::signal_set signals_;
    std::shared_ptr<WsClient> client_;
    JsonParser parser_;
    std::uint64_t answered_ = 0;
    bool stopped_ = false;
};

}  // namespace

int runEcho(const EchoOptions& options) {
    boost::asio::io_context ioc;
    EchoRun run(ioc, options);
    run.start();
    ioc.run();
    return run.exitCode();
}

}  // namespace kl::load
