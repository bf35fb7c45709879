// korvelund-ctl against the real service: every command's output and exit code, --json read
// back, the service found through its folder (port and token), the bash completion, and the
// version that the programs and the metrics report.

#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "common/json/json_reader.hpp"
#include "support/admin_service.hpp"
#include "support/service_fixture.hpp"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

// What a finished program left behind. exitCode is empty when the program could not be spawned,
// and since an empty optional equals no int, a plain comparison with the wanted code fails in that
// case too.
struct CtlRun {
    std::optional<int> exitCode;
    std::string out;
    std::string err;
};

// Blocks until the program is done. A failed spawn comes back as an ordinary result with the spawn
// error in err, so the callers, which print err when a check fails, show the cause without
// handling it themselves.
CtlRun runProgram(const fs::path& program, std::vector<std::string> args, std::vector<std::string> env = {}) {
    SpawnOptions options;
    options.program = program;
    options.args = std::move(args);
    options.env = std::move(env);
    auto child = ChildProcess::spawn(options);
    if (!child) return {std::nullopt, "", child.error().message()};
    // The exit code is taken before stop(), so it is what the program itself reached within the
    // 120 seconds.
    CtlRun run{(*child)->waitExit(120s), "", ""};
    (*child)->stop();
    // Read after the wait and the stop, not while the program may still be writing. The result
    // holds its own strings, as the child is destroyed on return.
    run.out = (*child)->out().text();
    run.err = (*child)->err().text();
    return run;
}

// An empty part is found in any text, so an expected "" checks the exit code alone, as the readme
// row below does.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The print comes last on purpose: once "counter ready" is in the log, the store already holds
// count = 42, which the store commands are checked against.
constexpr const char* counterScript =
    "Korvelund.subscribe(\"a.>\", function(e) end)\n"
    "Korvelund.store.set(\"count\", 42)\n"
    "print(\"counter ready\")\n";
// Lua's print puts a tab between its arguments, so a payload name of Ada is logged as "hi\tAda".
// The "hi" is also the text that the editor test replaces.
constexpr const char* greeterScript = "Korvelund.subscribe(\"greet.in\", function(e) print(\"hi\", e.payload.name) end)\n";

// One row of a command table. The args leave out the program and --service-dir, which ctl() adds.
struct Expect {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // a part of standard output, or of standard error when the exit code is not 0
};

// Each test gets a fresh fixture, so its own folder and its own service with the one logic
// "counter". Versions, history and store therefore start from the same state whatever other tests
// did.
class Ctl : public ::testing::Test {
protected:
    // The logic is added before the service starts, so the boot finds it. The two waits at the end
    // keep the tests from racing the script: its status may be "running" before its output is in
    // the log. A failed ASSERT here skips the test's body.
    void SetUp() override {
        folder.addLogic("counter", "description: Counts\n", counterScript);
        service = startListening(folder);
        ASSERT_TRUE(service);
        ASSERT_TRUE(waitForStatus(folder.adminPort(), "counter", "running"));
        ASSERT_TRUE(folder.logEventuallyHas("counter", "counter ready"));
    }

    // korvelund-ctl with the service found through its folder, as an installed one is.
    CtlRun ctl(std::vector<std::string> args, std::vector<std::string> env = {}) const {
        // Inserted in front, so a test's own arguments follow unchanged: an empty list becomes
        // just the folder option, which still counts as no command given.
        args.insert(args.begin(), {"--service-dir", folder.path().string()});
        return runProgram(KL_CTL_BINARY, std::move(args), std::move(env));
    }

    // Runs the rows in order against the same service, so a row may rely on what the earlier ones
    // changed. A failed row does not stop the rest.
    void expectAll(std::initializer_list<Expect> cases) const {
        for (const Expect& c : cases) {
            const CtlRun result = ctl(c.args);
            const std::string where = ::testing::PrintToString(c.args);
            EXPECT_EQ(result.exitCode, c.exitCode) << where << "\n" << result.out << result.err;
            // The wanted exit code picks the stream, not the actual one. A command that fails
            // unexpectedly is thus searched for in standard output, and both streams are printed
            // to show what happened.
            EXPECT_TRUE(contains(c.exitCode == 0 ? result.out : result.err, c.out))
                << where << " wanted " << c.out << "\nout: " << result.out << "err: " << result.err;
        }
    }

