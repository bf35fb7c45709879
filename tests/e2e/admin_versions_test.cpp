// Listing, replacing, activating and deleting a logic's versions through the admin API of the
// real service, with the rows of each endpoint's failure table that a client can reach.

#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "common/json/json_writer.hpp"
#include "support/admin_service.hpp"
#include "support/service_fixture.hpp"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

// Keeps alpha stopped after the service comes up, so the fixture's listing has an empty `running`
// and no pending restart until a test posts a start itself.
constexpr const char* quietConfig = "auto_start: false\n";
constexpr const char* noop = "-- nothing to do\n";
constexpr const char* protocol11 = R"({"protocol": "1.1"})";

// 1.0.0 active and local; 2.0.0 written for protocol 2.0; 3.0.0 installed from the Hub;
// 4.0.0 listed without a folder.
constexpr const char* fourVersions =
    "# kept by hand\n"
    "active: 1.0.0\n"
    "versions:\n"
    "    - version: 1.0.0\n"
    "      installed_at: 2024-01-02T03:04:05Z\n"
    "      source: local\n"
    "      protocol: \"1.1\"\n"
    "      note: not shown\n"
    "    - version: 2.0.0\n"
    "      source: hub\n"
    "      sha256: abc\n"
    "    - version: 3.0.0\n"
    "      installed_at: 2024-01-02T03:04:05.5+02:00\n"
    "    - version: 4.0.0\n";

// Shared tail of three answers: the listing gives it bare in `incompatible`, activation puts
// "version 2.0.0: " before it, and a replacement puts "active version 2.0.0: " before it.
constexpr const char* incompatible2 = "module protocol 2.0 is incompatible with protocol 1.1 (major differs)";

// The result carries its own surrounding quotes, so callers splice it in as a complete JSON value.
// This lets the multi-line YAML be expected inside a listing without escaping it by hand.
std::string jsonText(const std::string& text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

std::string contentBody(const std::string& text) { return R"({"content":)" + jsonText(text) + "}"; }

class AdminVersions : public ::testing::Test {
protected:
    // All of alpha's files are written before the service starts, so the first request already
    // sees the four rows. 4.0.0 gets no folder on purpose, and 2.0.0 differs from 3.0.0 by a
    // manifest whose major version does not match.
    void SetUp() override {
        folder.addLogic("alpha", quietConfig, noop);
        writeText(logic() / "2.0.0" / "main.lua", noop);
        writeText(logic() / "2.0.0" / "manifest.json", R"({"protocol": "2.0"})");
        writeText(logic() / "3.0.0" / "main.lua", noop);
        writeText(logic() / "3.0.0" / "manifest.json", protocol11);
        // This file is what sets 3.0.0 apart as immutable in the listing: its row names no source,
        // while 2.0.0 has `source: hub` but no such file and is not shown as immutable.
        writeText(logic() / "3.0.0" / ".korvelund-module.json", "");
        writeText(logic() / "versions.yml", fourVersions);
        service = startListening(folder);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // service that did not come up.
        ASSERT_TRUE(service);
        port = folder.adminPort();
    }

    // Sends no token: this fixture configures no token files, which leaves the admin API open.
    HttpAnswer call(std::string method, std::string target, std::string body = {}) const {
        return adminCall(port, std::move(method), std::move(target), std::move(body));
    }
    fs::path logic() const { return folder.logicsPath() / "alpha"; }

    // Uses EXPECT, so a wrong status still lets the body be compared and the test go on. Failures
    // are reported at these lines, which is why the loops over cases add a SCOPED_TRACE.
    void expectAnswer(const HttpAnswer& answer, int status, const std::string& body) const {
        EXPECT_EQ(answer.status, status) << answer.body;
        EXPECT_EQ(answer.body, body);
    }

    ServiceFolder folder;
    std::unique_ptr<ChildProcess> service;
    std::uint16_t port = 0;
};

// 1.0.0 is a well-formed version, so the 404 can only come from the logic's name.
TEST_F(AdminVersions, EveryVersionRouteAnswersUnknownLogicFor404) {
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/logics/nosuch/versions"},
             {"PUT", "/logics/nosuch/versions"},
             {"POST", "/logics/nosuch/versions/1.0.0/activate"},
             {"DELETE", "/logics/nosuch/versions/1.0.0"}}) {
        expectAnswer(call(method, target, contentBody("")), 404, "unknown logic\n");
    }
}

