#pragma once
// A point in time as configuration files write it: seconds and nanoseconds since the Unix
// epoch plus the UTC offset it was written with, so that a time read from a file is written
// back with the same offset.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kl {

struct Timestamp {
    std::int64_t unixSeconds = 0;  // UTC seconds since 1970-01-01T00:00:00Z
    std::int32_t nanos = 0;        // 0 .. 999'999'999
    std::int32_t offsetSeconds = 0;  // east of UTC; 0 is written as "Z"

    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// The YAML timestamp form: "2024-01-02" (midnight UTC), or a date and time such as
// "2024-01-02T10:00:00Z", "2024-1-2 10:00:00.5 +02:00", "2024-01-02t10:00:00" (no zone: UTC).
// Nothing when the text is not of that form or names no real date or time.
std::optional<Timestamp> parseYamlTimestamp(std::string_view text);

// An RFC 3339 date and time: "2024-01-02T10:00:00Z", "2024-01-02t10:00:00.25+01:00".
std::optional<Timestamp> parseRfc3339(std::string_view text);

// RFC 3339 in the timestamp's own offset: "Z" for UTC, else "+hh:mm"; the fraction of a
// second only when it is not zero, without trailing zeros.
std::string formatRfc3339(const Timestamp& t);

// The current time in UTC, truncated to whole seconds.
Timestamp nowUtcSeconds();

}  // namespace kl