    fs::path writeFile(const std::string& name, const std::string& text) const {
        const fs::path path = scratch.path() / name;
        writeText(path, text);
        return path;
    }

    ServiceFolder folder;
    TempDir scratch;
    // Declared last and so destroyed first: the child goes before the folders it and the tests
    // use.
    std::unique_ptr<ChildProcess> service;
};

TEST_F(Ctl, ReadsEveryViewOfARunningLogic) {
    expectAll(
              {
                  {{"list"}, 0, "counter  running  1.0.0   1.0.0    Counts"},
                  {{"list", "--names"}, 0, "counter\n"},
                  {{"status", "counter"}, 0, "status:          running\n"},
                  {{"stats", "counter"}, 0, "starts:"},
                  {{"config", "counter"}, 0, "description: Counts\n"},
                  {{"script", "counter"}, 0, counterScript},
                  {{"script", "counter", "1.0.0"}, 0, counterScript},
                  {{"readme", "counter"}, 0, ""},
                  {{"logs", "counter", "-n", "1"}, 0, "counter ready\n"},
                  {{"versions", "counter"}, 0, "1.0.0            1.1       active, running"},
                  {{"history", "counter"}, 0, "1.0.0  external"},
                  {{"store", "counter"}, 0, "count  42"},
                  {{"store", "counter", "count"}, 0, "42\n"},
                  {{"metrics"}, 0, "korvelund_lua_logics{status=\"running\"} 1"},
                  // No hub listens, so the service is alive but not ready.
                  {{"health"}, 1, "the service is not ready"},
                  {{"status", "nosuch"}, 1, "korvelund-ctl: unknown logic\n"},
                  {{"store", "counter", "nokey"}, 1, "counter: no key nokey in its store"},
                  {{"script", "counter", "9.9.9"}, 1, "unknown version 9.9.9"},
              });
    // The table only checks that the line is contained, which a longer log would pass as well.
    // Counting the newlines shows that -n 1 gives a single line.
    const CtlRun logs = ctl({"logs", "counter", "-n", "1"});
    EXPECT_EQ(std::ranges::count(logs.out, '\n'), 1) << logs.out;
}

// The two texts compared come from separate requests, so this suits only views that stay the same
// between them while the logic idles. The option is given before the command and, for versions,
// after it.
TEST_F(Ctl, JsonIsTheApiAnswerAsItIs) {
    for (const auto& [args, target] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--json", "list"}, "/logics"},
             {{"--json", "status", "counter"}, "/logics/counter"},
             {{"versions", "counter", "--json"}, "/logics/counter/versions"},
             {{"--json", "store", "counter"}, "/logics/counter/store"},
             {{"--json", "history", "counter"}, "/logics/counter/history"},
         }) {
        const CtlRun run = ctl(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, adminCall(folder.adminPort(), "GET", target).body) << target;
    }
    const CtlRun list = ctl({"--json", "list"});
    JsonParser parser;
    auto logics = parser.parse(list.out);
    ASSERT_TRUE(logics) << list.out;
    ASSERT_TRUE(logics->isArray());
    // The fixture's one logic guarantees a first element to take.
    const JsonValue first = *JsonElements(*logics).begin();
    EXPECT_EQ(readString(*findMember(first, "status"), "status").value(), "running");
}

