#include "logic/test_capture.hpp"

#include "common/json/json_writer.hpp"
#include "logic/logic_log.hpp"
#include "logic/test_run.hpp"

namespace kl {

namespace {

// What the report's fixed part takes at most as JSON: its keys, figures and the load error.
constexpr std::size_t fixedAnswerBytes = 64 << 10;

// Keeps `text`, which takes `encoded` bytes of JSON, when it fits under its list's bound and the
// report's, else marks the capture truncated.
void keep(TestCapture& capture, std::vector<std::string>& list, std::size_t& listBytes, std::string text,
          std::size_t encoded) {
    if (listBytes + encoded > maxTestCaptureBytes) {
        capture.truncated = true;
        return;
    }
    if (!capture.take(encoded)) return;
    listBytes += encoded;
    list.push_back(std::move(text));
}

}  // namespace

bool TestCapture::take(std::size_t bytes) {
    if (answerBytes + bytes > maxTestAnswerBytes - fixedAnswerBytes) {
        truncated = true;
        return false;
    }
    answerBytes += bytes;
    return true;
}

Status CaptureSinks::publish(std::string frame, MemoryCharge charge, const std::stop_token&) {
    charge.release();  // nothing waits to be sent
    const std::size_t encoded = frame.size() + 1;  // a JSON text already, and its comma
    keep(capture_, capture_.sent, capture_.sentBytes, std::move(frame), encoded);
    return {};
}

void CaptureSinks::log(std::string_view line) {
    // Cut as logs.txt would cut it; the record's time stamp and line break are dropped again.
    std::string record = logRecord(0, line);
    const std::size_t space = record.find(' ');
    record = record.substr(space + 1, record.size() - space - 2);
    const std::size_t encoded = jsonStringContentLength(record) + 3;  // its quotes and comma
    keep(capture_, capture_.log, capture_.logBytes, std::move(record), encoded);
}

ClockFn CaptureSinks::monoClock() {
    return [&capture = capture_] { return capture.now; };
}

std::int64_t CaptureSinks::wallNanos() {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(capture_.now - capture_.monoStart);
    return capture_.wallStartNanos + elapsed.count();
}

}  // namespace kl
