/*
 * Decides between a direct connection and an HTTP proxy for a hub URL. proxyFor picks the variable
 * by the URL's security, lets loopback hosts and NO_PROXY matches go direct, and only then parses
 * the proxy URL, so a malformed one is no error for an exempt host. noProxyMatches lowers both
 * sides and tries the entries one by one; entryMatches compares addresses by prefix and names by
 * suffix. Nothing is cached: each proxyFromEnvironment call reads the environment again.
 */
#include "hub/proxy_env.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "common/text.hpp"

namespace kl {

namespace {

namespace ip = boost::asio::ip;

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// An empty value counts as unset, so an empty upper-case variable lets the lower-case one decide.
std::optional<std::string> firstSet(const EnvLookup& env, const char* upper, const char* lowerName) {
    for (const char* name : {upper, lowerName}) {
        if (auto value = env(name); value && !value->empty()) return value;
    }
    return std::nullopt;
}

std::optional<ip::address> parseAddress(std::string_view text) {
    boost::system::error_code ec;
    auto address = ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    return address;
}

bool isLocal(const std::string& host) {
    const std::string name = lower(host);
    if (name == "localhost" || name.ends_with(".localhost")) return true;
    auto address = parseAddress(name);
    return address && address->is_loopback();
}

// True when the first `bits` bits of two addresses of one family agree.
template <class Bytes>
bool samePrefix(const Bytes& a, const Bytes& b, unsigned bits) {
    for (std::size_t i = 0; i < a.size() && bits > 0; ++i) {
        const unsigned take = std::min(bits, 8u);
        // The low byte of the shifted value has its top `take` bits set: 3 gives 0x1FE0, cut to
        // 0xE0, and 8 gives 0xFF.
        const auto mask = static_cast<unsigned char>(0xFF00u >> take);
        if ((a[i] & mask) != (b[i] & mask)) return false;
        bits -= take;
    }
    return true;
}

bool inBlock(const ip::address& address, std::string_view block) {
    const auto slash = block.find('/');
    auto network = parseAddress(block.substr(0, slash));
    if (!network || network->is_v4() != address.is_v4()) return false;
    const unsigned width = address.is_v4() ? 32 : 128;
    // Without a slash the whole address must agree; "/0" compares no bits and so matches every
    // address of the family.
    unsigned bits = width;
    if (slash != std::string_view::npos) {
        const std::string_view digits = block.substr(slash + 1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
        // An empty or partly numeric length, or one wider than the family such as "/33" for IPv4,
        // makes the entry match nothing.
        if (ec != std::errc() || end != digits.data() + digits.size() || bits > width) return false;
    }
    if (address.is_v4()) return samePrefix(address.to_v4().to_bytes(), network->to_v4().to_bytes(), bits);
    return samePrefix(address.to_v6().to_bytes(), network->to_v6().to_bytes(), bits);
}

// Separates an optional ":port" from an entry; bracketed IPv6 entries keep their colons.
std::pair<std::string_view, std::string_view> splitEntryPort(std::string_view entry) {
    if (entry.starts_with('[')) {
        const auto close = entry.find(']');
        if (close == std::string_view::npos) return {entry, {}};
        std::string_view rest = entry.substr(close + 1);
        return {entry.substr(1, close - 1), rest.starts_with(':') ? rest.substr(1) : std::string_view{}};
    }
    const auto colon = entry.rfind(':');
    // More than one colon means a bare IPv6 address, so "::1" stays whole while "example.com:8080"
    // is split at its port.
    if (colon == std::string_view::npos || entry.find(':') != colon) return {entry, {}};
    return {entry.substr(0, colon), entry.substr(colon + 1)};
}

bool entryMatches(std::string_view entry, const std::string& host, const std::string& port) {
    if (entry == "*") return true;
    auto [name, entryPort] = splitEntryPort(entry);
    if (!entryPort.empty() && entryPort != port) return false;
    // A host that is an address is tested against address entries alone, so it cannot match a name
    // by suffix.
    if (auto address = parseAddress(host)) return inBlock(*address, name);
    if (name.starts_with('.')) return host.ends_with(name);
    if (host == name) return true;
    // The character before the suffix must be a dot: "badexample.com" ends with "example.com" but
    // has 'd' at index 14 - 11 - 1 = 2, so it does not match.
    return host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.';
}

std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        // Both characters must be hex digits, which the end pointer shows: "%40" becomes "@",
        // while "%4z" or a "%4" at the end is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() &&
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
            out.push_back(static_cast<char>(value));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string base64(std::string_view data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, data.size() - i);
        std::uint32_t chunk = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            chunk = (chunk << 8) | (k < n ? static_cast<unsigned char>(data[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // n input bytes fill n + 1 symbols and '=' pads the rest: "a:" is the chunk 0x613A00,
            // giving indexes 24, 19 and 40, hence "YTo=".
            out.push_back(k <= n ? alphabet[(chunk >> (18 - 6 * k)) & 0x3F] : '=');
        }
    }
    return out;
}

Result<ProxyTarget> parseProxyUrl(std::string_view text) {
    std::string_view rest = text;
    if (const auto schemeEnd = rest.find("://"); schemeEnd != std::string_view::npos) {
        const std::string scheme = lower(rest.substr(0, schemeEnd));
        if (scheme != "http") return failf("proxy: unsupported scheme {}", quote(scheme));
        rest = rest.substr(schemeEnd + 3);
    }
    rest = rest.substr(0, rest.find('/'));

    ProxyTarget proxy;
    // Splitting at the last '@' keeps an unescaped one in the password: "u:p@q@host:3128" has the
    // user information "u:p@q".
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = rest.substr(0, at);
        // The first colon ends the user name, and it is sought before decoding, so a "%3A" in the
        // name is not mistaken for it. Without a colon the password is empty, but the separator is
        // still added, as Basic credentials need it.
        const auto colon = userinfo.find(':');
        std::string credentials = percentDecode(userinfo.substr(0, colon)) + ":";
        if (colon != std::string_view::npos) credentials += percentDecode(userinfo.substr(colon + 1));
        proxy.authorization = "Basic " + base64(credentials);
        rest = rest.substr(at + 1);
    }
    // The proxy's host and port follow the same rules as the hub's; an http proxy defaults to 80.
    auto parsed = parseHubUrl("ws://" + std::string(rest));
    if (!parsed) return fail("proxy: invalid address");
    proxy.host = parsed->host;
    proxy.port = parsed->port;
    return proxy;
}

}  // namespace

bool noProxyMatches(const std::string& noProxy, const std::string& host, const std::string& port) {
    const std::string wanted = lower(host);
    std::string_view list = noProxy;
    while (!list.empty()) {
        const auto end = list.find_first_of(", ");
        // Both characters separate, so "a, b" yields an empty entry between them, which is skipped
        // below.
        const std::string entry = lower(list.substr(0, end));
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        if (!entry.empty() && entryMatches(entry, wanted, port)) return true;
    }
    return false;
}

Result<std::optional<ProxyTarget>> proxyFor(const HubUrl& url, const EnvLookup& env) {
    auto proxyUrl = url.secure ? firstSet(env, "HTTPS_PROXY", "https_proxy") : firstSet(env, "HTTP_PROXY", "http_proxy");
    if (!proxyUrl || isLocal(url.host)) return std::nullopt;
    if (auto noProxy = firstSet(env, "NO_PROXY", "no_proxy"); noProxy && noProxyMatches(*noProxy, url.host, url.port)) {
        return std::nullopt;
    }
    auto proxy = parseProxyUrl(*proxyUrl);
    if (!proxy) return std::unexpected(proxy.error());
    return std::optional<ProxyTarget>(std::move(*proxy));
}

Result<std::optional<ProxyTarget>> proxyFromEnvironment(const HubUrl& url) {
    return proxyFor(url, [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        // Copied, since a later change to the environment may invalidate getenv's pointer.
        return std::string(value);
    });
}

}  // namespace kl
