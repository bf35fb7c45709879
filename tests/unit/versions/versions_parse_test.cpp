/*
 * Checks how the text of versions.yml becomes a document and how one entry becomes JSON, with no
 * files involved. Bad input is covered by two tables, one comparing whole messages and one
 * comparing only the start, where the rest is the YAML reader's own wording. Good input is one
 * text that gathers many accepted forms, followed by checks on the resulting fields. The JSON test
 * goes the other way, from an entry built in memory to exact output.
 */
#include <string>

#include <gtest/gtest.h>

#include "common/json/json_writer.hpp"
#include "common/timestamp.hpp"
#include "versions/versions_doc.hpp"

namespace kl {
namespace {

// One rejected text: the label shown when the case fails, the input, and the complete expected
// message.
struct Invalid {
    const char* name;
    const char* yaml;
    const char* message;
};

TEST(ParseVersions, ReportsTheFirstFailureWithItsMessage) {
    // Several texts have more than one fault, which fixes the order of the checks: an empty list
    // first, then the entries from the top, then the active version. The empty file also lacks
    // `active`, but the list is reported; the entry without a version also leaves `active`
    // unlisted, but the entry is reported. Entry numbers start at 0 and YAML line numbers at 1.
    const Invalid cases[] = {
        {"empty file", "", "invalid versions.yml: versions list is empty"},
        {"only comments", "# nothing here\n", "invalid versions.yml: versions list is empty"},
        {"no versions key", "active: 1.0.0\n", "invalid versions.yml: versions list is empty"},
        {"null versions", "active: 1.0.0\nversions: ~\n", "invalid versions.yml: versions list is empty"},
        {"empty list", "active: 1.0.0\nversions: []\n", "invalid versions.yml: versions list is empty"},
        {"number-like version is literal text", "active: 1.0\nversions:\n  - version: 1.0\n",
         "invalid versions.yml: versions[0]: \"1.0\" is not a valid semver version"},
        {"second entry invalid", "active: 1.0.0\nversions:\n  - version: 1.0.0\n  - version: v2\n",
         "invalid versions.yml: versions[1]: \"v2\" is not a valid semver version"},
        {"entry without version", "active: 1.0.0\nversions:\n  - source: hub\n",
         "invalid versions.yml: versions[0]: \"\" is not a valid semver version"},
        {"duplicate reported before a later invalid entry",
         "active: 1.0.0\nversions:\n  - version: 1.0.0\n  - version: 1.0.0\n  - version: nope\n",
         "invalid versions.yml: version 1.0.0 is listed twice"},
        {"invalid reported before a later duplicate",
         "active: 1.0.0\nversions:\n  - version: x\n  - version: 1.0.0\n  - version: 1.0.0\n",
         "invalid versions.yml: versions[0]: \"x\" is not a valid semver version"},
        {"no active", "versions:\n  - version: 1.0.0\n",
         "invalid versions.yml: `active` \"\" is not set to a listed version"},
        {"empty active", "active: \"\"\nversions:\n  - version: 1.0.0\n",
         "invalid versions.yml: `active` \"\" is not set to a listed version"},
        {"active not listed", "active: 2.0.0\nversions:\n  - version: 1.0.0\n",
         "invalid versions.yml: `active` \"2.0.0\" is not set to a listed version"},
        {"scalar entry", "active: 1.0.0\nversions:\n  - 1.0.0\n",
         "invalid versions.yml: yaml: line 3: cannot read a scalar as a version entry"},
        {"scalar list", "active: 1.0.0\nversions: 1.0.0\n",
         "invalid versions.yml: yaml: line 2: cannot read a scalar as a list of versions"},
        {"mapping as installed_at", "active: 1.0.0\nversions:\n  - version: 1.0.0\n    installed_at: {a: 1}\n",
         "invalid versions.yml: yaml: line 4: cannot read a mapping as a timestamp"},
        {"text as installed_at", "active: 1.0.0\nversions:\n  - version: 1.0.0\n    installed_at: yesterday\n",
         "invalid versions.yml: yaml: line 4: cannot read \"yesterday\" as a timestamp"},
    };
    // The label goes into the failure output because several cases expect the same message.
    for (const Invalid& c : cases) {
        auto doc = parseVersions(c.yaml);
        ASSERT_FALSE(doc) << c.name;
        EXPECT_EQ(doc.error().message(), c.message) << c.name;
    }
}

TEST(ParseVersions, ReaderErrorsCarryThePrefixAndTheLine) {
    // The cases are a list or mapping where plain text belongs, a repeated key at the top and
    // inside an entry, a list as the whole document, and a flow list left open. For the last one
    // only the prefix is expected, without a line number.
    const std::pair<const char*, const char*> cases[] = {
        {"active: [1.0.0]\nversions:\n  - version: 1.0.0\n", "invalid versions.yml: yaml: line 1: "},
        {"active: 1.0.0\nversions:\n  - version: {a: b}\n", "invalid versions.yml: yaml: line 3: "},
        {"active: 1.0.0\nactive: 1.0.0\nversions:\n  - version: 1.0.0\n", "invalid versions.yml: yaml: line 2: "},
        {"active: 1.0.0\nversions:\n  - version: 1.0.0\n    version: 1.0.0\n", "invalid versions.yml: yaml: line 4: "},
        {"- a\n- b\n", "invalid versions.yml: yaml: line 1: "},
        {"active: 1.0.0\nversions: [\n", "invalid versions.yml: yaml: "},
    };
    for (const auto& [yaml, prefix] : cases) {
        auto doc = parseVersions(yaml);
        ASSERT_FALSE(doc) << yaml;
        EXPECT_TRUE(doc.error().message().starts_with(prefix)) << doc.error().message();
    }
}

TEST(ParseVersions, ReadsEntriesAndKeepsUnknownKeys) {
    // The text mixes block and flow entries, plain and quoted times, and unknown keys at both
    // levels. Whatever follows the "---" belongs to a second document and is not read.
    auto doc = parseVersions(
        "active: 1.0.0\n"
        "owner: ops\n"
        "versions:\n"
        "  - version: 1.0.0\n"
        "    installed_at: 2024-01-02T03:04:05.25+02:00\n"
        "    source: hub\n"
        "    sha256: ~\n"
        "    protocol: 1.1\n"
        "    signed: true\n"
        "  - version: 0.9.0\n"
        "    installed_at: 2024-01-02\n"
        "  - version: 0.8.0\n"
        "    installed_at: \"2023-05-06T07:08:09Z\"\n"
        "  - {version: 0.7.0}\n"
        "---\n"
        "not: read\n");
    ASSERT_TRUE(doc) << doc.error().message();
    ASSERT_EQ(doc->versions.size(), 4u);
    const VersionEntry& first = doc->versions[0];
    EXPECT_EQ(first.version, "1.0.0");
    ASSERT_TRUE(first.installedAt);
    // The fraction and the offset come back as written; the time is not converted to UTC.
    EXPECT_EQ(formatRfc3339(*first.installedAt), "2024-01-02T03:04:05.25+02:00");
    EXPECT_EQ(first.source, "hub");
    // A null value reads as empty text, the same as a key that is absent.
    EXPECT_EQ(first.sha256, "");
    // The plain 1.1 is kept as text and not turned into a number.
    EXPECT_EQ(first.protocol, "1.1");
    // Unknown keys are kept at the level where they stood: "signed" with its entry, "owner" with
    // the document.
    ASSERT_EQ(first.extra.size(), 1u);
    EXPECT_EQ(first.extra.begin()->first, "signed");
    // A date alone means midnight UTC.
    EXPECT_EQ(formatRfc3339(*doc->versions[1].installedAt), "2024-01-02T00:00:00Z");
    EXPECT_EQ(formatRfc3339(*doc->versions[2].installedAt), "2023-05-06T07:08:09Z");
    EXPECT_FALSE(doc->versions[3].installedAt);
    ASSERT_EQ(doc->extra.size(), 1u);
    EXPECT_EQ(doc->extra.begin()->first, "owner");
    EXPECT_TRUE(doc->has("0.9.0"));
    // The lookup needs the whole version, so the beginning of a listed one does not match.
    EXPECT_FALSE(doc->has("0.9"));
}

TEST(VersionEntryJson, LeavesOutEmptyFieldsAndWholeSecondFractions) {
    // With no time, checksum or protocol, the output must hold just the two keys that are set.
    VersionEntry bare{.version = "0.2.0", .source = "unknown"};
    VersionEntry full{.version = "1.0.0",
                      .installedAt = Timestamp{.unixSeconds = 1735787045, .nanos = 500000000},
                      .source = "local",
                      .sha256 = "ab<c",
                      .protocol = "1.1"};
    const std::pair<const VersionEntry*, const char*> cases[] = {
        {&bare, R"({"version":"0.2.0","source":"unknown"})"},
        {&full,
         R"({"version":"1.0.0","installed_at":"2025-01-02T03:04:05.5Z","source":"local","sha256":"ab\u003cc","protocol":"1.1"})"},
    };
    for (const auto& [entry, json] : cases) {
        std::string out;
        JsonWriter writer(out);
        // The function under test writes only the fields, so the caller has to open and close the
        // object around them.
        writer.beginObject();
        writeVersionEntryFields(writer, *entry);
        writer.endObject();
        EXPECT_EQ(out, json);
    }
}

}  // namespace
}  // namespace kl
