#include "logic/test_capture.hpp"

#include "logic/logic_log.hpp"
#include "logic/test_run.hpp"

namespace kl {

namespace {

// Keeps `text` when it fits under the capture's bound, else marks the capture truncated.
void keep(std::vector<std::string>& list, std::size_t& bytes, bool& truncated, std::string text) {
    if (bytes + text.size() > maxTestCaptureBytes) {
        truncated = true;
        return;
    }
    bytes += text.size();
    list.push_back(std::move(text));
}

}  // namespace

Status CaptureSinks::publish(std::string frame, MemoryCharge charge, const std::stop_token&) {
    charge.release();  // nothing waits to be sent
    keep(capture_.sent, capture_.sentBytes, capture_.truncated, std::move(frame));
    return {};
}

void CaptureSinks::log(std::string_view line) {
    // Cut as logs.txt would cut it; the record's time stamp and line break are dropped again.
    std::string record = logRecord(0, line);
    const std::size_t space = record.find(' ');
    record = record.substr(space + 1, record.size() - space - 2);
    keep(capture_.log, capture_.logBytes, capture_.truncated, std::move(record));
}

ClockFn CaptureSinks::monoClock() {
    return [&capture = capture_] { return capture.now; };
}

std::int64_t CaptureSinks::wallNanos() {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(capture_.now - capture_.monoStart);
    return capture_.wallStartNanos + elapsed.count();
}

}  // namespace kl
