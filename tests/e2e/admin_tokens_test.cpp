// The admin API with access tokens, driven against the real service: every route of the route
// table without a token, with a wrong one, with the read token and with the admin token; the
// token files as the service makes and refuses them; and no token in any log after requests that
// carried one.

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "admin/admin_routes.hpp"
#include "support/admin_service.hpp"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* tokensConfig = "admin_token_file: admin.token\nread_token_file: read.token\n";
constexpr const char* quietConfig = "auto_start: false\n";
constexpr const char* wrongToken = "f00d" "0000000000000000000000000000000000000000000000000000000000";
constexpr const char* realm = "Bearer realm=\"korvelund-lua\"";

std::string tokenIn(const fs::path& file) {
    std::string text = readText(file);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Every file of the folder with its content, to show that nothing changed; the service's own
// output (service.stderr), which the fixture keeps there, aside.
std::map<std::string, std::string> filesOf(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().filename().string().starts_with("service.")) continue;
        files[entry.path().string()] = readText(entry.path());
    }
    return files;
}

// The route's pattern with its {name} and {version} filled in.
std::string targetOf(std::string_view pattern) {
    std::string target(pattern);
    for (const auto& [wildcard, value] : {std::pair{"{name}", "alpha"}, std::pair{"{version}", "1.0.0"}}) {
        if (const auto at = target.find(wildcard); at != std::string::npos) target.replace(at, std::string_view(wildcard).size(), value);
    }
    return target;
}

class AdminTokens : public ::testing::Test {
protected:
    void SetUp() override {
        folder.writeConfig(tokensConfig);
        folder.addLogic("alpha", quietConfig, "Korvelund.subscribe(\"alpha.>\", function(env) end)\n");
        service = startListening(folder);
        ASSERT_TRUE(service);
        adminToken = tokenIn(folder.path() / "admin.token");
        readToken = tokenIn(folder.path() / "read.token");
    }

    HttpAnswer call(const std::string& method, const std::string& target, const std::string& token,
                    std::string body = {}) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
        return adminCall(folder.adminPort(), method, target, std::move(body), std::move(headers));
    }

    ServiceFolder folder;
    std::unique_ptr<ChildProcess> service;
    std::string adminToken;
    std::string readToken;
};

TEST_F(AdminTokens, EveryRouteAnswersEachCallerAsItsAccessSays) {
    std::vector<AdminRoute> routes = adminRoutes();
    // The console's page and files are open: they hold nothing of the service's.
    routes.push_back({"GET", "/", Access::anyone});
    routes.push_back({"GET", "/console/console.js", Access::anyone});
    const auto admitted = [](const HttpAnswer& answer) { return answer.status != 401 && answer.status != 403; };

    // First everything that must change nothing: no token, a wrong one, the read token.
    const auto before = filesOf(folder.path());
    std::map<std::string, int> readStatus;
    for (const AdminRoute& route : routes) {
        const std::string method(route.method);
        const std::string target = targetOf(route.pattern);
        SCOPED_TRACE(method + " " + target);
        for (const std::string& token : {std::string(), std::string(wrongToken)}) {
            const HttpAnswer answer = call(method, target, token, "{}");
            if (route.access == Access::anyone) {
                EXPECT_TRUE(admitted(answer)) << answer.status << " " << answer.body;
            } else {
                EXPECT_EQ(answer.status, 401) << answer.body;
                EXPECT_EQ(answer.headers.contains("www-authenticate") ? answer.headers.at("www-authenticate") : "", realm);
            }
        }
        const HttpAnswer read = call(method, target, readToken, "{}");
        if (route.access == Access::admin) {
            EXPECT_EQ(read.status, 403);
            EXPECT_EQ(read.body, "this token may only read\n");
        } else {
            EXPECT_TRUE(admitted(read)) << read.status << " " << read.body;
            readStatus[target] = read.status;
        }
    }
    EXPECT_EQ(filesOf(folder.path()), before) << "a request without the admin token changed a file";
    EXPECT_GT(readStatus.size(), 10u);

    // The admin token reads what the read token reads, then may do everything else.
    for (const AdminRoute& route : routes) {
        if (route.access == Access::admin) continue;
        const std::string target = targetOf(route.pattern);
        EXPECT_EQ(call(std::string(route.method), target, adminToken).status, readStatus[target]) << target;
    }
    for (const AdminRoute& route : routes) {
        if (route.access != Access::admin) continue;
        const std::string target = targetOf(route.pattern);
        const HttpAnswer answer = call(std::string(route.method), target, adminToken, "{}");
        EXPECT_TRUE(admitted(answer)) << route.method << " " << target << ": " << answer.status << " " << answer.body;
    }
}

