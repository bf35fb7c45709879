/*
 * Runs the measurement as a chain of callbacks on one io_context: accept, websocket upgrade,
 * reading, and then a "sub" for the configured topic, which starts the warm-up. pumpClosed or
 * pumpPaced append envelopes to out_ and flush writes them; answers come in through onBytes and
 * reach onAnswer, which matches them to their send times. A run ends when all its envelopes are
 * complete or when answers stall, and endRun then reports it and starts the next. finish ends the
 * session from any stage and settles the exit code.
 */
#include "bench_mode.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "latency.hpp"
#include "process_cpu.hpp"
#include "stdout_line.hpp"
#include "tool_wire.hpp"
#include "ws_frames.hpp"

namespace kl::load {

using namespace kl::tools;

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

// A tool that keeps its core busier than this for a run may have held the client back.
constexpr double busyLimit = 0.85;
// A paced run that sent slower than this share of its rate did not keep its pace.
constexpr double paceLimit = 0.95;
constexpr std::size_t readChunk = 256 * 1024;

std::int64_t nanosOf(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The "i" of a "pub" command's payload: {"cmd":"pub","body":{...,"payload":{"i":N}}}.
std::optional<std::int64_t> answerIndex(JsonParser& parser, std::string_view text) {
    auto doc = parser.parse(text);
    if (!doc || !doc->isObject()) return std::nullopt;
    auto body = findMember(*doc, "body");
    if (!body || !body->isObject()) return std::nullopt;
    auto payload = findMember(*body, "payload");
    if (!payload || !payload->isObject()) return std::nullopt;
    auto index = findMember(*payload, "i");
    if (!index) return std::nullopt;
    auto value = readInt64(*index, "i");
    if (!value) return std::nullopt;
    return *value;
}

// Returns 0 when the file is missing or does not start with a number; nextRun takes 0 as "not
// known yet".
std::int64_t readPid(const std::string& path) {
    std::ifstream in(path);
    std::int64_t pid = 0;
    in >> pid;
    return in ? pid : 0;
}

// The state of one run: its envelopes are numbered from `base`, so late answers to an earlier
// run are recognised and ignored.
struct RunState {
    BenchRun plan;
    bool reported = true;
    std::int64_t base = 0;
    std::int64_t sent = 0;
    std::int64_t completed = 0;
    std::int64_t answers = 0;
    // sentAt and answered have one slot per planned envelope, found by its number minus base;
    // latencies gets one entry per answer.
    std::vector<std::int64_t> sentAt;
    std::vector<std::uint16_t> answered;
    std::vector<std::int64_t> latencies;
    Clock::time_point start;
    Clock::time_point lastAnswer;
    double toolCpuStart = 0;
    std::optional<double> peerCpuStart;
};

// The handlers all run on the one thread inside ioc.run(), so the members need no lock. They
// capture this, so the hub must stay in place while the loop runs.
class BenchHub {
public:
    BenchHub(net::io_context& ioc, const BenchOptions& options)
        : ioc_(ioc), o_(options), acceptor_(ioc), socket_(ioc), pace_(ioc), watchdog_(ioc) {}

    Status listen() {
        ErrorCode ec;
        const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), o_.port);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
        if (ec) return failf("listen: {}", ec.message());
        printLine(fmt::format("bench: listening on 127.0.0.1:{}", acceptor_.local_endpoint().port()));
        return {};
    }

    void start() {
        watchdog_.expires_after(o_.acceptTimeout);
        watchdog_.async_wait([this](ErrorCode ec) {
            if (!ec && !connected_) finish("no client connected in time");
        });
        acceptor_.async_accept(socket_, [this](ErrorCode ec) { onAccepted(ec); });
    }

    int exitCode() const { return error_.empty() ? 0 : 1; }

private:
    void onAccepted(ErrorCode ec) {
        if (ec) return finish("accept: " + ec.message());
        acceptor_.close();
        // Nagle's algorithm could hold back small frames and add that delay to the latencies.
        socket_.set_option(tcp::no_delay(true));
        ws_.emplace(std::move(socket_));
        ws_->async_accept([this](ErrorCode ec) { onUpgraded(ec); });
    }

