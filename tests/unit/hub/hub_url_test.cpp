#include "hub/hub_url.hpp"
#include "hub/proxy_env.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace kl {
namespace {

TEST(HubUrl, TakesSchemeHostPortAndTarget) {
    struct Case {
        const char* url;
        bool secure;
        const char* host;
        const char* port;
        const char* target;
        const char* hostHeader;
    };
    const Case cases[] = {
        {"ws://localhost:8080/ws", false, "localhost", "8080", "/ws", "localhost:8080"},
        {"WSS://hub.example.com/ws?x=1#frag", true, "hub.example.com", "443", "/ws?x=1", "hub.example.com"},
        {"ws://hub", false, "hub", "80", "/", "hub"},
        {"ws://hub?x=1", false, "hub", "80", "/?x=1", "hub"},
        {"ws://[::1]:9000/a", false, "::1", "9000", "/a", "[::1]:9000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = parseHubUrl(c.url);
        ASSERT_TRUE(url) << url.error().message();
        EXPECT_EQ(url->secure, c.secure);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->target, c.target);
        EXPECT_EQ(url->hostHeader(), c.hostHeader);
    }
}

TEST(HubUrl, RefusesWhatCannotBeDialedWithoutRepeatingTheURL) {
    for (const char* bad : {"http://hub/ws", "hub:8080/ws", "ws://:80/", "ws://hub:0/", "ws://hub:99999/",
                            "ws://hub:x/", "ws://user:secret@hub/ws", "ws://[::1/ws"}) {
        SCOPED_TRACE(bad);
        auto url = parseHubUrl(bad);
        ASSERT_FALSE(url);
        EXPECT_EQ(url.error().message().find("secret"), std::string::npos);
    }
}

EnvLookup envOf(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(ProxyEnv, PicksTheVariableOfTheSchemeAndHonoursExemptions) {
    struct Case {
        const char* url;
        std::map<std::string, std::string> env;
        const char* proxyHost;  // nullptr: direct
        const char* proxyPort;
    };
    const Case cases[] = {
        {"ws://hub.example.com/ws", {}, nullptr, nullptr},
        {"ws://hub.example.com/ws", {{"http_proxy", "http://proxy:3128"}}, "proxy", "3128"},
        {"ws://hub.example.com/ws", {{"HTTP_PROXY", "upper:1"}, {"http_proxy", "lower:2"}}, "upper", "1"},
        {"ws://hub.example.com/ws", {{"https_proxy", "http://proxy:3128"}}, nullptr, nullptr},
        {"wss://hub.example.com/ws", {{"https_proxy", "proxy"}}, "proxy", "80"},
        {"wss://hub.example.com/ws", {{"HTTPS_PROXY", ""}, {"https_proxy", "p2:8"}}, "p2", "8"},
        {"ws://localhost:8080/ws", {{"http_proxy", "proxy:1"}}, nullptr, nullptr},
        {"ws://127.0.0.1:8080/ws", {{"http_proxy", "proxy:1"}}, nullptr, nullptr},
        {"ws://hub.example.com/ws", {{"http_proxy", "proxy:1"}, {"no_proxy", "example.com"}}, nullptr, nullptr},
        {"ws://hub.example.com/ws", {{"http_proxy", "proxy:1"}, {"NO_PROXY", "other.org, *"}}, nullptr, nullptr},
        {"ws://hub.example.com/ws", {{"http_proxy", "proxy:1"}, {"no_proxy", "ample.com"}}, "proxy", "1"},
        {"ws://example.com/ws", {{"http_proxy", "proxy:1"}, {"no_proxy", ".example.com"}}, "proxy", "1"},
        {"ws://a.example.com/ws", {{"http_proxy", "proxy:1"}, {"no_proxy", ".example.com"}}, nullptr, nullptr},
        {"ws://hub:8080/ws", {{"http_proxy", "proxy:1"}, {"no_proxy", "hub:9090"}}, "proxy", "1"},
        {"ws://hub:8080/ws", {{"http_proxy", "proxy:1"}, {"no_proxy", "hub:8080"}}, nullptr, nullptr},
        {"ws://10.1.2.3/ws", {{"http_proxy", "proxy:1"}, {"no_proxy", "10.0.0.0/8"}}, nullptr, nullptr},
        {"ws://11.1.2.3/ws", {{"http_proxy", "proxy:1"}, {"no_proxy", "10.0.0.0/8"}}, "proxy", "1"},
        {"ws://[2001:db8::5]/ws", {{"http_proxy", "proxy:1"}, {"no_proxy", "2001:db8::/32"}}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = parseHubUrl(c.url);
        ASSERT_TRUE(url);
        auto proxy = proxyFor(*url, envOf(c.env));
        ASSERT_TRUE(proxy) << proxy.error().message();
        if (c.proxyHost == nullptr) {
            EXPECT_FALSE(proxy->has_value());
            continue;
        }
        ASSERT_TRUE(proxy->has_value());
        EXPECT_EQ((*proxy)->host, c.proxyHost);
        EXPECT_EQ((*proxy)->port, c.proxyPort);
        EXPECT_EQ((*proxy)->authorization, "");
    }
}

TEST(ProxyEnv, CredentialsBecomeBasicAuthorizationAndBadProxiesAreErrors) {
    auto url = parseHubUrl("ws://hub.example.com/ws");
    ASSERT_TRUE(url);

    auto proxy = proxyFor(*url, envOf({{"http_proxy", "http://us%65r:p%40ss@proxy:3128/"}}));
    ASSERT_TRUE(proxy && proxy->has_value());
    EXPECT_EQ((*proxy)->authorization, "Basic dXNlcjpwQHNz");  // user:p@ss
    EXPECT_EQ((*proxy)->host, "proxy");

    for (const char* bad : {"socks5://proxy:1080", "https://proxy:443", "http://proxy:0", "http://:8"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(proxyFor(*url, envOf({{"http_proxy", bad}})));
    }
}

}  // namespace
}  // namespace kl
