/*
 * Drives one load run over a single WebSocket connection as a chain of callbacks on one
 * io_context, so its state needs no locks. The hub's control.ack starts a warm-up of repeated
 * probes, and the first answer that comes back starts the measured run. From then on both answers
 * and the pacing timer call pump() to send more. The run stops through finish(), which prints the
 * summary, cancels the timers and closes the socket; that leaves the context without work, so
 * runLoad() can return.
 */
#include "load_mode.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "latency.hpp"
#include "stdout_line.hpp"
#include "tool_wire.hpp"
#include "ws_client.hpp"

namespace kl::load {

using namespace kl::tools;

namespace {

using Clock = std::chrono::steady_clock;
// Limits the opening handshake, and is added to the warm-up limit because one watchdog covers both
// stages.
constexpr auto connectTimeout = std::chrono::seconds(10);
constexpr auto probeInterval = std::chrono::milliseconds(200);

// Send and answer times count from the same clock's epoch, so one can be subtracted from the
// other.
std::int64_t monoNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

class LoadRun {
public:
    // sentAt_ has one slot per measured envelope, number n at index n - 1; latencies_ has room for
    // count * expect samples because each answer can add one. The handlers capture a bare this, so
    // the object must outlive ioc.run().
    LoadRun(boost::asio::io_context& ioc, const LoadOptions& options)
        : o_(options), pace_(ioc), watchdog_(ioc), probe_(ioc), sentAt_(static_cast<std::size_t>(options.count), 0) {
        latencies_.reserve(static_cast<std::size_t>(options.count * options.expect));
        if (o_.payloadBytes > 0) padding_ = std::string(static_cast<std::size_t>(o_.payloadBytes), 'x');
        client_ = std::make_shared<WsClient>(
            ioc, WsClient::Handlers{[this](std::string_view m) { onMessage(m); },
                                    [this](const std::string& why) { onEnd(why); }});
    }

    void start() {
        client_->connect(o_.target, connectTimeout);
        armWatchdog(o_.warmupTimeout + connectTimeout);
    }

    int exitCode() const { return error_.empty() && received_ >= expected() ? 0 : 1; }

private:
    enum class Phase { Connecting, Warmup, Running, Done };

    // The option ranges cap this at 100,000,000 * 10,000 = 10^12, which fits in 64 bits.
    std::int64_t expected() const { return o_.count * o_.expect; }

    void onMessage(std::string_view text) {
        auto head = parseEnvelopeHead(parser_, text);
        if (!head) return;
        if (head->type == "control.ack") {
            if (phase_ == Phase::Connecting) beginWarmup();
            return;
        }
        // An error from the hub is printed but does not end the run; if no answers follow, the
        // watchdog does.
        if (head->type == "control.error") {
            std::fprintf(stderr, "load: control.error: %s\n", head->payload.c_str());
            return;
        }
        // The tool's own envelopes come back when the reply pattern also matches its topic; they
        // must not count as answers.
        if (head->type.starts_with("control.") || head->source == o_.target.name) return;
        // The payload's "i" is one below the sequence number, so an answer without "seq" but with
        // "i" = 4 gets key 5. Key 0 means that it names no envelope.
        const std::int64_t key = head->seq != 0 ? head->seq : (head->index ? *head->index + 1 : 0);
        onAnswer(key);
    }

    void onAnswer(std::int64_t key) {
        if (phase_ == Phase::Warmup) {
            beginRunning();
            return;
        }
        // Late answers to warm-up probes carry numbers above the run's range.
        if (phase_ != Phase::Running || key > o_.count) return;
        const std::int64_t now = monoNanos();
        ++received_;
        lastAnswer_ = now;
        // An answer with key 0 still counts as received, but has no send time to measure from.
        if (key >= 1) latencies_.push_back(now - sentAt_[static_cast<std::size_t>(key - 1)]);
        if (received_ >= expected()) {
            finish("");
            return;
        }
        pump();
    }

    void onEnd(const std::string& why) {
        if (phase_ != Phase::Done) finish("connection ended: " + why);
    }

    void beginWarmup() {
        phase_ = Phase::Warmup;
        // Subscribing comes before the first probe, or its answer could pass before the tool is
        // listening.
        client_->send(encodeTopicCommand("sub", o_.reply));
        sendProbe();
    }

    // Probes until the first answer shows that whatever answers is subscribed and running.
    void sendProbe() {
        if (phase_ != Phase::Warmup) return;
        // With a count of 10000 the probes are numbered 10001, 10002 and so on, clear of the
        // measured range.
        sendEnvelope(o_.count + 1 + probes_++, Clock::now());
        probe_.expires_after(probeInterval);
        probe_.async_wait([this](boost::system::error_code ec) {
            if (!ec) sendProbe();
        });
    }

    void beginRunning() {
        phase_ = Phase::Running;
        probe_.cancel();
        start_ = Clock::now();
        // Without an answer the summary's duration is then close to zero instead of reaching back
        // before start_.
        lastAnswer_ = monoNanos();
        armWatchdog(o_.timeout);
        pump();
    }

    // Envelopes not yet fully answered, taking answers in groups of expect: with expect 2, 10 sent
    // and 7 received, 7 / 2 = 3 are done and 7 are in flight. The min() keeps surplus answers from
    // making the result negative.
    std::int64_t inFlight() const { return sent_ - std::min(sent_, received_ / o_.expect); }