    void onUpgraded(ErrorCode ec) {
        if (ec) return finish("upgrade: " + ec.message());
        // From here on the frames are read and written by hand on the bare socket.
        socket_ = std::move(ws_->next_layer());
        connected_ = true;
        // Echo mode waits for this greeting: it sends its "sub" on a control.ack, and that "sub"
        // starts the first run here.
        appendServerTextFrame(
            out_, R"({"type":"control.ack","version":"1.1","ack":{"for_id":"","status":"ok","reason":"bench-1"}})");
        flush();
        readMore();
    }

    void readMore() {
        const std::size_t used = in_.size();
        // The buffer grows by a full chunk and is cut back to what arrived, so an incomplete frame
        // stays in front of the new bytes. in_ must not change while the read is pending.
        in_.resize(used + readChunk);
        socket_.async_read_some(net::buffer(in_.data() + used, readChunk), [this, used](ErrorCode ec, std::size_t n) {
            in_.resize(used + n);
            if (ec) return finish(done_ ? "" : "read: " + ec.message());
            onBytes();
            if (!done_) readMore();
        });
    }

    void onBytes() {
        // One arrival time serves the whole batch, so the time spent parsing earlier messages does
        // not count as latency of later ones.
        const Clock::time_point now = Clock::now();
        std::size_t offset = 0;
        for (;;) {
            const ClientFrameReader::Item item = frames_.next(in_, offset);
            if (item.kind == ClientFrameReader::Kind::incomplete) break;
            if (item.kind == ClientFrameReader::Kind::invalid) return finish("invalid frame from the client");
            if (item.kind == ClientFrameReader::Kind::close) return finish("the client closed the connection");
            if (item.kind == ClientFrameReader::Kind::ping) {
                appendPongFrame(out_, item.data);
                continue;
            }
            onMessage(item.data, now);
            if (done_) return;
        }
        in_.erase(0, offset);
        // The window is refilled once per batch, not per answer, so the new envelopes share one
        // clock reading and one flush.
        if (current_ && current_->plan.kind == BenchRun::Kind::closed) pumpClosed();
        flush();
    }

    void onMessage(std::string_view text, Clock::time_point now) {
        if (!subscribed_) {
            auto message = parseClientMessage(parser_, text);
            if (message && message->cmd == "sub" && message->topic == o_.topic) {
                subscribed_ = true;
                nextRun();
            }
            return;
        }
        if (!current_) return;
        const std::optional<std::int64_t> index = answerIndex(parser_, text);
        if (!index) return;
        onAnswer(*index, now);
    }

    void onAnswer(std::int64_t index, Clock::time_point now) {
        RunState& run = *current_;
        const std::int64_t k = index - run.base;
        // With base 1000 and 50 sent, index 1020 gives k = 20, while 999 (an earlier run) gives -1
        // and 1050 (not sent yet) gives 50. Both are dropped, which also keeps the vector accesses
        // in range.
        if (k < 0 || k >= run.sent) return;
        ++run.answers;
        run.lastAnswer = now;
        run.latencies.push_back(nanosOf(now) - run.sentAt[static_cast<std::size_t>(k)]);
        // The test is == and not >=, so an envelope completes once: with expect 2 the second
        // answer raises completed, and a third does not.
        if (++run.answered[static_cast<std::size_t>(k)] == o_.expect) ++run.completed;
        // Must stay last: endRun resets current_, so run no longer refers to this run's state.
        if (run.completed == run.plan.count) endRun();
    }

    void nextRun() {
        // Index 0 is the warm-up and index i is runs[i - 1]; with two runs, indexes 0 to 2 are
        // runs and 3 ends the session without an error.
        if (runIndex_ > o_.runs.size()) return finish("");
        RunState run;
        if (runIndex_ == 0) {
            run.plan = BenchRun{.kind = BenchRun::Kind::closed, .count = o_.warmup, .window = 100};
            run.reported = false;
        } else {
            run.plan = o_.runs[runIndex_ - 1];
        }
        ++runIndex_;
        if (run.plan.count == 0) return nextRun();
        run.base = nextBase_;
        // Numbers go on from run to run: a warm-up of 500 takes 0 to 499, and the next run starts
        // at 500.
        nextBase_ += run.plan.count;
        run.sentAt.assign(static_cast<std::size_t>(run.plan.count), 0);
        run.answered.assign(static_cast<std::size_t>(run.plan.count), 0);
        run.latencies.reserve(static_cast<std::size_t>(run.plan.count * o_.expect));
        run.toolCpuStart = ownCpuSeconds();
        // Tried again at each run until a pid turns up, so the client may write its file after
        // this tool has started.
        if (o_.peerPid == 0 && !o_.peerPidFile.empty()) o_.peerPid = readPid(o_.peerPidFile);
        if (o_.peerPid != 0) run.peerCpuStart = processCpuSeconds(static_cast<pid_t>(o_.peerPid));
        run.start = Clock::now();
        run.lastAnswer = run.start;
        current_ = std::move(run);
        armStallCheck(0);
        if (current_->plan.kind == BenchRun::Kind::closed) {
            pumpClosed();
        } else {
            pumpPaced();
        }
        flush();
    }

