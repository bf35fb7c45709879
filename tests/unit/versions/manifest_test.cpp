/*
 * Checks the rules around manifest.json: which protocol versions are accepted, how the protocol is
 * read from a version folder, what counts as a marker, and the exact text of a generated manifest.
 * The protocol tests are tables that pair an input with the expected error message, where an empty
 * message means success. Full messages are compared, so a change of wording shows up here.
 */
#include "versions/manifest.hpp"

#include <gtest/gtest.h>

#include "versions_fixture.hpp"

namespace kl {
namespace {

using test::LogicFolder;

TEST(ProtocolCompatible, FollowsTheMajorMinorRule) {
    // The major must equal 1 and the minor must not exceed 1, so 1.0 passes, 1.2 is too new, and
    // 0.9 fails on the major. Whitespace is dropped at the ends but not inside, signs and leading
    // zeros are refused, and the long row of nines is reported as malformed instead of wrapping
    // round to some other number.
    const std::pair<const char*, const char*> cases[] = {
        {"1.1", ""},
        {"1.0", ""},
        {" 1.1 ", ""},
        {"\t1.1\n", ""},
        {"1.2", "module protocol 1.2 is newer than protocol 1.1"},
        {"2.0", "module protocol 2.0 is incompatible with protocol 1.1 (major differs)"},
        {"0.9", "module protocol 0.9 is incompatible with protocol 1.1 (major differs)"},
        {"1.01", R"(protocol version "1.01" must look like "major.minor")"},
        {"01.1", R"(protocol version "01.1" must look like "major.minor")"},
        {"+1.1", R"(protocol version "+1.1" must look like "major.minor")"},
        {"-1.1", R"(protocol version "-1.1" must look like "major.minor")"},
        {"1.-0", R"(protocol version "1.-0" must look like "major.minor")"},
        {"1.1.0", R"(protocol version "1.1.0" must look like "major.minor")"},
        {"1", R"(protocol version "1" must look like "major.minor")"},
        {"1 .1", R"(protocol version "1 .1" must look like "major.minor")"},
        {"1.x", R"(protocol version "1.x" must look like "major.minor")"},
        {"1.", R"(protocol version "1." must look like "major.minor")"},
        {"1.99999999999999999999", R"(protocol version "1.99999999999999999999" must look like "major.minor")"},
    };
    for (const auto& [protocol, message] : cases) {
        Status s = protocolCompatible(protocol);
        if (*message == '\0') {
            EXPECT_TRUE(s) << protocol << ": " << s.error().message();
        } else {
            ASSERT_FALSE(s) << protocol;
            EXPECT_EQ(s.error().message(), message);
        }
    }
    // A no-break space stands in front and an ideographic space behind, so trimming must know
    // Unicode whitespace and not just ASCII.
    auto parsed = parseMajorMinor("\u00a010.20\u3000");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->major, 10);
    EXPECT_EQ(parsed->minor, 20);
}

TEST(CheckVersionProtocol, ReadsTheManifestProtocol) {
    // Keys match whatever their case, and a later match replaces an earlier one, so PROTOCOL 2.0
    // beats protocol 1.1. A later null leaves the earlier value alone. An absent, null or empty
    // protocol gives one and the same error.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"protocol":"1.1","name":"x"})", ""},
        {R"({"Protocol":"1.1"})", ""},
        {R"({"protocol":"1.1","PROTOCOL":"2.0"})",
         "module protocol 2.0 is incompatible with protocol 1.1 (major differs)"},
        {R"({"protocol":"1.2","Protocol":null})", "module protocol 1.2 is newer than protocol 1.1"},
        {R"({"name":"x"})", R"(manifest.json declares no "protocol")"},
        {R"({"protocol":null})", R"(manifest.json declares no "protocol")"},
        {R"({"protocol":""})", R"(manifest.json declares no "protocol")"},
        {R"({"protocol":"v1"})", R"(protocol version "v1" must look like "major.minor")"},
    };
    LogicFolder logic;
    for (const auto& [json, message] : cases) {
        logic.file("1.0.0/manifest.json", json);
        Status s = checkVersionProtocol(logic.path("1.0.0"));
        if (*message == '\0') {
            EXPECT_TRUE(s) << json << ": " << s.error().message();
        } else {
            ASSERT_FALSE(s) << json;
            EXPECT_EQ(s.error().message(), message) << json;
        }
    }
}

