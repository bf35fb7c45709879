// Reading and editing a logic's files through the admin API of the real service: config.yml,
// the active version's script and README, and the tail of logs.txt.

#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "common/json/json_writer.hpp"
#include "support/admin_service.hpp"
#include "support/service_fixture.hpp"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

// With auto_start off, alpha stays stopped after the service boots, which the script writes below
// depend on: a running logic refuses them with 409.
constexpr const char* quietConfig = "auto_start: false\ndescription: first\n";
// The expected JSON answers below spell this text out, so a change here has to be made there too.
constexpr const char* noop = "-- nothing to do\n";
// The whole answer body, newline included. It names 1.0.0, the version that alpha starts with, so
// it fits a refusal only while that version is the active one.
constexpr const char* hubImmutable =
    "version 1.0.0 was installed from the Hub and is immutable — save as a new local version (as_new_version=1)\n";

// Takes the raw text, not JSON: appendJsonString escapes it and supplies the surrounding quotes.
// The result serves as a request body and, with a newline added, as the expected answer of a
// config read.
std::string contentBody(const std::string& jsonText) {
    std::string out;
    appendJsonString(out, jsonText);
    return R"({"content":)" + out + "}";
}

// Each test gets its own folder and its own service process, so files and versions left by one
// test cannot reach another. Since service is declared after folder, it is destroyed first, while
// the folder object still exists.
class AdminFiles : public ::testing::Test {
protected:
    // The logic is written before the service starts, so the boot discovers it and the tests need
    // no refresh. If the service does not come up, the fatal assertion keeps the test body from
    // running.
    void SetUp() override {
        folder.addLogic("alpha", quietConfig, noop);
        service = startListening(folder);
        ASSERT_TRUE(service);
        port = folder.adminPort();
    }

    HttpAnswer call(std::string method, std::string target, std::string body = {}) const {
        return adminCall(port, std::move(method), std::move(target), std::move(body));
    }
    fs::path logic(const std::string& name = "alpha") const { return folder.logicsPath() / name; }

    ServiceFolder folder;
    std::unique_ptr<ChildProcess> service;
    std::uint16_t port = 0;
};

TEST_F(AdminFiles, EveryFileRouteAnswersUnknownLogicFor404) {
    for (const auto& [method, route] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "config"}, {"PUT", "config"}, {"GET", "script"}, {"PUT", "script"},
             {"GET", "logs"}, {"GET", "readme"}}) {
        // The body is well formed for the write routes, so a 404 can come only from the unknown
        // name. The read routes are sent the same body.
        HttpAnswer answer = call(method, "/logics/nosuch/" + route, contentBody(""));
        EXPECT_EQ(answer.status, 404) << method << ' ' << route;
        EXPECT_EQ(answer.body, "unknown logic\n");
        EXPECT_EQ(answer.headers["content-type"], "text/plain; charset=utf-8");
    }
}

TEST_F(AdminFiles, ConfigIsStoredByteForByteAndReplacesTheRecordAtOnce) {
    // The comment, the quotes and the order of keys would not survive parsing and writing out
    // again, so equality with the file shows that the text itself is stored. The angle brackets
    // exercise the escaping in the answers.
    const std::string edited = "# tuned by hand\ndescription: \"second <b>\"\nauto_start: false\nlimit: 3\n";
    HttpAnswer put = call("PUT", "/logics/alpha/config", contentBody(edited));
    ASSERT_EQ(put.status, 204) << put.body;
    EXPECT_EQ(put.body, "");
    EXPECT_EQ(readText(logic() / "config.yml"), edited);
    // The write must not leave a temporary file beside the stored one.
    EXPECT_FALSE(fs::exists(logic() / "config.yml.tmp"));

    HttpAnswer got = call("GET", "/logics/alpha/config");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.headers["content-type"], "application/json");
    EXPECT_EQ(got.body, contentBody(edited) + "\n");

    // The document as written names no runtime, which is the default one.
    HttpAnswer summary = call("GET", "/logics/alpha");
    // No refresh comes between the write and this read, so the write itself must have replaced the
    // record that the summary is built from.
    EXPECT_NE(summary.body.find(R"("description":"second \u003cb\u003e","runtime":"lua",)"), std::string::npos)
        << summary.body;
}