// The first table is one story and its order matters. Create makes 0.1.0, and the deploys add
// +local.1 and +local.2. Activating 0.1.0 makes its deletion a refused case, while +local.2 can go
// once the logic is stopped. The second start and the second stop are refused because the first
// ones worked.
TEST_F(Ctl, DrivesALogicThroughItsLifeAndVersions) {
    const fs::path script = writeFile("greeter.lua", greeterScript);
    // sed -i changes the file it is given in place and exits, which makes it an editor that needs
    // no terminal. The value has arguments, so EDITOR has to work as more than a bare program
    // name.
    const std::string editor = "EDITOR=sed -i s/hi/hello/";
    expectAll(
              {
                  {{"create", "greeter", "--description", "Greets"}, 0, "greeter: created with version 0.1.0 (stopped)"},
                  {{"create", "greeter"}, 1, "a logic named greeter already exists"},
                  {{"deploy", "greeter", script.string()}, 0, "greeter: version 0.1.0+local.1 saved and active"},
                  {{"start", "greeter"}, 0, "greeter: started"},
                  {{"start", "greeter"}, 1, "logic is already running"},
                  {{"deploy", "greeter", script.string(), "--reload"}, 0, "greeter: reloaded onto 0.1.0+local.2"},
                  {{"reload", "greeter"}, 0, "greeter: reloaded onto its active version"},
                  {{"rollback", "greeter"}, 0, "greeter: rolled back"},
                  {{"history", "greeter"}, 0, "rollback (undoes"},
                  {{"activate", "greeter", "0.1.0"}, 0, "greeter: version 0.1.0 is active"},
                  {{"delete-version", "greeter", "0.1.0"}, 1, "version is active or running"},
                  {{"delete", "greeter"}, 1, "logic is running"},
                  {{"stop", "greeter"}, 0, "greeter: stopped"},
                  {{"stop", "greeter"}, 1, "logic is not running"},
                  {{"delete-version", "greeter", "0.1.0+local.2"}, 0, "greeter: version 0.1.0+local.2 deleted"},
                  {{"refresh", "greeter"}, 0, "greeter: refreshed"},
                  {{"store", "greeter", "--clear"}, 0, "greeter: store emptied"},
                  {{"store", "counter", "--clear"}, 1, "logic is running — stop it before emptying its store"},
              });

    // The editor's change is saved; an unchanged text is not.
    ASSERT_EQ(ctl({"deploy", "greeter", script.string()}).exitCode, 0);
    // The deploy just above is needed: the table left the created 0.1.0 active, and the edit needs
    // the greeter script with its "hi" as the active text.
    const CtlRun edited = ctl({"script", "greeter", "--edit"}, {editor});
    EXPECT_EQ(edited.exitCode, 0) << edited.err;
    EXPECT_TRUE(contains(adminCall(folder.adminPort(), "GET", "/logics/greeter/script").body, "hello")) << edited.out;
    const CtlRun config = ctl({"config", "greeter", "--edit"}, {"EDITOR=sed -i s/Greets/Welcomes/"});
    EXPECT_EQ(config.out, "greeter: config.yml saved\n") << config.err;
    EXPECT_TRUE(contains(ctl({"config", "greeter"}).out, "Welcomes"));
    // The program true exits with 0 and leaves the file alone, so the text comes back identical.
    const CtlRun unchanged = ctl({"versions", "greeter", "--edit"}, {"EDITOR=true"});
    EXPECT_EQ(unchanged.out, "greeter: no change, nothing saved\n") << unchanged.err;
    // The program false exits with 1, which must count as a failed edit even though the file is
    // intact.
    const CtlRun failedEditor = ctl({"config", "greeter", "--edit"}, {"EDITOR=false"});
    EXPECT_EQ(failedEditor.exitCode, 1);
    EXPECT_TRUE(contains(failedEditor.err, "editor false failed — nothing was saved")) << failedEditor.err;

    // The delete is accepted now because the logic was stopped in the first table and nothing
    // since has started it.
    expectAll({{{"delete", "greeter"}, 0, "greeter: deleted"}, {{"status", "greeter"}, 1, "unknown logic"}});
}

