#pragma once
// The answers every admin endpoint gives: a JSON value, an empty success, or an error in plain
// text. All JSON goes through the one encoder, so strings are HTML-escaped and records keep
// their field order.

#include <functional>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json/json_writer.hpp"
#include "common/plain.hpp"
#include "http/http_message.hpp"

namespace kl {

// Status 200 unless the handler set one before, "Content-Type: application/json", and the
// value as compact JSON followed by one line feed. `encode` writes exactly one value. When
// encoding fails the body stays empty: the status is kept and nothing else is reported.
void writeJsonAnswer(Response& res, const std::function<void(JsonWriter&)>& encode);

// Plain data; objects come out with their keys in ascending byte order.
void writeJsonAnswer(Response& res, const PlainValue& value);

// Any value with a `writeJson(JsonWriter&, const T&)` found by argument-dependent lookup,
// and lists of such values (an empty list is written as []).
template <class T>
    requires requires(JsonWriter& writer, const T& value) { writeJson(writer, value); }
void writeJsonAnswer(Response& res, const T& value) {
    writeJsonAnswer(res, [&](JsonWriter& writer) { writeJson(writer, value); });
}

template <class T>
    requires requires(JsonWriter& writer, const T& value) { writeJson(writer, value); }
void writeJson(JsonWriter& writer, const std::vector<T>& values) {
    writer.beginArray();
    for (const T& value : values) writeJson(writer, value);
    writer.endArray();
}

// The status of a failed change: `refused` (a 4xx) when the rules refused it, 500 when a file
// could not be read or written (the error carries the system's reason and names the file).
unsigned failureStatus(const Error& error, unsigned refused);

// Status 204, no body.
void writeNoContent(Response& res);

// `status`, "Content-Type: text/plain; charset=utf-8", "X-Content-Type-Options: nosniff", any
// Content-Length set before dropped, and the message followed by one line feed.
void writeError(Response& res, unsigned status, std::string_view message);

}  // namespace kl
