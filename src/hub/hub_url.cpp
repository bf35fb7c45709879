/*
 * Splits a WebSocket URL into its dialing parts and builds host strings back from them. Parsing
 * cuts from the outside in: scheme, fragment, then path or query, and what remains is split into
 * host and port. The host is stored without brackets, and they are put back when it is written
 * out.
 */
#include "hub/hub_url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "common/text.hpp"

namespace kl {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Parsing must consume the whole text, so "80x" fails, as do an empty port, 0 and 65536.
bool validPort(std::string_view port) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

std::string bracketed(const std::string& host) {
    // A colon in the stored host marks an IPv6 address: "::1" becomes "[::1]", so its own colons
    // can't be mistaken for the port separator.
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port".
Status splitHostPort(std::string_view authority, HubUrl& url) {
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return fail("missing ] in host");
        host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return fail("unexpected text after ]");
            port = rest.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return fail("missing host");
    url.host = std::string(host);
    // The second test catches a bare trailing colon: "hub:" leaves an empty port, which is then
    // refused instead of falling back to the default.
    if (!port.empty() || authority.ends_with(':')) {
        if (!validPort(port)) return failf("invalid port {}", quote(port));
        url.port = std::string(port);
        url.defaultPort = false;
    }
    return {};
}

}  // namespace

std::string HubUrl::hostHeader() const {
    return defaultPort ? bracketed(host) : bracketed(host) + ":" + port;
}

std::string HubUrl::authority() const { return bracketed(host) + ":" + port; }

Result<HubUrl> parseHubUrl(std::string_view text) {
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) return fail("hub url: missing scheme");
    const std::string scheme = lower(text.substr(0, schemeEnd));
    HubUrl url;
    if (scheme == "wss") {
        url.secure = true;
    } else if (scheme != "ws") {
        return failf("hub url: unsupported scheme {}", quote(scheme));
    }

    std::string_view rest = text.substr(schemeEnd + 3);
    // Without a '#', `find` gives npos and `substr` keeps the whole text; `pathStart` below relies
    // on the same.
    rest = rest.substr(0, rest.find('#'));
    const auto pathStart = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, pathStart);
    // Only the authority is searched, so an '@' in the path or query is accepted.
    if (authority.find('@') != std::string_view::npos) {
        return fail("hub url: user information is not supported");
    }
    if (auto split = splitHostPort(authority, url); !split) {
        return wrapped("hub url", split.error());
    }
    if (url.defaultPort) url.port = url.secure ? "443" : "80";

    url.target = pathStart == std::string_view::npos ? "/" : std::string(rest.substr(pathStart));
    if (url.target.starts_with('?')) url.target.insert(0, "/");
    return url;
}

}  // namespace kl
