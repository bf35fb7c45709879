/*
 * Turns a request body into a test run and its report into JSON. The body is checked for size and
 * then read field by field into a TestRunRequest, with defaults filled into each envelope; only a
 * request that was read completely reaches runTest. Every failure on the way answers with its own
 * status and returns, so a report is written only after a run that succeeded.
 */
#include "admin/test_run_endpoint.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "admin/admin_server.hpp"
#include "common/json/json_writer.hpp"
#include "common/protocol.hpp"
#include "common/unique_id.hpp"
#include "http/answers.hpp"
#include "http/request_body.hpp"
#include "logic/test_run.hpp"

namespace kl {

namespace {

// Longer advances are cut to this: a century of virtual time is "everything due".
constexpr std::int64_t maxAdvanceMs = std::int64_t{100} * 365 * 24 * 3600 * 1000;

// An envelope of the request: the wire form, with id, version, ts and source filled in when
// left out.
Status readTestEnvelope(const JsonValue& value, std::size_t index, std::int64_t nowNanos, Envelope& env) {
    // The index counts from zero and begins each message, so a fault in the third element is
    // reported under envelopes[2].
    const std::string where = fmt::format("envelopes[{}]", index);
    if (!value.isObject()) return failf("{}: expected an object, got {}", where, jsonTypeName(value));
    JsonParser parser;  // its own: the body's document stays valid for the other elements
    if (Status read = decodeEnvelopeWithParsedPayload(value.text, parser, env); !read) {
        return wrapped(where, read.error());
    }
    // Only empty or zero fields are filled in, after decoding, so values given by the caller
    // stand. An explicit ts of 0 cannot be told from a missing one and also becomes the current
    // time.
    if (env.id.empty()) env.id = newUniqueId();
    if (env.version.empty()) env.version = currentProtocol;
    if (env.ts == 0) env.ts = nowNanos;
    if (env.source.empty()) env.source = "test";
    return {};
}

Status readEnvelopes(const JsonValue& value, TestRunRequest& request) {
    auto array = readArray(value, "envelopes");
    if (!array) return fail(array.error());
    // Read once, before the loop, so all envelopes without a ts get the same time whatever their
    // position.
    const std::int64_t nowNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
    // Whatever list the request already held is replaced, not added to.
    request.envelopes.clear();
    for (const JsonValue element : JsonElements(*array)) {
        // Tested before the element is decoded: exactly maxTestEnvelopes are accepted, and the
        // next one fails the whole request.
        if (request.envelopes.size() == maxTestEnvelopes) {
            return failf("envelopes: at most {} envelopes per test run", maxTestEnvelopes);
        }
        Envelope env;
        if (Status read = readTestEnvelope(element, request.envelopes.size(), nowNanos, env); !read) return read;
        request.envelopes.push_back(std::move(env));
    }
    return {};
}

Result<TestRunRequest> readTestRequest(const Request& req) {
    // The order matters: the visitor below receives a key's position here, so 0 is the script, 1
    // the envelopes and the remaining one advance_ms.
    static constexpr std::array<std::string_view, 3> keys{"script", "envelopes", "advance_ms"};
    TestRunRequest request;
    Status read = readJsonBody(req.body, keys, request,
                               [](TestRunRequest& r, std::size_t field, const JsonValue& value) -> Status {
                                   // A null counts as left out, and the field keeps its default.
                                   if (value.isNull()) return {};
                                   if (field == 0) {
                                       auto text = readString(value, "script");
                                       if (!text) return fail(text.error());
                                       r.script = std::string(*text);
                                       return {};
                                   }
                                   if (field == 1) return readEnvelopes(value, r);
                                   auto ms = readInt64(value, "advance_ms");
                                   if (!ms) return fail(ms.error());
                                   if (*ms < 0) return fail("advance_ms: must not be negative");
                                   // Too long an advance is shortened silently, while a negative
                                   // one is refused above. The cap is 3,153,600,000,000 ms, so a
                                   // request for 4,000,000,000,000 runs with the cap instead.
                                   r.advanceMs = std::min(*ms, maxAdvanceMs);
                                   return {};
                               });
    if (!read) return fail(read.error());
    return request;
}

void writeJson(JsonWriter& writer, const TestCall& call) {
    writer.beginObject();
    writer.member("kind", callKindName(call.kind));
    // The topic is written for handler calls alone, so readers must expect it to be missing for
    // the other kinds.
    if (call.kind == CallKind::handler) {
        writer.member("topic", call.topic);
    }
    writer.member("ok", call.ok);
    if (!call.ok) {
        writer.member("error", call.error);
    }
    writer.member("duration_us", call.durationUs);
    writer.endObject();
}

void writeTexts(JsonWriter& writer, const std::vector<std::string>& texts) {
    writer.beginArray();
    for (const std::string& text : texts) writer.string(text);
    writer.endArray();
}

void writeJson(JsonWriter& writer, const TestRunReport& report) {
    writer.beginObject();
    writer.member("loaded", report.loaded);
    if (!report.loaded) {
        writer.member("error", report.error);
    }
    writer.key("subscriptions");
    writeTexts(writer, report.subscriptions);
    writer.key("sent");
    writer.beginArray();
    // Written unquoted, as part of the answer's own JSON, so each frame must already be one
    // complete JSON value.
    for (const std::string& frame : report.sent) writer.raw(frame);
    writer.endArray();
    writer.key("log");
    writeTexts(writer, report.log);
    writer.key("calls");
    writer.beginArray();
    for (const TestCall& call : report.calls) writeJson(writer, call);
    writer.endArray();
    writer.member("memory_bytes", report.memoryBytes);
    // This member and the next appear only when they have something to say; their absence means
    // the run was neither stopped nor truncated.
    if (!report.stopped.empty()) {
        writer.member("stopped", report.stopped);
    }
    if (report.truncated) {
        writer.member("truncated", true);
    }
    writer.endObject();
}

}  // namespace

void handleTestRun(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res) {
    // Checked before parsing, so an oversized body costs no decoding. A body of exactly 1,048,576
    // bytes still passes.
    if (req.body.size() > testBodyLimit) {
        return writeError(res, 413, fmt::format("request body too large — a test run takes at most {} bytes",
                                                testBodyLimit));
    }
    auto request = readTestRequest(req);
    if (!request) return writeError(res, 400, request.error().message());
    auto report = runTest(server.ctx(), rt, *request);
    if (!report) return writeError(res, 409, report.error().message());
    writeJsonAnswer(res, [&](JsonWriter& writer) { writeJson(writer, *report); });
}

}  // namespace kl