// The whole body is compared, so key order counts too. Keys a row lacks are left out rather than
// sent empty, `note` appears only inside the raw `content`, and `installed_at` keeps its fraction
// and offset as written.
TEST_F(AdminVersions, ListingShowsEachRowsStateInFileOrder) {
    // Not const, because operator[] on the headers below needs a mutable map.
    HttpAnswer listing = call("GET", "/logics/alpha/versions");
    EXPECT_EQ(listing.headers["content-type"], "application/json");
    expectAnswer(listing, 200,
                 R"({"active":"1.0.0","content":)" + jsonText(fourVersions) +
                     R"(,"layout_error":"","restart_pending":false,"running":"","versions":[)"
                     R"({"version":"1.0.0","installed_at":"2024-01-02T03:04:05Z","source":"local","protocol":"1.1","active":true},)"
                     R"({"version":"2.0.0","source":"hub","sha256":"abc","incompatible":")" +
                     incompatible2 +
                     R"("},)"
                     R"({"version":"3.0.0","installed_at":"2024-01-02T03:04:05.5+02:00","immutable":true},)"
                     R"({"version":"4.0.0","missing":true}]})"
                     "\n");
}

TEST_F(AdminVersions, ListingOfALogicWithoutVersionsFile) {
    writeText(folder.logicsPath() / "bare" / "config.yml", quietConfig);
    // The folder was added while the service was running, so a refresh makes the logic known
    // before it is listed.
    ASSERT_EQ(call("POST", "/logics/bare/refresh").status, 200);
    expectAnswer(call("GET", "/logics/bare/versions"), 200,
                 R"({"active":"","content":"","layout_error":"no versions.yml","restart_pending":false,)"
                 R"("running":"","versions":[]})"
                 "\n");
    // The folder is checked before versions.yml: with neither present the answer names the
    // directory, and only once the folder exists does the missing file come up.
    expectAnswer(call("POST", "/logics/bare/versions/1.0.0/activate"), 400, "version 1.0.0 has no directory\n");
    writeText(folder.logicsPath() / "bare" / "1.0.0" / "manifest.json", protocol11);
    expectAnswer(call("POST", "/logics/bare/versions/1.0.0/activate"), 400, "no versions.yml\n");
}

