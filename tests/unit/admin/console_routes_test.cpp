/*
 * Checks the console's pages over real HTTP: a fixture starts a server with just the console
 * routes, and each test sends raw requests and compares the answers with the source files on disk.
 * KL_CONSOLE_DIR and KL_CONSOLE_LIBRARY, set by the build, say where those files are. The tests
 * cover content and types, the page at the root, revalidation by ETag and paths that must give
 * 404.
 */
#include "admin/console_routes.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "admin/console_files.hpp"
#include "common/files/files.hpp"
#include "http/http_server.hpp"
#include "http/router.hpp"
#include "support/http_raw_client.hpp"

namespace kl {
namespace {

class ConsoleRoutes : public ::testing::Test {
protected:
    // GoogleTest calls this before each test, so each gets a server of its own. Port 0 lets the
    // system choose, so tests running side by side do not collide.
    void SetUp() override {
        auto router = std::make_shared<Router>();
        addConsoleRoutes(*router);
        auto server = HttpServer::start(0, std::move(router));
        ASSERT_TRUE(server) << server.error().message();
        server_ = std::move(*server);
    }

    // `extra` is raw header text, so each line in it must end with \r\n.
    test::RawAnswer get(std::string_view target, std::string_view extra = {}) {
        return test::exchange(server_->port(), "GET", target, extra);
    }

    // The policy is compared as one exact string: a change to a directive, or to their order, has
    // to be made here too.
    static void expectSecurityHeaders(const test::RawAnswer& answer) {
        EXPECT_EQ(answer.header("content-security-policy"),
                  "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
                  "base-uri 'none'; form-action 'none'; frame-ancestors 'none'; "
                  "require-trusted-types-for 'script'; trusted-types 'none'");
        EXPECT_EQ(answer.header("x-frame-options"), "DENY");
        EXPECT_EQ(answer.header("x-content-type-options"), "nosniff");
        EXPECT_EQ(answer.header("referrer-policy"), "no-referrer");
        EXPECT_EQ(answer.header("cache-control"), "no-cache");
    }

    std::unique_ptr<HttpServer> server_;
};

// The files embedded: every file of the console folder, and each library file ("name=path",
// separated by "|") under its own flat name.
std::vector<std::pair<std::string, std::filesystem::path>> embeddedSources() {
    std::vector<std::pair<std::string, std::filesystem::path>> sources;
    // Lists the folder's direct entries and does not go into subfolders.
    for (const auto& entry : std::filesystem::directory_iterator(KL_CONSOLE_DIR)) {
        sources.emplace_back(entry.path().filename().string(), entry.path());
    }
    std::string_view library = KL_CONSOLE_LIBRARY;
    while (!library.empty()) {
        // Without a "|" left, find gives npos and substr takes the rest. For
        // "a.js=/x/a.js|b.js=/y/b.js" the first entry has 12 characters and is split at position
        // 4.
        const std::string_view entry = library.substr(0, library.find('|'));
        const std::size_t equals = entry.find('=');
        sources.emplace_back(std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1)));
        // Drops the entry and its separator, 13 of 25 characters in that example. The last entry
        // has no separator, so min caps its 13 at the 12 that remain.
        library.remove_prefix(std::min(library.size(), entry.size() + 1));
    }
    return sources;
}

// What the browser gets is the console folder and the library files byte for byte (the texts
// hold em dashes and ellipses), each file with the type that makes a browser use it under nosniff.
TEST_F(ConsoleRoutes, ServesEveryFileOfTheFolderAndTheLibraryAsItIsWithItsType) {
    const auto sources = embeddedSources();
    for (const auto& [name, path] : sources) {
        SCOPED_TRACE(name);
        const auto content = readFile(path);
        ASSERT_TRUE(content);
        const test::RawAnswer answer = get("/console/" + name);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, *content);
        expectSecurityHeaders(answer);
        const std::string extension = std::filesystem::path(name).extension().string();
        // What is not HTML, CSS or JavaScript is expected to be SVG, so a new kind of file in the
        // folder needs a case here.
        const std::string type = extension == ".html" ? "text/html; charset=utf-8"
                                 : extension == ".css" ? "text/css; charset=utf-8"
                                 : extension == ".js"  ? "text/javascript; charset=utf-8"
                                                       : "image/svg+xml";
        EXPECT_EQ(answer.header("content-type"), type);
    }
    // The loop shows that no source is missing; equal counts show that nothing else is embedded,
    // such as a file since removed from the folder.
    EXPECT_EQ(consoleFiles().size(), sources.size());
    EXPECT_EQ(get("/console/codemirror.js").status, 200);  // the library is there at all
}

TEST_F(ConsoleRoutes, TheRootIsThePage) {
    const auto index = readFile(std::filesystem::path(KL_CONSOLE_DIR) / "index.html");
    ASSERT_TRUE(index);
    const test::RawAnswer page = get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, *index);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    expectSecurityHeaders(page);

    const test::RawAnswer head = [&] {
        test::RawClient client(server_->port());
        client.send(test::requestText("HEAD", "/", server_->port()));
        // `true` marks the answer to a HEAD: Content-Length still gives the page's size, but no
        // body follows, and a client waiting for one would hang.
        return client.read(true);
    }();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("content-length"), std::to_string(index->size()));
}

TEST_F(ConsoleRoutes, ACurrentCopyIsConfirmedWithoutItsBody) {
    const std::string etag = get("/console/console.js").header("etag");
    // 16 digits and 2 quotes make 18. The test stops here otherwise, because the substr below
    // would throw on an empty tag.
    ASSERT_EQ(etag.size(), 18u) << etag;  // 16 hex digits in quotes

    struct Case {
        std::string ifNoneMatch;
        int status;
    };
    // If-None-Match uses weak comparison, so a W/ prefix makes no difference. One match in a list
    // is enough, and "*" matches whatever exists. The last two name no current tag and get the
    // full file.
    const Case cases[] = {
        {etag, 304},
        {"W/" + etag, 304},
        {"\"0000000000000000\", " + etag, 304},
        {"*", 304},
        {"\"0000000000000000\"", 200},
        {etag.substr(1, 16), 200},  // unquoted: not the same tag
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ifNoneMatch);
        const test::RawAnswer answer = get("/console/console.js", fmt::format("If-None-Match: {}\r\n", c.ifNoneMatch));
        EXPECT_EQ(answer.status, c.status);
        // A 304 carries the tag and the security headers as well, since the browser updates its
        // stored copy from them.
        EXPECT_EQ(answer.header("etag"), etag);
        expectSecurityHeaders(answer);
        if (c.status == 304) {
            EXPECT_EQ(answer.body, "");
        }
    }
}

TEST_F(ConsoleRoutes, UnknownFilesAreNotFound) {
    // Near misses: the folder with and without its slash, a cut-off extension, and the page's file
    // name outside /console/, although "/" itself serves that page.
    for (const char* target : {"/console/nosuch.js", "/console/", "/console", "/index.html", "/console/index.htm"}) {
        SCOPED_TRACE(target);
        const test::RawAnswer answer = get(target);
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.body, "404 page not found\n");
    }
}

}  // namespace
}  // namespace kl
