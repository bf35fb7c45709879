#pragma once
// Pieces of a request target: the path split into segments, percent-decoding, and the query.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kl {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// Decodes %XX escapes; with `plusIsSpace` (query strings) "+" becomes a space.
// nullopt when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

// Splits a target into its path and its query (without the "?").
std::pair<std::string_view, std::string_view> splitTarget(std::string_view target);

// The pairs of a query string in order, names and values decoded. Pairs that do not decode,
// and pairs holding ";" (an old separator that proxies and servers read differently), are
// left out, so one bad pair does not hide the others.
QueryParams parseQuery(std::string_view query);

// A count asked for in a query value: `fallback` when it is empty, not a decimal integer (an
// optional sign allowed) or below 1; `max` when it is above `max`, however large.
int countParameter(std::string_view query, int fallback, int max);

// The segments of a path that begins with "/": "/a/b" gives {"a", "b"}, "/" gives {""},
// "/a/" gives {"a", ""}. Segments stay percent-encoded.
std::vector<std::string_view> pathSegments(std::string_view path);

}  // namespace kl
