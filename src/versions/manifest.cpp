#include "versions/manifest.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/files.hpp"
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "common/protocol.hpp"
#include "common/text.hpp"

namespace kl {

namespace {

// White space as Unicode defines it: the ASCII blanks, NEL, NO-BREAK SPACE and the space separators.
constexpr char32_t unicodeSpaces[] = {0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                      0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029,
                                      0x202F, 0x205F, 0x3000};

bool isSpace(char32_t c) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
    return std::find(std::begin(unicodeSpaces), std::end(unicodeSpaces), c) != std::end(unicodeSpaces);
}

// The byte length of a white-space character at the start of `s` (0 when there is none).
std::size_t spaceAtFront(std::string_view s) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return isSpace(b0) ? 1 : 0;
    const std::size_t len = b0 >= 0xE0 ? 3 : 2;
    if (s.size() < len) return 0;
    char32_t c = len == 2 ? (b0 & 0x1F) : (b0 & 0x0F);
    for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return isSpace(c) ? len : 0;
}

// The byte length of a white-space character at the end of `s` (0 when there is none).
std::size_t spaceAtBack(std::string_view s) {
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        std::string_view tail = s.substr(s.size() - len);
        if (spaceAtFront(tail) == len) return len;
    }
    return 0;
}

std::string_view trimSpace(std::string_view s) {
    while (std::size_t n = spaceAtFront(s)) s.remove_prefix(n);
    while (std::size_t n = spaceAtBack(s)) s.remove_suffix(n);
    return s;
}

// A non-negative integer written exactly as its canonical decimal form.
std::optional<std::int64_t> canonicalNumber(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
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
    if (!bytes) return wrapped("manifest.json", bytes.error());
    auto protocol = manifestProtocol(*bytes);
    if (!protocol) return wrapped("manifest.json", protocol.error());
    if (protocol->empty()) return fail("manifest.json declares no \"protocol\"");
    return protocolCompatible(*protocol);
}

bool hasMarker(const std::filesystem::path& dir) {
    std::error_code ec;
    return std::filesystem::exists(dir / hubMarkerFileName, ec);
}

std::string localManifest(std::string_view name, std::string_view description, std::string_view version) {
    const std::string_view shown = description.empty() ? name : description;
    std::string out;
    JsonWriter writer(out, 2);
    writer.beginObject();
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