// A configuration that names no runtime means main.lua to the summary, the script routes, a
// start and a fork alike.
TEST_F(AdminFiles, AConfigWithoutRuntimeStillMeansMainLua) {
    ASSERT_EQ(call("PUT", "/logics/alpha/config", contentBody("auto_start: false\ngreeting: hi\n")).status, 204);
    EXPECT_NE(call("GET", "/logics/alpha").body.find(R"("runtime":"lua")"), std::string::npos);

    // Lua's print puts a tab between its arguments, hence the "hi\tlua" looked for in the log. A
    // key such as greeting, which is not a setting of the service, reaches the script under
    // params.
    const std::string script = "print(Korvelund.config().params.greeting, Korvelund.config().runtime)\n";
    ASSERT_EQ(call("PUT", "/logics/alpha/script", contentBody(script)).status, 204);
    EXPECT_EQ(readText(logic() / "1.0.0" / "main.lua"), script);
    // This is the name that an empty runtime would give if it were used as the file extension.
    EXPECT_FALSE(fs::exists(logic() / "1.0.0" / "main."));
    const HttpAnswer got = call("GET", "/logics/alpha/script");
    EXPECT_EQ(got.status, 200) << got.body;
    EXPECT_TRUE(got.body.starts_with(R"({"content":"print(Korvelund)")) << got.body;

    // The top level runs before the start answers.
    ASSERT_EQ(call("POST", "/logics/alpha/start").status, 204);
    EXPECT_NE(folder.readLogicLog("alpha").find(" hi\tlua\n"), std::string::npos) << folder.readLogicLog("alpha");
    ASSERT_EQ(call("POST", "/logics/alpha/stop").status, 204);

    // The marker file turns 1.0.0 into an installed version, so the next write has to fork and
    // must also choose the name main.lua for the new folder.
    writeText(logic() / "1.0.0" / ".korvelund-module.json", "{}");
    const HttpAnswer forked = call("PUT", "/logics/alpha/script?as_new_version=1", contentBody("-- forked\n"));
    EXPECT_EQ(forked.status, 200) << forked.body;
    EXPECT_EQ(readText(logic() / "1.0.0+local.1" / "main.lua"), "-- forked\n");
}

TEST_F(AdminFiles, ConfigThatIsNotALogicConfigIsRefusedAndLeavesTheFile) {
    struct Case {
        std::string body;
        std::string messageStart;
    };
    // The first two bodies are good JSON around text that fails as a configuration: a word where a
    // number belongs, and an unclosed list. The last two fail earlier, on the JSON itself or on
    // the type of content.
    const std::vector<Case> cases = {
        {contentBody("tick_interval_ms: soon\n"), "invalid YAML: "},
        {contentBody("description: [unclosed\n"), "invalid YAML: "},
        {R"({"content": 5})", "content: expected a string"},
        {"", "invalid JSON: "},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = call("PUT", "/logics/alpha/config", c.body);
        EXPECT_EQ(answer.status, 400) << c.body;
        // A search backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the message is the parser's own wording.
        EXPECT_EQ(answer.body.rfind(c.messageStart, 0), 0u) << answer.body;
    }
    // One check covers the four refusals: had one of them written anything, the original text
    // would be gone.
    EXPECT_EQ(readText(logic() / "config.yml"), quietConfig);

    // An empty document is a valid configuration.
    EXPECT_EQ(call("PUT", "/logics/alpha/config", contentBody("")).status, 204);
    EXPECT_EQ(readText(logic() / "config.yml"), "");
}

// A misspelled or missing key must not empty the file; an empty text still does.
TEST_F(AdminFiles, AWriteWithoutContentChangesNothingWhileAnEmptyContentEmptiesTheFile) {
    struct Route {
        std::string target;
        fs::path file;
        std::string original;
    };
    const Route routes[] = {
        {"/logics/alpha/config", logic() / "config.yml", quietConfig},
        {"/logics/alpha/script", logic() / "1.0.0" / "main.lua", noop},
    };
    struct Case {
        std::string body;
        int status;
        std::string answer;
        bool emptied;
    };
    const std::string required = "content is required\n";
    // A missing key, a null document and a null value count alike as no content, while another
    // type is named in the answer. "Content" is accepted, so the key matches whatever its case.
    // The j delimiter is needed where the text holds a parenthesis followed by a quote, which
    // would end a plain raw string.
    const Case cases[] = {
        {R"({"text":"limit: 3\n"})", 400, required, false},
        {R"j({"script":"print(1)"})j", 400, required, false},
        {"{}", 400, required, false},
        {"null", 400, required, false},
        {R"({"content":null})", 400, required, false},
        {R"({"content":5})", 400, "content: expected a string, got number\n", false},
        {R"j({"content":["print(1)"]})j", 400, "content: expected a string, got array\n", false},
        {R"({"Content":""})", 204, "", true},
        {R"({"content":""})", 204, "", true},
    };
    for (const Route& route : routes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(route.target + " " + c.body);
            // The accepted cases empty the file, so it is restored before each request; otherwise
            // a later refusal would be compared with an already empty file.
            writeText(route.file, route.original);
            const HttpAnswer answer = call("PUT", route.target, c.body);
            EXPECT_EQ(answer.status, c.status);
            EXPECT_EQ(answer.body, c.answer);
            EXPECT_EQ(readText(route.file), c.emptied ? "" : route.original);
        }
    }
    // versions.yml takes the same body and is refused the same way.
    const HttpAnswer versions = call("PUT", "/logics/alpha/versions", R"({"versions":"active: 1.0.0\n"})");
    EXPECT_EQ(versions.status, 400);
    EXPECT_EQ(versions.body, required);
}

TEST_F(AdminFiles, LocalScriptIsWrittenInPlaceWithOrWithoutNewVersion) {
    HttpAnswer got = call("GET", "/logics/alpha/script");
    EXPECT_EQ(got.status, 200);
    // Inside the raw string \n is the two characters of a JSON escape; the separate "\n" is the
    // real newline that ends the answer. Note that immutable is a string, not a boolean.
    EXPECT_EQ(got.body, R"({"content":"-- nothing to do\n","immutable":"false","version":"1.0.0"})" "\n");

    for (const std::string target : {"/logics/alpha/script", "/logics/alpha/script?as_new_version=1"}) {
        // The text includes the target, so the second write cannot pass on what the first one
        // left.
        const std::string script = "-- saved through " + target + "\n";
        HttpAnswer put = call("PUT", target, contentBody(script));
        EXPECT_EQ(put.status, 204) << put.body;
        EXPECT_EQ(readText(logic() / "1.0.0" / "main.lua"), script);
    }
    // Asking for a new version has no effect on a local one: both writes answered 204 and no fork
    // appeared.
    EXPECT_FALSE(fs::exists(logic() / "1.0.0+local.1"));
}

TEST_F(AdminFiles, HubInstalledScriptForksOnceThenTheForkIsEditedInPlace) {
    // The presence of this file is enough to make the version immutable, even with an empty object
    // in it. It is added after boot and takes effect without a refresh.
    writeText(logic() / "1.0.0" / ".korvelund-module.json", "{}");
    EXPECT_EQ(call("GET", "/logics/alpha/script").body,
              R"({"content":"-- nothing to do\n","immutable":"true","version":"1.0.0"})" "\n");

    // Only the exact value 1 asks for a fork; "true", "01" and an empty value are refused like no
    // parameter at all.
    for (const std::string query : {"", "?as_new_version=true", "?as_new_version=01", "?as_new_version="}) {
        HttpAnswer refused = call("PUT", "/logics/alpha/script" + query, contentBody("-- edit\n"));
        EXPECT_EQ(refused.status, 409) << query;
        EXPECT_EQ(refused.body, hubImmutable);
    }

    // A fork answers 200 with the new version's name, whereas a write in place answers 204 with no
    // body. A client can tell from this which version it is now editing.
    HttpAnswer forked = call("PUT", "/logics/alpha/script?as_new_version=1", contentBody("-- first edit\n"));
    EXPECT_EQ(forked.status, 200) << forked.body;
    EXPECT_EQ(forked.body, R"({"version":"1.0.0+local.1"})" "\n");
    EXPECT_EQ(readText(logic() / "1.0.0" / "main.lua"), noop);
    EXPECT_EQ(readText(logic() / "1.0.0+local.1" / "main.lua"), "-- first edit\n");
    EXPECT_EQ(call("GET", "/logics/alpha/script").body,
              R"({"content":"-- first edit\n","immutable":"false","version":"1.0.0+local.1"})" "\n");

    // The fork became the active version and has no marker file, so the same request now edits it
    // in place instead of creating +local.2.
    HttpAnswer second = call("PUT", "/logics/alpha/script?as_new_version=1", contentBody("-- second edit\n"));
    EXPECT_EQ(second.status, 204) << second.body;
    EXPECT_EQ(readText(logic() / "1.0.0+local.1" / "main.lua"), "-- second edit\n");
    EXPECT_FALSE(fs::exists(logic() / "1.0.0+local.2"));
    EXPECT_NE(call("GET", "/logics/alpha").body.find(R"("active_version":"1.0.0+local.1")"), std::string::npos);
}

// Any version that versions.yml lists can be read, to compare two; a version it does not list,
// or a text that is no version (which could name another folder), is not.
TEST_F(AdminFiles, TheScriptOfAnyListedVersionIsReadWhenAsked) {
    writeText(logic() / "1.0.0" / ".korvelund-module.json", "{}");
    ASSERT_EQ(call("PUT", "/logics/alpha/script?as_new_version=1", contentBody("-- edited\n")).status, 200);
    // After this there are two listed versions, the immutable 1.0.0 and the active fork, and one
    // folder that exists on disk only.
    writeText(logic() / "2.0.0" / "main.lua", "-- a folder versions.yml does not list\n");

    struct Case {
        std::string query;
        int status;
        std::string body;
    };
    // %2B carries the plus sign, since a bare plus in a query is commonly read as a space. An
    // empty version means the active one. A well-formed but unlisted version gives 404, a text
    // that is no version gives 400, and an empty expected body is not compared.
    const Case cases[] = {
        {"?version=1.0.0", 200, R"({"content":"-- nothing to do\n","immutable":"true","version":"1.0.0"})" "\n"},
        {"?version=1.0.0%2Blocal.1", 200, R"({"content":"-- edited\n","immutable":"false","version":"1.0.0+local.1"})" "\n"},
        {"?version=", 200, R"({"content":"-- edited\n","immutable":"false","version":"1.0.0+local.1"})" "\n"},
        {"?version=2.0.0", 404, "unknown version 2.0.0\n"},
        {"?version=..%2F..%2Fetc", 400, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const HttpAnswer got = call("GET", "/logics/alpha/script" + c.query);
        EXPECT_EQ(got.status, c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(got.body, c.body);
        }
    }
}

TEST_F(AdminFiles, ScriptOfARunningLogicIsRefusedBeforeTheBodyIsRead) {
    ASSERT_EQ(call("POST", "/logics/alpha/start").status, 204);
    // The second body would earn a 400 if it were parsed first, so the same 409 for both shows
    // that the running state is checked earlier.
    for (const std::string& body : {contentBody("-- edit\n"), std::string("not json at all")}) {
        HttpAnswer refused = call("PUT", "/logics/alpha/script", body);
        EXPECT_EQ(refused.status, 409);
        EXPECT_EQ(refused.body, "logic is running — stop it before editing its script\n");
    }
    EXPECT_EQ(readText(logic() / "1.0.0" / "main.lua"), noop);

    ASSERT_EQ(call("POST", "/logics/alpha/stop").status, 204);
    // The same edit succeeds once the logic has stopped, so the run was the sole reason for the
    // refusal.
    EXPECT_EQ(call("PUT", "/logics/alpha/script", contentBody("-- edit\n")).status, 204);
}

TEST_F(AdminFiles, ScriptAndReadmeWithoutAnActiveVersion) {
    // No version folder at all: discovery has nothing to reconcile into a versions.yml.
    writeText(logic("bare") / "config.yml", quietConfig);
    // The folder appeared after boot, so the service must be told of it, or the calls below would
    // answer "unknown logic".
    ASSERT_EQ(call("POST", "/logics/bare/refresh").status, 200);

    HttpAnswer script = call("GET", "/logics/bare/script");
    EXPECT_EQ(script.status, 409);
    EXPECT_EQ(script.body, "no versions.yml\n");
    HttpAnswer put = call("PUT", "/logics/bare/script", contentBody("-- edit\n"));
    EXPECT_EQ(put.status, 409);
    EXPECT_EQ(put.body, "no versions.yml\n");
    // Without an active version the README reads as empty text, the same answer as for a version
    // that has no README, while the script routes report a conflict.
    EXPECT_EQ(call("GET", "/logics/bare/readme").body, R"({"content":""})" "\n");
}

TEST_F(AdminFiles, ReadmeOfTheActiveVersion) {
    EXPECT_EQ(call("GET", "/logics/alpha/readme").body, R"({"content":""})" "\n");
    // Written straight to disk with no refresh: the next read must already show it.
    writeText(logic() / "1.0.0" / "README.md", "# Alpha\nWatches <prices> & more.\n");
    HttpAnswer readme = call("GET", "/logics/alpha/readme");
    EXPECT_EQ(readme.status, 200);
    EXPECT_EQ(readme.body, R"({"content":"# Alpha\nWatches \u003cprices\u003e \u0026 more.\n"})" "\n");
}

TEST_F(AdminFiles, LogsTailKeepsTheAskedNumberOfPieces) {
    EXPECT_EQ(call("GET", "/logics/alpha/logs").body, R"({"content":"","truncated":false})" "\n");

    writeText(logic() / "logs.txt", "a\nb\nc\n");
    // The tail counts the pieces between newlines, and the text after the final newline is one of
    // them. "a\nb\nc\n" has four: a, b, c and an empty one. So 2 keeps "c" and the empty piece,
    // and 4 keeps everything, which is not truncated.
    EXPECT_EQ(call("GET", "/logics/alpha/logs?tail=2").body, R"({"content":"c\n","truncated":true})" "\n");
    EXPECT_EQ(call("GET", "/logics/alpha/logs?tail=4").body, R"({"content":"a\nb\nc\n","truncated":false})" "\n");

    std::string log;
    // 6000 lines make 6001 pieces, more than the largest tail allowed, so every case below is
    // truncated.
    for (int i = 1; i <= 6000; ++i) log += "line " + std::to_string(i) + "\n";
    writeText(logic() / "logs.txt", log);
    struct Case {
        std::string query;
        std::string firstLine;  // of the kept text
    };
    // 200 pieces are the last 199 lines and the empty piece after them; 5000 keep 4999 lines.
    const std::vector<Case> cases = {
        {"", "line 5802"},        {"?tail=", "line 5802"},      {"?tail=ten", "line 5802"},
        {"?tail=0", "line 5802"}, {"?tail=-4", "line 5802"},    {"?tail=3", "line 5999"},
        {"?tail=5000", "line 1002"}, {"?tail=5001", "line 1002"}, {"?tail=123456789012345678901", "line 1002"},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = call("GET", "/logics/alpha/logs" + c.query);
        EXPECT_EQ(answer.status, 200);
        // The escaped newline after the number pins the whole first line, so that a longer number
        // with the same leading digits would not match.
        EXPECT_EQ(answer.body.rfind(R"({"content":")" + c.firstLine + "\\n", 0), 0u) << c.query;
        EXPECT_TRUE(answer.body.ends_with(R"(line 6000\n","truncated":true})" "\n")) << c.query;
    }
}

}  // namespace
}  // namespace kl::test
