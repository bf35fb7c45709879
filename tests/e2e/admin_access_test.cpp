// Requests that a web page could forge through a browser on this machine (DNS rebinding gives
// a foreign Host, a cross-site form post or another local web app a foreign Origin) are refused
// by the real service before routing, while its own console and programs talking to the port
// directly keep working.

#include <gtest/gtest.h>

#include "support/admin_service.hpp"

namespace kl::test {
namespace {

constexpr const char* quietConfig = "auto_start: false\n";

struct AccessCase {
    const char* what;
    std::string host;    // empty: the client's own "127.0.0.1:PORT"
    std::string origin;  // empty: no Origin header
    int status;          // for the read and the write route alike
};

HttpAnswer send(std::uint16_t port, const AccessCase& c, std::string method, std::string target,
                std::string body = {}) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.host.empty()) headers.emplace_back("Host", c.host);
    if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
    return adminCall(port, std::move(method), std::move(target), std::move(body), std::move(headers));
}

TEST(AdminAccess, ForeignHostOrOriginIsRefusedOnReadAndWriteRoutes) {
    ServiceFolder folder;
    folder.addLogic("alpha", quietConfig, "-- nothing to do\n");
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const std::uint16_t port = folder.adminPort();
    const std::string self = "127.0.0.1:" + std::to_string(port);
    const std::string configPath = (folder.logicsPath() / "alpha" / "config.yml").string();

    const std::vector<AccessCase> cases = {
        {"own address, no Origin", "", "", 200},
        {"localhost with port", "localhost:" + std::to_string(port), "", 200},
        {"the console's own origin", "", "http://" + self, 200},
        {"the console by name", "", "http://localhost:" + std::to_string(port), 200},
        {"another app on this machine", "", "http://127.0.0.1:" + std::to_string(port + 1), 403},
        {"rebinding name", "attacker.example:" + std::to_string(port), "", 403},
        {"cross-site page", "", "https://attacker.example", 403},
        {"sandboxed page", "", "null", 403},
    };
    int edit = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpAnswer read = send(port, c, "GET", "/logics");
        EXPECT_EQ(read.status, c.status) << read.body;

        const std::string before = readText(configPath);
        const std::string edited = "auto_start: false\ndescription: edit " + std::to_string(++edit) + "\n";
        const std::string body = R"({"content":"auto_start: false\ndescription: edit )" + std::to_string(edit) +
                                 R"(\n"})";
        HttpAnswer write = send(port, c, "PUT", "/logics/alpha/config", body);
        if (c.status == 200) {
            EXPECT_EQ(write.status, 204) << write.body;
            EXPECT_EQ(readText(configPath), edited);
        } else {
            EXPECT_EQ(write.status, 403) << write.body;
            EXPECT_EQ(write.headers["content-type"], "text/plain; charset=utf-8");
            EXPECT_EQ(readText(configPath), before);
        }
    }

    const HttpAnswer foreign = send(port, cases[5], "GET", "/logics");
    EXPECT_EQ(foreign.body, "forbidden host \"attacker.example:" + std::to_string(port) +
                                "\" — the admin API answers only requests addressed to a loopback host\n");
    EXPECT_EQ(stopService(*service), 0);
}

}  // namespace
}  // namespace kl::test