// The exit code tells the outcomes apart: 0 when the script loads, 1 when it fails, 2 when an
// envelope cannot be parsed.
TEST_F(Ctl, TestRunsAScriptAndFailsWhenItDoes) {
    const fs::path script = writeFile("greeter.lua", greeterScript);
    // One envelope is passed inline and one as @ with a file's path. The log must show Ada before
    // Bo, the order of the options.
    const fs::path envelope = writeFile("envelope.json", R"({"type":"data","topic":"greet.in","payload":{"name":"Bo"}})");
    const CtlRun ok = ctl({"test", "counter", "--script", script.string(), "--envelope",
                           R"({"type":"data","topic":"greet.in","payload":{"name":"Ada"}})", "--envelope",
                           "@" + envelope.string()});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_TRUE(contains(ok.out, "loaded: yes\nsubscriptions:\n  greet.in\n")) << ok.out;
    EXPECT_TRUE(contains(ok.out, "log:\n  hi\tAda\n  hi\tBo\n")) << ok.out;

    const CtlRun json = ctl({"--json", "test", "counter", "--advance", "10"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    JsonParser parser;
    auto report = parser.parse(json.out);
    ASSERT_TRUE(report) << json.out;
    EXPECT_TRUE(readBool(*findMember(*report, "loaded"), "loaded").value());

    // The report of a failed load is on standard output although the exit code is 1, so this case
    // cannot be a row of expectAll, which would search standard error.
    const fs::path broken = writeFile("broken.lua", "error('no')\n");
    const CtlRun failed = ctl({"test", "counter", "--script", broken.string()});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(contains(failed.out, "loaded: no — ")) << failed.out;

    const CtlRun badEnvelope = ctl({"test", "counter", "--envelope", "{not json"});
    EXPECT_EQ(badEnvelope.exitCode, 2);
    EXPECT_TRUE(contains(badEnvelope.err, "test: --envelope {not json: invalid JSON")) << badEnvelope.err;
}

// Code 2 is for a command line that is wrong, code 3 for a service that cannot be found or
// reached. Asking for help is a success and prints to standard output.
TEST_F(Ctl, WrongUsageExitsTwoAndNoServiceExitsThree) {
    // ctl() still passes the folder of the running service, so exit code 3 for this address also
    // shows that --url takes precedence over the folder.
    const std::string unused = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
    expectAll(
              {
                  {{}, 2, "no command given"},
                  {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
                  {{"status"}, 2, "status: expected NAME — korvelund-ctl status --help"},
                  {{"activate", "counter"}, 2, "activate: expected NAME VERSION"},
                  {{"list", "--bogus"}, 2, "list: unknown option --bogus"},
                  {{"logs", "counter", "-n", "none"}, 2, "logs: -n none: expected a count from 1 to 4999"},
                  {{"--url", "ftp://x", "list"}, 2, "--url ftp://x: expected http://HOST:PORT"},
                  {{"--url", unused, "list"}, 3, "cannot reach the service at " + unused},
                  {{"status", "--help"}, 0, "Usage: korvelund-ctl status NAME\n"},
                  {{"--help"}, 0, "Exit status:"},
              });
    // Run directly, because ctl() would add the real service's folder. Nothing is written to
    // scratch in this test, so there is no service to find in it.
    const CtlRun noService = runProgram(KL_CTL_BINARY, {"--service-dir", scratch.path().string(), "list"});
    EXPECT_EQ(noService.exitCode, 3);
    EXPECT_TRUE(contains(noService.err, "no service found: read ")) << noService.err;
}

// One request on a loopback listener of the test's own: what the client sent, for checking
// headers the service does not yet show.
class RecordingServer {
public:
    // Port 0 lets the system choose a free one. The acceptor is bound and listening before the
    // thread starts, so url() is valid at once and a client may connect before accept is reached.
    RecordingServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::jthread([this] {
            boost::asio::ip::tcp::socket socket(io_);
            acceptor_.accept(socket);
            boost::asio::streambuf buffer;
            boost::asio::read_until(socket, buffer, "\r\n\r\n");
            head_.assign(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_end(buffer.data()));
            // The body is an empty JSON list and a newline, 3 bytes as Content-Length says, which
            // is enough for the list command to succeed.
            boost::asio::write(socket, boost::asio::buffer(std::string_view(
                                           "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\n[]\n")));
        });
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
    // Joining first makes head_ complete and free of a race with the thread. Call it once for each
    // server, and only after a client has sent its request, since the join waits for one.
    std::string head() {
        thread_.join();
        return head_;
    }

private:
    // Never run: the thread uses blocking calls only.
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::string head_;
    // Declared last, so its destructor joins before the members that the thread uses are
    // destroyed.
    std::jthread thread_;
};

TEST(CtlToken, ComesFromTheConfiguredFileOrTokenFile) {
    TempDir dir;
    // The variable is meant to be unset for the client, which must still get the token file's name
    // from this configuration. That name is relative, and the file lies beside config.yml.
    writeText(dir.path() / "config.yml", "korvelund_api_key: ${ONLY_IN_THE_SERVICE_ENVIRONMENT}\n"
                                         "admin_token_file: admin.token\n");
    // The trailing newline must not reach the header: the expected line ends right after the
    // token.
    writeText(dir.path() / "admin.token", "from-config\n");
    writeText(dir.path() / "other.token", "from-option");
    for (const auto& [extra, header] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "Authorization: Bearer from-config\r\n"},
             {{"--token-file", (dir.path() / "other.token").string()}, "Authorization: Bearer from-option\r\n"},
         }) {
        // A new server each round, as one answers a single connection. In the second round the
        // configuration still names admin.token, so the option has to win over it.
        RecordingServer server;
        std::vector<std::string> args = {"--service-dir", dir.path().string(), "--url", server.url(), "list"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CtlRun run = runProgram(KL_CTL_BINARY, args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(contains(server.head(), header)) << header;
    }
    // With a folder that does not exist there is no token to find, but --url alone is enough to
    // reach a service, so the request goes out without the header.
    RecordingServer server;
    const CtlRun none = runProgram(KL_CTL_BINARY, {"--service-dir", (dir.path() / "nothing").string(), "--url",
                                                   server.url(), "list"});
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_FALSE(contains(server.head(), "Authorization"));
}

// The completion script, sourced into bash as bash-completion would, with korvelund-ctl on PATH.
TEST_F(Ctl, CompletionOffersCommandsThenLogicNames) {
    const std::string source = fs::path(KL_SOURCE_DIR) / "packaging" / "korvelund-ctl.bash-completion";
    const std::string path = "PATH=" + fs::path(KL_CTL_BINARY).parent_path().string() + ":/usr/bin:/bin";
    // Sets what bash sets for a completion function, calls it, and prints the offers one to a
    // line. COMP_CWORD is the index of the last word, the one being completed: "korvelund-ctl st"
    // has two words, so it is 1.
    const auto complete = [&](const std::string& words) {
        const std::string script = "source " + source + "\nCOMP_WORDS=(" + words +
                                   ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_korvelund_ctl\n"
                                   "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        return runProgram("/bin/bash", {"--norc", "-c", script}, {path});
    };
    const CtlRun commands = complete("korvelund-ctl st");
    EXPECT_EQ(commands.exitCode, 0) << commands.err;
    // Compared whole, so the order of the offers counts too.
    EXPECT_EQ(commands.out, "status\nstats\nstart\nstop\nstore\n");
    // Logic names come from the service, so the completion has to honour the --service-dir already
    // typed.
    const CtlRun names = complete("korvelund-ctl --service-dir " + folder.path().string() + " logs c");
    EXPECT_EQ(names.exitCode, 0) << names.err;
    EXPECT_EQ(names.out, "counter\n");
}

TEST_F(Ctl, VersionAgreesWithBuildInfo) {
    const CtlRun program = runProgram(KL_SERVICE_BINARY, {"--version"});
    const CtlRun client = ctl({"--version"});
    ASSERT_EQ(program.exitCode, 0);
    ASSERT_EQ(client.exitCode, 0);
    ASSERT_TRUE(program.out.starts_with("korvelund-lua ")) << program.out;
    // Keeps the trailing newline, so the client's whole output can be compared with it.
    const std::string description = program.out.substr(std::string("korvelund-lua ").size());
    EXPECT_EQ(client.out, "korvelund-ctl " + description);

    // "0.1.0 (commit 1a2b3c4d5e6f)\n" or "0.1.0\n"
    const std::string version = description.substr(0, description.find_first_of(" \n"));
    const auto commitAt = description.find("(commit ");
    // "(commit " is 8 characters long. In the first example it starts at 6 and the bracket closes
    // at 26, so the commit is the 26 - 6 - 8 = 12 characters from 14. Without a commit the metric
    // still has the label, with an empty value.
    const std::string commit =
        commitAt == std::string::npos ? "" : description.substr(commitAt + 8, description.find(')') - commitAt - 8);
    const std::string metrics = adminCall(folder.adminPort(), "GET", "/metrics").body;
    EXPECT_TRUE(contains(metrics, "korvelund_lua_build_info{version=\"" + version + "\",commit=\"" + commit + "\"} 1\n"))
        << metrics.substr(0, 2000);
    EXPECT_TRUE(contains(service->err().text(), "version=" + version)) << service->err().text();
}

}  // namespace
}  // namespace kl::test
