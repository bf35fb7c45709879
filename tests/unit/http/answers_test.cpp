/*
 * Checks the helpers that fill an HTTP response with JSON, a plain text error or no content. Each
 * test starts from a fresh Response, sometimes with a status, header or body already set, and
 * looks at what the helper replaces or leaves. Sample shows how a type of one's own becomes
 * writable as JSON.
 */
#include "http/answers.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kl {
namespace {

namespace http = boost::beast::http;

struct Sample {
    std::string name;
    int count;
};

// Found by argument-dependent lookup because it shares Sample's namespace; that also holds for a
// vector of Sample.
void writeJson(JsonWriter& writer, const Sample& s) {
    writer.beginObject();
    writer.key("name");
    writer.string(s.name);
    writer.key("count");
    writer.integer(s.count);
    writer.endObject();
}

TEST(Answers, JsonIsCompactEscapedAndEndsWithOneLineFeed) {
    Response res;
    writeJsonAnswer(res, Sample{"<a & b>", 2});
    EXPECT_EQ(res.statusOr200(), 200u);
    EXPECT_EQ(res.headers[http::field::content_type], "application/json");
    EXPECT_EQ(res.body, "{\"name\":\"\\u003ca \\u0026 b\\u003e\",\"count\":2}\n");
}

// List elements keep their order, whereas object keys come out sorted: version was given first but
// is written last.
TEST(Answers, JsonKeepsAStatusSetBeforeAndWritesListsAndMaps) {
    Response created;
    created.status = 201;
    writeJsonAnswer(created, std::vector<Sample>{{"b", 1}, {"a", 2}});
    EXPECT_EQ(created.status, 201u);
    EXPECT_EQ(created.body, "[{\"name\":\"b\",\"count\":1},{\"name\":\"a\",\"count\":2}]\n");

    Response empty;
    writeJsonAnswer(empty, std::vector<Sample>{});
    EXPECT_EQ(empty.body, "[]\n");

    Response map;
    writeJsonAnswer(map, PlainValue(PlainObject{{"version", "1.0.0"}, {"content", "x"}, {"immutable", "false"}}));
    EXPECT_EQ(map.body, "{\"content\":\"x\",\"immutable\":\"false\",\"version\":\"1.0.0\"}\n");
}

// NaN has no JSON form. Nothing of the partly written object may reach the body, and the status is
// not changed.
TEST(Answers, JsonThatCannotBeEncodedLeavesTheBodyEmpty) {
    Response res;
    writeJsonAnswer(res, PlainValue(PlainObject{{"n", std::numeric_limits<double>::quiet_NaN()}}));
    EXPECT_EQ(res.statusOr200(), 200u);
    EXPECT_EQ(res.body, "");
}

TEST(Answers, ErrorIsPlainTextWithoutStaleLength) {
    Response res;
    // This length belongs to an earlier body; if it stayed, it would contradict the new one.
    res.headers.set(http::field::content_length, "999");
    res.headers.set(http::field::content_type, "application/json");
    writeError(res, 409, "logic is running — stop it before deleting");
    EXPECT_EQ(res.status, 409u);
    EXPECT_EQ(res.headers[http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(res.headers["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(res.headers.count(http::field::content_length), 0u);
    EXPECT_EQ(res.body, "logic is running — stop it before deleting\n");
}

TEST(Answers, NoContentIsAnEmpty204) {
    Response res;
    // Leftover content must be cleared, since a 204 response carries no body.
    res.body = "left over";
    writeNoContent(res);
    EXPECT_EQ(res.status, 204u);
    EXPECT_EQ(res.body, "");
}

}  // namespace
}  // namespace kl