    // Queues one envelope in out_; the caller flushes. The caller also makes sure that sent is
    // below the planned count, since sentAt has just that many slots. Index 5 becomes id b5 with
    // seq 6.
    void appendEnvelope(RunState& run, std::int64_t tsNanos, std::int64_t monoNanos) {
        const std::int64_t index = run.base + run.sent;
        run.sentAt[static_cast<std::size_t>(run.sent)] = monoNanos;
        ++run.sent;
        envelope_.clear();
        fmt::format_to(std::back_inserter(envelope_),
                       R"({{"id":"b{}","type":"bench","version":"1.1","ts":{},"seq":{},"source":"bench",)"
                       R"("topic":"{}","payload":{{"i":{}}}}})",
                       index, tsNanos, index + 1, o_.topic, index);
        appendServerTextFrame(out_, envelope_);
    }

    // Keeps up to window envelopes open. With window 100, 250 sent and 170 completed, 80 are open
    // and 20 more go out, unless the planned count is reached first.
    void pumpClosed() {
        RunState& run = *current_;
        if (run.sent >= run.plan.count || run.sent - run.completed >= run.plan.window) return;
        const std::int64_t ts = nowNanos();
        const std::int64_t mono = nanosOf(Clock::now());
        while (run.sent < run.plan.count && run.sent - run.completed < run.plan.window) appendEnvelope(run, ts, mono);
    }