TEST(CheckVersionProtocol, DecodingAndFileErrorsArePrefixed) {
    LogicFolder logic;
    // These fail while decoding, before any protocol rule is applied. In the last one the first
    // value is fine, but the repeated key holds a number, and that is enough to fail the whole
    // file.
    for (const char* json : {R"({"protocol":1.1})", "[1,2]", "{nope", "null", R"({"protocol":"1.1","protocol":2})"}) {
        logic.file("1.0.0/manifest.json", json);
        Status s = checkVersionProtocol(logic.path("1.0.0"));
        ASSERT_FALSE(s) << json;
        EXPECT_TRUE(s.error().message().starts_with("manifest.json: ")) << s.error().message();
        // The prefix alone would tell the user nothing, so some detail has to follow it.
        EXPECT_GT(s.error().message().size(), std::string_view("manifest.json: ").size());
    }
    logic.folder("2.0.0");
    Status missing = checkVersionProtocol(logic.path("2.0.0"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("manifest.json: open ")) << missing.error().message();
    // Adding the prefix must not lose the kind of error: callers can still tell a missing manifest
    // from a malformed one.
    EXPECT_TRUE(missing.error().isNotFound());
}

TEST(HasMarker, AnyEntryOfThatNameCounts) {
    LogicFolder logic;
    logic.folder("1.0.0");
    EXPECT_FALSE(hasMarker(logic.path("1.0.0")));
    logic.file("1.0.0/.korvelund-module.json", "");
    EXPECT_TRUE(hasMarker(logic.path("1.0.0")));
    // A folder of that name counts as much as a file, and the empty file above shows that the
    // content does not matter.
    logic.folder("2.0.0/.korvelund-module.json");
    EXPECT_TRUE(hasMarker(logic.path("2.0.0")));
    logic.folder("3.0.0");
    // The check follows links, so a link whose target does not exist is no marker.
    std::filesystem::create_symlink(logic.path("gone"), logic.path("3.0.0/.korvelund-module.json"));
    EXPECT_FALSE(hasMarker(logic.path("3.0.0")));
    // This version folder does not exist at all, and the answer is a plain false.
    EXPECT_FALSE(hasMarker(logic.path("4.0.0")));
}

TEST(LocalManifest, IsByteExact) {
    // With an empty description, the name fills both description and summary.
    EXPECT_EQ(localManifest("alerts", "", "0.1.0"),
              "{\n"
              "  \"description\": \"alerts\",\n"
              "  \"itemType\": \"logic\",\n"
              "  \"name\": \"alerts\",\n"
              "  \"protocol\": \"1.1\",\n"
              "  \"summary\": \"alerts\",\n"
              "  \"version\": \"0.1.0\"\n"
              "}\n");
    const std::string withDescription = localManifest("alerts", "Price alerts", "0.1.0");
    EXPECT_NE(withDescription.find("\"description\": \"Price alerts\",\n"), std::string::npos);
    EXPECT_NE(withDescription.find("\"summary\": \"Price alerts\",\n"), std::string::npos);
    // The input holds the real character U+2028, while the expected raw strings hold its escape
    // spelled out. The name is escaped by the same rule as the description.
    const std::string escaped = localManifest("a&b", "<b>\u2028", "0.1.0");
    EXPECT_NE(escaped.find(R"("description": "\u003cb\u003e\u2028",)"), std::string::npos) << escaped;
    EXPECT_NE(escaped.find(R"("name": "a\u0026b",)"), std::string::npos) << escaped;
}

}  // namespace
}  // namespace kl
