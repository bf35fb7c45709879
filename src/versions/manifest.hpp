#pragma once
// A version's manifest.json and the protocol compatibility rule: a module runs when its
// protocol has the service's major number and a minor number not above the service's.
// Also the marker file by which a version installed from the Hub is recognised.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "service/file_names.hpp"

namespace kl {

struct MajorMinor {
    std::int64_t major = 0;
    std::int64_t minor = 0;
};

// "major.minor" after trimming outer white space, both numbers in canonical decimal.
Result<MajorMinor> parseMajorMinor(std::string_view v);

// Nothing when a module written for `moduleProtocol` can run on the current protocol.
Status protocolCompatible(std::string_view moduleProtocol);

// Reads the `protocol` of `dir`/manifest.json (key matched ignoring case) and checks it.
Status checkVersionProtocol(const std::filesystem::path& dir);

// True when `dir` holds the Hub-installed marker (links followed).
bool hasMarker(const std::filesystem::path& dir);

// The manifest.json of a new local version: six text keys in byte order, two-space indent,
// HTML-escaped, ending with a line feed. An empty description falls back to the name.
std::string localManifest(std::string_view name, std::string_view description, std::string_view version);

}  // namespace kl