TEST_F(AdminTokens, TheTokenIsLookedAtBeforeAnythingElseButTheLoopbackRule) {
    // No token tells nothing about which logics exist.
    EXPECT_EQ(call("GET", "/logics/nosuch", "").status, 401);
    EXPECT_EQ(call("HEAD", "/logics", "").status, 401);
    EXPECT_EQ(call("HEAD", "/logics", readToken).status, 200);
    // A forged browser request is refused as before, whatever token it carries.
    const HttpAnswer forged = adminCall(folder.adminPort(), "POST", "/logics/alpha/start", "",
                                        {{"Origin", "https://attacker.example"}, {"Authorization", "Bearer " + adminToken}});
    EXPECT_EQ(forged.status, 403);
    EXPECT_NE(forged.body.find("forbidden origin"), std::string::npos) << forged.body;

    EXPECT_EQ(call("GET", "/whoami", readToken).body, "{\"role\":\"read\"}\n");
    EXPECT_EQ(call("GET", "/whoami", adminToken).body, "{\"role\":\"admin\"}\n");
    EXPECT_EQ(call("GET", "/whoami", "").status, 401);
}

TEST_F(AdminTokens, NoTokenReachesTheServiceLogOrALogicsLog) {
    struct Request {
        std::string method, target, token, body;
    };
    const std::vector<Request> requests = {
        {"PUT", "/logics/alpha/script", adminToken, R"({"content":"Korvelund.log(\"started\")\n"})"},
        {"POST", "/logics/alpha/start", adminToken, ""},
        // Bodies that hold a token: a test run that fails on it, a body the JSON reader refuses,
        // YAML that does not read; and a token in a path and a query.
        {"POST", "/logics/alpha/test", adminToken, R"({"script":"error(\")" + readToken + R"(\")\n"})"},
        {"POST", "/logics", adminToken, "{\"name\": \"" + adminToken},
        {"PUT", "/logics/alpha/config", adminToken, R"({"content":"tick: [)" + readToken + R"("})"},
        {"POST", "/logics/" + adminToken + "/start", adminToken, ""},
        {"GET", "/logics/alpha/logs?tail=5&token=" + readToken, readToken, ""},
        {"PATCH", "/logics", adminToken, ""},
        {"POST", "/logics/alpha/stop", readToken, ""},
        {"POST", "/logics/alpha/stop", wrongToken, ""},
        {"POST", "/logics/alpha/stop", adminToken, ""},
    };
    for (const Request& r : requests) {
        SCOPED_TRACE(r.method + " " + r.target);
        EXPECT_NE(call(r.method, r.target, r.token, r.body).status, 0);
    }
    ASSERT_TRUE(folder.logEventuallyHas("alpha", "started"));
    ASSERT_EQ(stopService(*service), 0);

    std::vector<std::pair<std::string, std::string>> logs = {{"service log", service->err().text() + service->out().text()}};
    for (const auto& entry : fs::recursive_directory_iterator(folder.logicsPath())) {
        if (entry.path().filename().string().starts_with("logs.txt")) logs.emplace_back(entry.path(), readText(entry.path()));
    }
    for (const auto& [where, text] : logs) {
        for (const std::string& token : {adminToken, readToken, std::string(wrongToken)}) {
            EXPECT_EQ(text.find(token), std::string::npos) << where << " holds a token:\n" << text;
        }
    }
}

// The file rules, each on a service of its own: a file that does not exist is made for the
// service's user alone; one that others could read, or that holds nothing, stops the start.
TEST(AdminTokenFiles, AreMadeForTheOwnerAloneAndRefusedWhenOthersCouldReadThemOrEmpty) {
    {
        ServiceFolder folder;
        folder.writeConfig("admin_token_file: admin.token\n");
        auto service = startListening(folder);
        ASSERT_TRUE(service);
        const fs::path file = folder.path() / "admin.token";
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        const std::string token = tokenIn(file);
        EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
        EXPECT_NE(service->err().text().find("lua: admin: token written to " + file.string() + "\n"), std::string::npos)
            << service->err().text();
        EXPECT_EQ(service->err().text().find(token), std::string::npos);
    }
    struct Case {
        const char* what;
        std::string content;
        fs::perms mode;
        std::string error;
    };
    const fs::perms own = fs::perms::owner_read | fs::perms::owner_write;
    const std::vector<Case> refused = {
        {"readable by others", "s3cret\n", own | fs::perms::group_read | fs::perms::others_read,
         "open to its group or others (mode 0644)"},
        {"empty", "", own, "empty — write a token into it, or remove it to have one made"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        ServiceFolder folder;
        const fs::path file = folder.path() / "read.token";
        writeText(file, c.content);
        fs::permissions(file, c.mode);
        folder.writeConfig("read_token_file: read.token\n");
        auto service = folder.start();
        ASSERT_TRUE(service);
        EXPECT_EQ(service->waitExit(30s), 1);
        const std::string expected = "lua: config: read_token_file: " + file.string() + ": " + c.error;
        EXPECT_NE(service->err().text().find(expected), std::string::npos) << service->err().text();
        EXPECT_EQ(service->err().text().find("s3cret"), std::string::npos);
    }
}

TEST(AdminTokenFiles, WithoutThemTheServiceIsOpenAsBefore) {
    ServiceFolder folder;
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    EXPECT_EQ(adminCall(folder.adminPort(), "GET", "/whoami").body, "{\"role\":\"open\"}\n");
    EXPECT_EQ(adminCall(folder.adminPort(), "POST", "/logics", R"({"name":"made"})").status, 201);
}

}  // namespace
}  // namespace kl::test
