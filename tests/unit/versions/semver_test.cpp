/*
 * Tests the version check against fixed examples, a length limit of 64 bytes, its error text, and
 * a regular expression of the grammar fed with random texts.
 */
#include "versions/semver.hpp"

#include <random>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace kl {
namespace {

TEST(Semver, AcceptsAndRefusesTheDocumentedTexts) {
    // Leading zeros are fine in build metadata (001) and in a mixed identifier (0a), but not in a
    // purely numeric pre-release such as the 01 refused below.
    for (std::string_view v : {"1.2.3", "0.0.0", "1.0.0-alpha.1", "1.0.0+build.5", "1.0.0-0a.-.x-y+001.b-c",
                               "2.0.0+local.12", "10.20.30-rc.1+exp.sha.5114f85"}) {
        EXPECT_TRUE(isValidVersion(v)) << v;
    }
    // Versions also name folders, so texts with path separators must fail.
    for (std::string_view v : {"", "1.2", "01.2.3", "1.2.3-01", "v1.2.3", "1.2.3 ", "1.2.3\n", "1.2.3.4", "1.2.3-",
                               "1.2.3+", "1.2.3-a..b", "1.2.3+a+b", "../1.2.3", "1.2.3/x", "latest"}) {
        EXPECT_FALSE(isValidVersion(v)) << v;
    }
}

TEST(Semver, RefusesSixtyFiveBytesForItsLengthAlone) {
    // Six characters plus 58 make 64, the longest accepted; one more letter breaks no grammar
    // rule, just the limit.
    const std::string sixtyFour = "1.2.3-" + std::string(58, 'a');
    ASSERT_EQ(sixtyFour.size(), 64u);
    EXPECT_TRUE(isValidVersion(sixtyFour));
    EXPECT_FALSE(isValidVersion(sixtyFour + "a"));
}

TEST(Semver, ErrorQuotesTheText) {
    EXPECT_EQ(validVersion("latest").error().message(), "\"latest\" is not a valid semver version");
    EXPECT_EQ(validVersion("1.2.3\n").error().message(), "\"1.2.3\\n\" is not a valid semver version");
    EXPECT_TRUE(validVersion("1.2.3"));
}

// The hand-written check must agree with the semver 2.0.0 grammar on every text, including
// the odd corners (leading zeros, hyphens, empty identifiers) that random texts reach.
TEST(Semver, AgreesWithTheGrammarOnRandomTexts) {
    const std::regex grammar(
        R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-((0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(\.(0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?(\+[0-9a-zA-Z-]+(\.[0-9a-zA-Z-]+)*)?$)");
    // Zeros and dots appear twice to make leading zeros and empty identifiers more frequent.
    const std::string alphabet = "0012..-+aZ";
    std::mt19937 rng(20240305);
    std::uniform_int_distribution<std::size_t> length(0, 16), pick(0, alphabet.size() - 1);
    for (int i = 0; i < 50000; ++i) {
        // The prefix and at most 16 characters give 20, well below the 64-byte limit that the
        // expression does not know about.
        std::string v = "1.0.";
        const std::size_t n = length(rng);
        for (std::size_t k = 0; k < n; ++k) v.push_back(alphabet[pick(rng)]);
        if (i % 2) v.erase(0, 4);  // half of them without a valid-looking start
        ASSERT_EQ(isValidVersion(v), std::regex_match(v, grammar)) << v;
    }
}

}  // namespace
}  // namespace kl