    // Sends what is due, then sleeps until the next envelope is. Due times count from run.start,
    // not from the last wake-up, so a late timer is made up by a burst and delays do not add up.
    void pumpPaced() {
        RunState& run = *current_;
        const Clock::time_point now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - run.start).count();
        // The + 1 makes the first envelope due at once. At 1000 per second and 2.5 ms elapsed, due
        // is 2 + 1 = 3; with three sent, the timer is set to start + 3 ms, when the fourth is due.
        const auto due = std::min<std::int64_t>(run.plan.count, static_cast<std::int64_t>(elapsed * run.plan.rate) + 1);
        if (run.sent < due) {
            const std::int64_t ts = nowNanos();
            while (run.sent < due) appendEnvelope(run, ts, nanosOf(now));
        }
        if (run.sent >= run.plan.count) return;
        pace_.expires_at(run.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                         static_cast<double>(run.sent) / run.plan.rate)));
        pace_.async_wait([this](ErrorCode ec) {
            // A wait that had already expired when endRun cancelled it still arrives without an
            // error, perhaps during another run, so current_ is checked again.
            if (ec || !current_ || current_->plan.kind != BenchRun::Kind::paced) return;
            pumpPaced();
            flush();
        });
    }

    // Ends the run if a whole stall interval brings no answer, so lost answers cannot hold it
    // open. If 400 answers were seen, 400 at the next check ends the run and 401 arms the timer
    // again.
    void armStallCheck(std::int64_t seenAnswers) {
        watchdog_.expires_after(o_.stall);
        watchdog_.async_wait([this, seenAnswers](ErrorCode ec) {
            if (ec || !current_) return;
            if (current_->answers == seenAnswers) return endRun();
            armStallCheck(current_->answers);
        });
    }

    void endRun() {
        // The state is moved out and current_ emptied first, because nextRun fills current_ again
        // before this method returns.
        RunState run = std::move(*current_);
        current_.reset();
        pace_.cancel();
        watchdog_.cancel();
        if (run.reported) report(run);
        nextRun();
    }

    void report(RunState& run) {
        // Time runs to the last answer, so the idle wait of a stalled run does not lower the
        // rates. With no answer seconds is 0, and the rates are given as 0 instead of dividing by
        // it.
        const double seconds = std::chrono::duration<double>(run.lastAnswer - run.start).count();
        const double toolCpu = ownCpuSeconds() - run.toolCpuStart;
        std::optional<double> peerCpu;
        if (run.peerCpuStart) {
            if (auto now = processCpuSeconds(static_cast<pid_t>(o_.peerPid))) peerCpu = *now - *run.peerCpuStart;
        }
        const double perSecond = seconds > 0 ? static_cast<double>(run.completed) / seconds : 0.0;
        const double busy = seconds > 0 ? toolCpu / seconds : 0.0;
        const bool paced = run.plan.kind == BenchRun::Kind::paced;
        const double sendRate = seconds > 0 ? static_cast<double>(run.sent) / seconds : 0.0;
        // At a rate of 1000, fewer than 950 sent per second marks the run, and so does 0.9 s of
        // own CPU time in a run of 1 s.
        const bool unreliable = busy > busyLimit || (paced && sendRate < paceLimit * run.plan.rate);
        const LatencySummary lat = summarizeLatency(std::move(run.latencies));

        std::string out;
        JsonWriter w(out);
        w.beginObject();
        auto number = [&w](std::string_view key, double value) {
            w.member(key, value);
        };
        w.member("mode", "bench");
        w.member("kind", paced ? "paced" : "closed");
        number("rate", run.plan.rate);
        number("window", static_cast<double>(run.plan.window));
        number("count", static_cast<double>(run.plan.count));
        number("expect", static_cast<double>(o_.expect));
        number("sent", static_cast<double>(run.sent));
        number("answers", static_cast<double>(run.answers));
        number("lost", static_cast<double>(run.plan.count * o_.expect - run.answers));
        number("seconds", seconds);
        number("envelopes_per_sec", perSecond);
        number("answers_per_sec", seconds > 0 ? static_cast<double>(run.answers) / seconds : 0.0);
        number("p50_us", lat.p50Us);
        number("p99_us", lat.p99Us);
        number("max_us", lat.maxUs);
        number("tool_cpu_s", toolCpu);
        number("tool_busy", busy);
        w.key("peer_cpu_s");
        if (peerCpu) {
            w.number(*peerCpu);
        } else {
            w.null();
        }
        w.key("peer_cpu_us_per_envelope");
        if (peerCpu && run.completed > 0) {
            w.number(*peerCpu * 1e6 / static_cast<double>(run.completed));
        } else {
            w.null();
        }
        w.member("unreliable", unreliable);
        w.endObject();
        printLine(out);
    }

    void flush() {
        // Asio does not allow overlapping async_write calls on one stream, so a single write is in
        // flight. New frames gather in out_ while sending_ stays untouched until the handler,
        // which flushes again for what came in meanwhile.
        if (writing_ || out_.empty() || done_) return;
        writing_ = true;
        sending_.swap(out_);
        out_.clear();
        net::async_write(socket_, net::buffer(sending_), [this](ErrorCode ec, std::size_t) {
            writing_ = false;
            sending_.clear();
            if (ec) return finish(done_ ? "" : "write: " + ec.message());
            flush();
        });
    }

    // Only the first call counts, so errors that the closing itself causes in pending handlers
    // change nothing. An empty error means success.
    void finish(std::string error) {
        if (done_) return;
        done_ = true;
        error_ = std::move(error);
        if (!error_.empty()) std::fprintf(stderr, "bench: %s\n", error_.c_str());
        pace_.cancel();
        watchdog_.cancel();
        ErrorCode ignored;
        acceptor_.close(ignored);
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        printLine("bench: done");
    }

    net::io_context& ioc_;
    BenchOptions o_;
    tcp::acceptor acceptor_;
    tcp::socket socket_;
    std::optional<boost::beast::websocket::stream<tcp::socket>> ws_;
    net::steady_timer pace_;
    net::steady_timer watchdog_;
    JsonParser parser_;
    ClientFrameReader frames_;
    std::string in_;
    std::string out_;
    std::string sending_;
    std::string envelope_;
    bool writing_ = false;
    bool connected_ = false;
    bool subscribed_ = false;
    bool done_ = false;
    std::size_t runIndex_ = 0;
    std::int64_t nextBase_ = 0;
    std::optional<RunState> current_;
    std::string error_;
};

}  // namespace

int runBench(const BenchOptions& options) {
    net::io_context ioc(1);
    BenchHub hub(ioc, options);
    if (Status s = hub.listen(); !s) {
        std::fprintf(stderr, "bench: %s\n", s.error().message().c_str());
        return 1;
    }
    hub.start();
    ioc.run();
    return hub.exitCode();
}

}  // namespace kl::load
