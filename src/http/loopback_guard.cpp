/*
 * Decides from the Host and Origin fields whether a request may go on. checkLoopback looks at Host
 * first, splitting off the port and comparing the rest with the loopback names, and then compares
 * Origin as a whole string with the two origins built from the admin port. The first failed check
 * gives the refusal, and nothing is kept between calls.
 */
#include "http/loopback_guard.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "common/text.hpp"

namespace kl {

namespace http = boost::beast::http;

namespace {

// No digits at all is accepted too, so "localhost:" passes like "localhost".
bool isPort(std::string_view text) {
    return text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter because tolower is undefined for a negative char, which a byte
               // above 127 can be.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Splits "host:port" / "[v6]:port" into the host and whether the rest is a valid port part.
bool splitHostPort(std::string_view hostAndPort, std::string_view& host) {
    std::string_view rest;
    if (hostAndPort.starts_with('[')) {
        const std::size_t close = hostAndPort.find(']');
        if (close == std::string_view::npos) return false;
        // The brackets stay part of the host, which is why the comparison is with "[::1]".
        host = hostAndPort.substr(0, close + 1);
        rest = hostAndPort.substr(close + 1);
    } else {
        // Cutting at the first colon turns an unbracketed "::1" into an empty host with the rest
        // "::1"; isPort then sees ":1" and the split fails.
        const std::size_t colon = hostAndPort.find(':');
        host = hostAndPort.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : hostAndPort.substr(colon);
    }
    if (rest.empty()) return true;
    return rest.front() == ':' && isPort(rest.substr(1));
}

constexpr std::string_view loopbackHint = " — the admin API answers only requests addressed to a loopback host";
constexpr std::string_view originHint = " — the admin API answers only requests from its own console";

}  // namespace

bool isLoopbackHost(std::string_view hostAndPort) {
    std::string_view host;
    if (!splitHostPort(hostAndPort, host)) return false;
    return host == "127.0.0.1" || host == "[::1]" || equalsIgnoringCase(host, "localhost");
}

bool isOwnOrigin(std::string_view origin, std::uint16_t adminPort) {
    const std::string port = adminPort == 80 ? std::string() : ":" + std::to_string(adminPort);
    return origin == "http://127.0.0.1" + port || origin == "http://localhost" + port;
}

std::optional<Refusal> checkLoopback(const http::fields& headers, unsigned version, std::uint16_t adminPort) {
    // A field can occur several times, so the occurrences are counted before one is read;
    // otherwise a second Host would go unnoticed.
    const auto hosts = headers.equal_range(http::field::host);
    const auto hostCount = std::distance(hosts.first, hosts.second);
    if (hostCount > 1) return Refusal{400, "more than one Host header — send the host once"};
    if (hostCount == 0) {
        if (version >= 11) return Refusal{400, "missing Host header — an HTTP/1.1 request must name its host"};
    } else if (const std::string_view host = hosts.first->value(); !isLoopbackHost(host)) {
        return Refusal{403, "forbidden host " + quote(host) + std::string(loopbackHint)};
    }
    const auto origins = headers.equal_range(http::field::origin);
    // Without an Origin the loop does not run and the request passes; with several, one foreign
    // value is enough to refuse.
    for (auto it = origins.first; it != origins.second; ++it) {
        if (!isOwnOrigin(it->value(), adminPort)) {
            return Refusal{403, "forbidden origin " + quote(it->value()) + std::string(originHint)};
        }
    }
    return std::nullopt;
}

}  // namespace kl