    void pump() {
        while (sent_ < o_.count && inFlight() < o_.window) {
            if (o_.rate > 0) {
                // Due times are counted from start_, not from the previous send, so delays do not
                // add up: at rate 200 the envelope after the first 50 is due at 250 ms. A late
                // pump() sends the overdue ones at once, as far as the window allows.
                const auto due = start_ + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(static_cast<double>(sent_) / o_.rate));
                if (Clock::now() < due) {
                    armPace(due);
                    return;
                }
            }
            ++sent_;
            sendEnvelope(sent_, Clock::now());
        }
    }

    void armPace(Clock::time_point due) {
        // Answers call pump() while a wait is pending, and setting the expiry again would cancel
        // that wait. Its handler calls pump() anyway, which works out the next due time afresh.
        if (paceArmed_) return;
        paceArmed_ = true;
        pace_.expires_at(due);
        pace_.async_wait([this](boost::system::error_code ec) {
            paceArmed_ = false;
            if (!ec && phase_ == Phase::Running) pump();
        });
    }

    void sendEnvelope(std::int64_t seq, Clock::time_point when) {
        std::string payload = padding_.empty() ? fmt::format("{{\"i\":{}}}", seq - 1)
                                               : fmt::format("{{\"i\":{},\"pad\":\"{}\"}}", seq - 1, padding_);
        const std::string id = fmt::format("load-{}", seq);
        std::string envelope = encodeEnvelope({.id = id, .type = "bench", .source = o_.target.name, .topic = o_.topic,
                                               .ts = nowNanos(), .seq = seq, .payload = payload});
        // Probes lie beyond the end of sentAt_ and are not timed.
        if (seq <= o_.count) {
            sentAt_[static_cast<std::size_t>(seq - 1)] =
                std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        }
        client_->send(encodePub(envelope));
    }

    // Ends the run when nothing has been answered for `period`: lost answers must not make
    // the load tool wait forever.
    void armWatchdog(std::chrono::milliseconds period) {
        watchdog_.expires_after(period);
        // Re-arming cancels the earlier wait, whose handler then sees an error and returns.
        // Progress is checked once per period, so a stall is noticed between one and two periods
        // after the last answer: with 5000 ms, after 5 to 10 seconds.
        watchdog_.async_wait([this, period, seen = received_](boost::system::error_code ec) {
            if (ec || phase_ == Phase::Done) return;
            if (phase_ != Phase::Running) {
                finish("no answer within the warm-up time");
            } else if (received_ == seen) {
                finish(fmt::format("no answer for {} ms", period.count()));
            } else {
                armWatchdog(period);
            }
        });
    }

    void finish(std::string error) {
        if (phase_ == Phase::Done) return;
        const bool measured = phase_ == Phase::Running;
        // Done is set before close(), because close() calls onEnd() synchronously and that must
        // not be taken for a lost connection.
        phase_ = Phase::Done;
        error_ = std::move(error);
        pace_.cancel();
        watchdog_.cancel();
        probe_.cancel();
        printSummary(measured);
        client_->close();
    }

    void printSummary(bool measured) {
        // Time runs to the last answer, so the watchdog's idle wait does not lower the rates.
        const double seconds =
            measured ? static_cast<double>(lastAnswer_ - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                             start_.time_since_epoch()).count()) / 1e9
                     : 0.0;
        // This empties latencies_, so the summary can be printed only once; finish() ensures that.
        const LatencySummary lat = summarizeLatency(std::move(latencies_));
        auto perSecond = [seconds](std::int64_t n) { return seconds > 0 ? static_cast<double>(n) / seconds : 0.0; };

        std::string out;
        JsonWriter w(out);
        w.beginObject();
        auto field = [&w](std::string_view key, auto value) {
            if constexpr (std::is_same_v<decltype(value), double>) {
                w.member(key, value);
            } else {
                w.member(key, static_cast<std::int64_t>(value));
            }
        };
        w.member("mode", "load");
        field("count", o_.count);
        field("expect", o_.expect);
        field("window", o_.window);
        field("rate", o_.rate);
        field("sent", sent_);
        field("received", received_);
        field("lost", expected() - received_);
        field("seconds", seconds);
        field("sent_per_sec", perSecond(sent_));
        field("replies_per_sec", perSecond(received_));
        field("samples", lat.samples);
        field("p50_us", lat.p50Us);
        field("p90_us", lat.p90Us);
        field("p99_us", lat.p99Us);
        field("max_us", lat.maxUs);
        field("mean_us", lat.meanUs);
        w.member("error", error_);
        w.endObject();
        printLine(out);
    }

    LoadOptions o_;
    boost::asio::steady_timer pace_;
    boost::asio::steady_timer watchdog_;
    boost::asio::steady_timer probe_;
    std::shared_ptr<WsClient> client_;
    JsonParser parser_;
    std::string padding_;
    Phase phase_ = Phase::Connecting;
    bool paceArmed_ = false;
    std::int64_t probes_ = 0;
    std::int64_t sent_ = 0;
    std::int64_t received_ = 0;
    Clock::time_point start_;
    std::int64_t lastAnswer_ = 0;
    std::vector<std::int64_t> sentAt_;
    std::vector<std::int64_t> latencies_;
    std::string error_;
};

}  // namespace

int runLoad(const LoadOptions& options) {
    boost::asio::io_context ioc;
    LoadRun run(ioc, options);
    run.start();
    ioc.run();
    return run.exitCode();
}

}  // namespace kl::load