TEST_F(AdminVersions, ActivateRefusesWhatCannotRunAndLeavesTheFile) {
    writeText(logic() / "5.0.0" / "manifest.json", protocol11);  // a folder, but not listed
    struct Case {
        std::string version;  // as sent in the path
        int status;
        std::string body;
    };
    // The cases follow the order of the checks: semver form, folder, protocol, then the list.
    // 9.9.9 is neither listed nor on disk and fails on the folder; 5.0.0 passes the first three
    // and fails on the list. The encoded slashes keep "../../etc" within one path segment, and the
    // answer shows it decoded.
    const std::vector<Case> cases = {
        {"latest", 400, "\"latest\" is not a valid semver version\n"},
        {"..%2F..%2Fetc", 400, "\"../../etc\" is not a valid semver version\n"},
        {"9.9.9", 400, "version 9.9.9 has no directory\n"},
        {"4.0.0", 400, "version 4.0.0 has no directory\n"},
        {"2.0.0", 409, std::string("version 2.0.0: ") + incompatible2 + "\n"},
        {"5.0.0", 400, "unknown version 5.0.0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        expectAnswer(call("POST", "/logics/alpha/versions/" + c.version + "/activate"), c.status, c.body);
    }
    EXPECT_EQ(readText(logic() / "versions.yml"), fourVersions);
}

TEST_F(AdminVersions, ActivatingWhileRunningTakesEffectAtTheNextStart) {
    ASSERT_EQ(call("POST", "/logics/alpha/start").status, 204);
    expectAnswer(call("POST", "/logics/alpha/versions/3.0.0/activate"), 204, "");
    // Activation rewrites the file under the service's own heading, so the hand-written first line
    // does not stay on top. A replacement by PUT, in contrast, is stored as sent.
    const std::string text = readText(logic() / "versions.yml");
    EXPECT_TRUE(text.starts_with("# Set `active` to one of the listed versions")) << text;
    EXPECT_NE(text.find("active: 3.0.0\n"), std::string::npos) << text;

    const HttpAnswer listing = call("GET", "/logics/alpha/versions");
    EXPECT_TRUE(listing.body.starts_with(R"({"active":"3.0.0",)")) << listing.body;
    EXPECT_NE(listing.body.find(R"("restart_pending":true,"running":"1.0.0",)"), std::string::npos);
    // Row 1.0.0 is now running without being active; the next check finds row 3.0.0 active but not
    // running, its timestamp unchanged by the rewrite.
    EXPECT_NE(listing.body.find(R"("protocol":"1.1","running":true})"), std::string::npos);
    EXPECT_NE(listing.body.find(R"(+02:00","active":true,"immutable":true})"), std::string::npos);
    const HttpAnswer summary = call("GET", "/logics/alpha");
    EXPECT_NE(summary.body.find(R"("active_version":"3.0.0","running_version":"1.0.0","restart_pending":true)"),
              std::string::npos)
        << summary.body;

    // Neither the new active version nor the one still running can go.
    expectAnswer(call("DELETE", "/logics/alpha/versions/3.0.0"), 409, "version is active or running\n");
    expectAnswer(call("DELETE", "/logics/alpha/versions/1.0.0"), 409, "version is active or running\n");

    // Only a stop and a start move the running version to 3.0.0, which frees 1.0.0 for deletion.
    ASSERT_EQ(call("POST", "/logics/alpha/stop").status, 204);
    ASSERT_EQ(call("POST", "/logics/alpha/start").status, 204);
    EXPECT_NE(call("GET", "/logics/alpha").body.find(R"("running_version":"3.0.0")"), std::string::npos);

    expectAnswer(call("DELETE", "/logics/alpha/versions/1.0.0"), 204, "");
    EXPECT_FALSE(fs::exists(logic() / "1.0.0"));
    // The first deletion removed the row along with the folder, so a repeat finds the version
    // unlisted.
    expectAnswer(call("DELETE", "/logics/alpha/versions/1.0.0"), 400, "unknown version 1.0.0\n");
    expectAnswer(call("DELETE", "/logics/alpha/versions/v1"), 400, "\"v1\" is not a valid semver version\n");
    ASSERT_EQ(call("POST", "/logics/alpha/stop").status, 204);
}

TEST_F(AdminVersions, ReplacementIsCheckedThenStoredByteForByte) {
    struct Case {
        std::string content;
        int status;
        std::string body;
    };
    // The document itself is checked first, then the active version's folder, then its protocol.
    // Only the protocol conflict answers 409; the rest are 400.
    const std::vector<Case> cases = {
        {"active: 7.0.0\nversions:\n    - version: 1.0.0\n", 400,
         "invalid versions.yml: `active` \"7.0.0\" is not set to a listed version\n"},
        {"active: 4.0.0\nversions:\n    - version: 4.0.0\n", 400, "active version 4.0.0 has no directory\n"},
        {"active: 2.0.0\nversions:\n    - version: 2.0.0\n", 409,
         std::string("active version 2.0.0: ") + incompatible2 + "\n"},
        {"", 400, "invalid versions.yml: versions list is empty\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        expectAnswer(call("PUT", "/logics/alpha/versions", contentBody(c.content)), c.status, c.body);
    }
    EXPECT_EQ(readText(logic() / "versions.yml"), fourVersions);

    // 9.0.0 has no folder, yet the document is accepted: only the active version must be able to
    // run, and the listing marks the other as missing.
    const std::string replacement =
        "# only the Hub version now\nactive: 3.0.0   # pinned\nversions:\n    - version: 3.0.0\n    - version: 9.0.0\n";
    expectAnswer(call("PUT", "/logics/alpha/versions", contentBody(replacement)), 204, "");
    EXPECT_EQ(readText(logic() / "versions.yml"), replacement);
    const HttpAnswer listing = call("GET", "/logics/alpha/versions");
    EXPECT_NE(listing.body.find(R"("content":)" + jsonText(replacement) + ","), std::string::npos) << listing.body;
    EXPECT_NE(listing.body.find(R"({"version":"9.0.0","missing":true})"), std::string::npos) << listing.body;
}

TEST_F(AdminVersions, ReplacementBodyOverOneMebibyteIsRefusedUntouched) {
    // A valid document whose JSON body only ends after the first 1 MiB.
    const std::string padded =
        "active: 1.0.0\nversions:\n    - version: 1.0.0\n# " + std::string(1 << 20, 'x') + "\n";
    const HttpAnswer answer = call("PUT", "/logics/alpha/versions", contentBody(padded));
    EXPECT_EQ(answer.status, 400);
    // The closing quote and brace lie past the limit, so the refusal reads as a JSON error rather
    // than one about size.
    EXPECT_TRUE(answer.body.starts_with("invalid JSON: ")) << answer.body.substr(0, 200);
    EXPECT_EQ(readText(logic() / "versions.yml"), fourVersions);

    // Just under the limit the same document is stored.
    const std::string fits = "active: 1.0.0\nversions:\n    - version: 1.0.0\n# " + std::string(1000000, 'x') + "\n";
    // 1,000,000 filler bytes leave 48,576 of the 1,048,576 for the YAML, its escapes and the JSON
    // wrapper. The filler sits in a YAML comment, so size is the only difference from the refused
    // document.
    expectAnswer(call("PUT", "/logics/alpha/versions", contentBody(fits)), 204, "");
    EXPECT_EQ(readText(logic() / "versions.yml"), fits);
}

}  // namespace
}  // namespace kl::test
