#include "http/bearer_access.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/answers.hpp"
#include "http/http_server.hpp"
#include "http/router.hpp"
#include "support/http_raw_client.hpp"

namespace kl {
namespace {

namespace http = boost::beast::http;

const AccessTokens tokens{.admin = "admin-7f3a", .read = "read-91c2"};

http::fields withAuthorization(const std::vector<std::string>& values) {
    http::fields headers;
    for (const std::string& value : values) headers.insert(http::field::authorization, value);
    return headers;
}

TEST(BearerAccess, TellsTheRoleFromTheAuthorizationHeader) {
    struct Case {
        std::vector<std::string> authorization;
        Role role;
    };
    const std::vector<Case> cases = {
        {{"Bearer admin-7f3a"}, Role::admin},
        {{"Bearer read-91c2"}, Role::read},
        {{"bearer admin-7f3a"}, Role::admin},  // the scheme in any letter case
        {{"BEARER  read-91c2"}, Role::read},
        {{}, Role::nobody},
        {{"Bearer admin-7f3"}, Role::nobody},  // a prefix
        {{"Bearer admin-7f3ab"}, Role::nobody},
        {{"Bearer ADMIN-7F3A"}, Role::nobody},  // tokens are compared byte for byte
        {{"Bearer "}, Role::nobody},
        {{"Bearer admin-7f3a extra"}, Role::nobody},
        {{"Bearer read-91c2admin-7f3a"}, Role::nobody},
        {{"Beareradmin-7f3a"}, Role::nobody},
        {{"Basic admin-7f3a"}, Role::nobody},
        {{"admin-7f3a"}, Role::nobody},
        // Two headers: which one would count is a guess, so neither does.
        {{"Bearer admin-7f3a", "Bearer admin-7f3a"}, Role::nobody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authorization.empty() ? "<none>" : c.authorization.front());
        EXPECT_EQ(roleOf(withAuthorization(c.authorization), tokens), c.role);
    }
    // Without tokens everyone may do everything, whatever they send.
    EXPECT_EQ(roleOf(withAuthorization({}), AccessTokens{}), Role::open);
    EXPECT_EQ(roleOf(withAuthorization({"Bearer anything"}), AccessTokens{}), Role::open);
    // With only one of the two tokens, the other is no token at all (not the empty string).
    EXPECT_EQ(roleOf(withAuthorization({"Bearer admin-7f3a"}), AccessTokens{.read = "read-91c2"}), Role::nobody);
}

TEST(BearerAccess, RefusesByRoleAndRoute) {
    // The status of the answer for each role (rows) on a route for anyone, readers, admins.
    struct Row {
        Role role;
        unsigned anyone, read, admin;  // 0: let through
    };
    const Row rows[] = {
        {Role::nobody, 0, 401, 401},
        {Role::read, 0, 0, 403},
        {Role::admin, 0, 0, 0},
        {Role::open, 0, 0, 0},
    };
    for (const Row& row : rows) {
        const std::pair<Access, unsigned> columns[] = {
            {Access::anyone, row.anyone}, {Access::read, row.read}, {Access::admin, row.admin}};
        for (const auto& [access, status] : columns) {
            SCOPED_TRACE(fmt::format("{} on {}", roleName(row.role), static_cast<int>(access)));
            const auto refused = refuseAccess(row.role, access);
            EXPECT_EQ(refused ? refused->status : 0u, status);
        }
    }
    const auto unknown = refuseAccess(Role::nobody, Access::read);
    EXPECT_EQ(unknown->headers[http::field::www_authenticate], "Bearer realm=\"korvelund-lua\"");
    EXPECT_EQ(refuseAccess(Role::read, Access::admin)->body, "this token may only read\n");
}

TEST(BearerAccess, ComparesWholeTokens) {
    EXPECT_TRUE(sameToken("abc", "abc"));
    for (const char* given : {"", "ab", "abd", "abcd", "abcabc", "ABC"}) EXPECT_FALSE(sameToken(given, "abc")) << given;
    EXPECT_FALSE(sameToken("", ""));  // an unset token matches nothing
}

// A real server with tokens: the loopback rule answers first, a refused request reaches no
// handler, and a handler learns who called.
TEST(BearerAccess, ServerChecksTheTokenAfterTheLoopbackRuleAndBeforeTheHandler) {
    std::atomic<int> reached{0};
    auto router = std::make_shared<Router>();
    router->handle("GET", "/whoami", [&](const Request& req, Response& res) {
        ++reached;
        res.body = roleName(req.role);
    }, {.kind = HandlerKind::quick, .bodyLimit = noBody, .access = Access::read});
    router->handle("POST", "/change", [&](const Request&, Response& res) {
        ++reached;
        writeNoContent(res);
    }, {.kind = HandlerKind::blocking, .bodyLimit = wholeBody, .access = Access::admin});
    auto server = HttpServer::start(0, std::move(router), HttpServerOptions{.tokens = tokens});
    ASSERT_TRUE(server) << server.error().message();
    const std::uint16_t port = (*server)->port();

    const auto send = [&](std::string_view method, std::string_view target, std::string_view extra) {
        test::RawClient client(port);
        client.send(test::requestText(method, target, port, extra, "{\"a\":1}"));
        return client.read();
    };
    EXPECT_EQ(send("GET", "/whoami", "Origin: http://evil.example\r\nAuthorization: Bearer admin-7f3a\r\n").status, 403);
    const test::RawAnswer anonymous = send("POST", "/change", "");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.header("www-authenticate"), "Bearer realm=\"korvelund-lua\"");
    EXPECT_EQ(send("POST", "/change", "Authorization: Bearer read-91c2\r\n").status, 403);
    EXPECT_EQ(reached, 0);

    EXPECT_EQ(send("GET", "/whoami", "Authorization: Bearer read-91c2\r\n").body, "read");
    EXPECT_EQ(send("GET", "/whoami", "Authorization: Bearer admin-7f3a\r\n").body, "admin");
    EXPECT_EQ(send("POST", "/change", "Authorization: Bearer admin-7f3a\r\n").status, 204);
    EXPECT_EQ(reached, 3);
}

}  // namespace
}  // namespace kl
