// The quick reader must give exactly the general reader's document wherever it gives one, and
// leave everything else to it.

#include "versions/versions_quick_read.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "versions/versions_doc.hpp"

namespace kl {
namespace {

// Empty when both documents are the same, else what differs first.
std::string difference(const VersionsDoc& quick, const VersionsDoc& general) {
    // The quick reader is meant to decline texts with unknown keys, so if the general reader kept
    // one, the quick reader took a text it should have left.
    if (!general.extra.empty()) return "the general reader kept unknown keys";
    if (quick.active != general.active) return "active: " + quick.active + " vs " + general.active;
    // Equal sizes are settled here, so the loop can use one index for both lists.
    if (quick.versions.size() != general.versions.size()) return "number of entries";
    for (std::size_t i = 0; i < quick.versions.size(); ++i) {
        const VersionEntry& a = quick.versions[i];
        const VersionEntry& b = general.versions[i];
        const std::string at = "entry " + std::to_string(i) + ": ";
        if (!b.extra.empty()) return at + "the general reader kept unknown keys";
        if (a.version != b.version) return at + "version " + a.version + " vs " + b.version;
        if (a.installedAt != b.installedAt) return at + "installed_at";
        if (a.source != b.source) return at + "source " + a.source + " vs " + b.source;
        if (a.sha256 != b.sha256) return at + "sha256 " + a.sha256 + " vs " + b.sha256;
        if (a.protocol != b.protocol) return at + "protocol " + a.protocol + " vs " + b.protocol;
    }
    return "";
}

// When the quick reader gives a document, the general one gives the same; true when it gave one.
bool agrees(std::string_view text) {
    // False means only that the quick reader declined, which is not a failure here. Disagreement
    // is recorded through the expectations, and the result still says that the text was taken.
    auto quick = quickReadVersions(text);
    if (!quick) return false;
    auto general = readVersionsYaml(text);
    EXPECT_TRUE(general) << "quick reader took text the general reader refuses (" << general.error().message()
                         << "):\n"
                         << text;
    // The failure is already recorded, and without a general document there is nothing to compare.
    if (!general) return true;
    const std::string diff = difference(*quick, *general);
    EXPECT_EQ(diff, "") << "for:\n" << text;
    return true;
}

// The layout that the service writes itself: standard header, four-space indent and quoted
// protocol. The second entry adds a pre-release with build metadata, a fraction of a second and an
// offset.
constexpr std::string_view serviceWritten =
    "# Set `active` to one of the listed versions and save, then stop and\n"
    "# start the logic for it to take effect. Version directories are immutable.\n"
    "active: 1.2.0\n"
    "versions:\n"
    "    - version: 1.2.0\n"
    "      installed_at: 2025-01-02T03:04:05Z\n"
    "      source: local\n"
    "      protocol: \"1.1\"\n"
    "    - version: 1.0.0-rc.1+build.7\n"
    "      installed_at: 2024-03-05T13:07:09.25+02:00\n"
    "      source: hub\n"
    "      sha256: 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n"
    "      protocol: \"1.0\"\n";

// Forms a person might type: list items without indent, keys in another order, both kinds of
// quotes, trailing spaces and comments, an empty value, and `active` last with no newline at the
// end.
constexpr std::string_view handEdited =
    "  # indented comment\n"
    "versions:   # the list\n"
    "- source: 'unknown'\n"
    "  version: \"0.3.0\"\n"
    "\n"
    "-   version: 0.2.0   \n"
    "    installed_at: 2024-01-02\n"
    "    protocol: 1.1 # plain, still the text 1.1\n"
    "    sha256:\n"
    "- version: 0.1.0\n"
    "  installed_at: \"2023-05-06T07:08:09Z\"\n"
    "  source: null\n"
    "active: 0.3.0";

// Plain words that YAML could take for null, a boolean or a hexadecimal number, a value with a
// colon inside, and empty quotes. The quick reader has to take this text although 0x10 is not a
// semver version, so judging versions is not its task.
constexpr std::string_view odd =
    "active: null\n"
    "versions:\n"
    "  - version: true\n"
    "    installed_at: NULL\n"
    "    source: a:b/c\n"
    "  - version: 0x10\n"
    "    protocol: ''\n";

TEST(QuickReadVersions, ReadsTheUsualFormsAsTheGeneralReaderDoes) {
    // A true result is needed here, since a reader that declined everything would otherwise pass.
    for (const std::string_view text : {serviceWritten, handEdited, odd}) EXPECT_TRUE(agrees(text)) << text;

    // Fixed values are checked as well, because agreement alone would not show a mistake that both
    // readers share.
    auto doc = quickReadVersions(handEdited);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->active, "0.3.0");
    ASSERT_EQ(doc->versions.size(), 3u);
    EXPECT_EQ(doc->versions[0].source, "unknown");
    // The comment after the value is cut off, and the number-like value stays text.
    EXPECT_EQ(doc->versions[1].protocol, "1.1");
    EXPECT_EQ(doc->versions[2].source, "");
}

TEST(QuickReadVersions, LeavesEverythingElseToTheGeneralReader) {
    // Some of these are valid YAML that the general reader accepts and others are errors; the
    // quick reader has to decline both kinds, without saying which. In "1.0.0#not a comment" the
    // "#" belongs to the value, as no space precedes it. The literal with the non-ASCII letter is
    // split in two because the following "b" would otherwise be read as part of the hex escape.
    const std::string_view others[] = {
        "",
        "# only a comment\n",
        "active: 1.0.0\nowner: ops\nversions:\n  - version: 1.0.0\n",
        "active: 1.0.0\nversions:\n  - version: 1.0.0\n    signed: true\n",
        "active: 1.0.0\nactive: 1.0.0\nversions:\n  - version: 1.0.0\n",
        "active: 1.0.0\nversions:\n  - version: 1.0.0\n    version: 2.0.0\n",
        "active: 1.0.0\nversions: []\n",
        "active: 1.0.0\nversions: ~\n",
        "active: 1.0.0\nversions:\n  - 1.0.0\n",
        "active: 1.0.0\nversions:\n  -\n    version: 1.0.0\n",
        "active: 1.0.0\nversions:\n  - {version: 1.0.0}\n",
        "active: &a 1.0.0\nversions:\n  - version: *a\n",
        "active: !!str 1.0.0\nversions:\n  - version: 1.0.0\n",
        "active: \"1.0.0\\n\"\nversions:\n  - version: 1.0.0\n",
        "active: 'it''s'\nversions:\n  - version: 1.0.0\n",
        "active: 1.0.0\n  continued\nversions:\n  - version: 1.0.0\n",
        "active: 1.0.0 and more\nversions:\n  - version: 1.0.0\n",
        "active: 1.0.0#not a comment\nversions:\n  - version: 1.0.0\n",
        "active: 1.0.0\nversions:\n  - version: 1.0.0\n     source: hub\n",
        "active: 1.0.0\nversions:\n  - version: 1.0.0\n    installed_at: yesterday\n",
        "active: 1.0.0\nversions:\n\t- version: 1.0.0\n",
        "active: 1.0.0\r\nversions:\r\n  - version: 1.0.0\r\n",
        "active: 1.0.0\nversions:\n  - version: 1.0.0\n    source: h\xc3\xbc" "b\n",
        "---\nactive: 1.0.0\nversions:\n  - version: 1.0.0\n",
        "active: 1.0.0\nversions:\n  - version: 1.0.0\n---\nactive: 2.0.0\n",
        "  active: 1.0.0\n  versions:\n    - version: 1.0.0\n",
        "\"active\": 1.0.0\nversions:\n  - version: 1.0.0\n",
    };
    for (const std::string_view text : others) EXPECT_FALSE(quickReadVersions(text)) << text;
}

// Every text one edit away from the usual forms: one character inserted, replaced or deleted
// anywhere, from the characters that YAML gives a meaning to.
TEST(QuickReadVersions, AgreesWithTheGeneralReaderOnEveryNearbyText) {
    // The last four pieces are two characters long, since a line break with indent, a key
    // separator, a comment start and a list dash take their meaning from the space beside them.
    const std::vector<std::string_view> pieces = {" ", "\n", "-", ":", "#", "\"", "'", "a", "1", ".", "~",
                                                  "&", "*", "!", "[", "{", "}", "]", ",", "?", "|", ">",
                                                  "%", "@", "`", "\\", "\t", "\n ", ": ", " #", "- "};
    int accepted = 0;
    for (const std::string_view base : {serviceWritten, handEdited, odd}) {
        // The end position is included so that pieces are also appended. Deleting and replacing
        // need a character at the position, and without their guards substr would throw there. Any
        // other position gives 63 texts: one deletion, 31 insertions and 31 replacements.
        for (std::size_t at = 0; at <= base.size(); ++at) {
            const std::string head(base.substr(0, at));
            // The result is added as 0 or 1, so the sum counts the texts that the quick reader
            // took.
            if (at < base.size()) accepted += agrees(head + std::string(base.substr(at + 1)));
            for (const std::string_view piece : pieces) {
                accepted += agrees(head + std::string(piece) + std::string(base.substr(at)));
                if (at < base.size()) accepted += agrees(head + std::string(piece) + std::string(base.substr(at + 1)));
            }
        }
    }
    // The sweep is only worth something if the quick reader took many of those texts.
    EXPECT_GT(accepted, 1000);
}

}  // namespace
}  // namespace kl
