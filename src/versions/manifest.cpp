/*
 * Decides from a version folder's manifest whether its module can run on the current protocol, and
 * builds the manifest text of local versions. checkVersionProtocol drives the check: it reads the
 * file, lets manifestProtocol pull out the text and hands that to protocolCompatible, which parses
 * both sides with parseMajorMinor before comparing. A failure at any stage is returned as the
 * error, so a missing file or a malformed number refuses the module just as a wrong version does.
 */
#include "versions/manifest.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/files/files.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "common/protocol.hpp"
#include "common/text.hpp"

namespace kl {

namespace {

// A non-negative integer written exactly as its canonical decimal form.
std::optional<std::int64_t> canonicalNumber(std::string_view s) {
    // Leaves one spelling per number: "0" and "10" pass, "" and "007" do not.
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Only digits get this far, so a failure means a value too big for 64 bits, such as
    // 9223372036854775808.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // The sizes are compared first, so std::equal cannot run past the end of `b`. Only A to Z are
    // folded; other bytes must match exactly.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

// The manifest's `protocol`: every member whose key matches ignoring case is decoded in input
// order, so the last one counts and a non-text one anywhere is a decoding error. A null
// member leaves what an earlier one gave.
Result<std::string> manifestProtocol(std::string_view json) {
    JsonParser parser;
    auto root = parser.parse(json);
    if (!root) return fail(root.error());
    auto object = readObject(*root, "manifest");
    if (!object) return fail(object.error());
    // Stays empty when no member matches or all matches are null; checkVersionProtocol reports
    // that as undeclared.
    std::string protocol;
    for (const JsonMember member : JsonMembers(*object)) {
        if (!equalsIgnoringAsciiCase(member.key, "protocol") || member.value.isNull()) continue;
        auto text = readString(member.value, "protocol");
        if (!text) return fail(text.error());
        protocol = std::string(*text);
    }
    return protocol;
}

}  // namespace

Result<MajorMinor> parseMajorMinor(std::string_view v) {
    const std::string_view trimmed = trimSpace(v);
    const auto dot = trimmed.find('.');
    std::optional<std::int64_t> major, minor;
    // Without a dot both numbers stay unset and the text is refused. " 1.2 " gives 1 and 2, but
    // "1. 2" fails, since inner spaces are not trimmed.
    if (dot != std::string_view::npos) {
        major = canonicalNumber(trimmed.substr(0, dot));
        minor = canonicalNumber(trimmed.substr(dot + 1));  // a second '.' makes this fail
    }
    if (!major || !minor) return failf("protocol version {} must look like \"major.minor\"", quote(v));
    return MajorMinor{*major, *minor};
}

Status protocolCompatible(std::string_view moduleProtocol) {
    auto module = parseMajorMinor(moduleProtocol);
    if (!module) return fail(module.error());
    auto current = parseMajorMinor(currentProtocol);
    if (!current) return fail(current.error());
    // The minor numbers only mean something within one major. If the current protocol were 2.3,
    // modules for 2.0 to 2.3 would pass, 2.4 would be too new, and 1.3 or 3.0 would fail here.
    if (module->major != current->major) {
        return failf("module protocol {} is incompatible with protocol {} (major differs)", moduleProtocol,
                     currentProtocol);
    }
    if (module->minor > current->minor) {
        return failf("module protocol {} is newer than protocol {}", moduleProtocol, currentProtocol);
    }
    return {};
}

Status checkVersionProtocol(const std::filesystem::path& dir) {
    auto bytes = readFile(dir / manifestFileName);
    if (!bytes) return wrapped(manifestFileName, bytes.error());
    auto protocol = manifestProtocol(*bytes);
    if (!protocol) return wrapped(manifestFileName, protocol.error());
    if (protocol->empty()) return fail("manifest.json declares no \"protocol\"");
    return protocolCompatible(*protocol);
}

bool hasMarker(const std::filesystem::path& dir) {
    // With an error code the call does not throw on a file system error; the folder then counts as
    // having no marker.
    std::error_code ec;
    return std::filesystem::exists(dir / hubMarkerFileName, ec);
}

std::string localManifest(std::string_view name, std::string_view description, std::string_view version) {
    const std::string_view shown = description.empty() ? name : description;
    std::string out;
    JsonWriter writer(out, 2);
    writer.beginObject();
    // Members are written in the order listed here, so a new key must be put at its sorted place.
    const std::pair<std::string_view, std::string_view> members[] = {
        {"description", shown}, {"itemType", "logic"}, {"name", name},
        {"protocol", currentProtocol}, {"summary", shown}, {"version", version}};
    for (const auto& [key, value] : members) {
        writer.member(key, value);
    }
    writer.endObject();
    out.push_back('\n');
    return out;
}

}  // namespace kl
