/*
 * Checks the YAML writer by exact output and by reading that output back. formatText is tested
 * alone, then write on parsed scalars, on trees built by hand and on a larger parsed document. The
 * guiding rule is that a value must keep its type and content on the way out and in again, even
 * though its spelling may change. The parser and resolver serve as the counterpart, so a fault in
 * them can make these tests fail too.
 */
#include "common/yaml/yaml_writer.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "common/yaml/yaml_resolve.hpp"

namespace kl::yaml {
namespace {

// Resolves the single scalar of a document. After a failure it reports the mismatch and returns
// null, so the calling loop can go on to its next case.
ScalarValue readBack(const std::string& yaml) {
    auto doc = parse(yaml);
    EXPECT_TRUE(doc.has_value()) << yaml << (doc ? "" : doc.error().message());
    if (!doc) return Null{};
    auto v = resolveScalar(*(*doc)->children.front());
    EXPECT_TRUE(v.has_value()) << yaml;
    return v ? *v : ScalarValue(Null{});
}

// Plain form is used where the text would resolve to itself: 0.1.0 is no number and stays bare,
// but 1.1 would come back as a double and is quoted.
TEST(YamlWriter, TextsAreQuotedExactlyWhenPlainWouldReadBackDifferently) {
    struct Case {
        std::string_view text;
        std::string_view written;
    };
    // Position matters for the special characters. A # starts a comment only after a space, and a
    // colon or dash has meaning only before a space or the end, so a#b, a:b and -x stay plain
    // while "a #b", "a: b" and "- x" are quoted. Bytes that are not UTF-8 cannot be written as
    // YAML text, so FF FE becomes !!binary //4=.
    const Case cases[] = {
        {"local", "local"},
        {"0.1.0", "0.1.0"},
        {"hello world", "hello world"},
        {"a#b", "a#b"},
        {"a:b", "a:b"},
        {"-x", "-x"},
        {"ünïcødé", "ünïcødé"},
        {"1.1", "\"1.1\""},
        {"8080", "\"8080\""},
        {"0x10", "\"0x10\""},
        {"true", "\"true\""},
        {"null", "\"null\""},
        {"~", "\"~\""},
        {"", "\"\""},
        {".inf", "\".inf\""},
        {"2024-01-02", "\"2024-01-02\""},
        {"yes", "yes"},
        {"a: b", "\"a: b\""},
        {"a #b", "\"a #b\""},
        {"ends:", "\"ends:\""},
        {"- x", "\"- x\""},
        {"-", "\"-\""},
        {"--- x", "\"--- x\""},
        {"#x", "\"#x\""},
        {"*x", "\"*x\""},
        {"&x", "\"&x\""},
        {"!x", "\"!x\""},
        {"[x", "\"[x\""},
        {"{x", "\"{x\""},
        {"'x'", "\"'x'\""},
        {"\"x\"", "\"\\\"x\\\"\""},
        {"@x", "\"@x\""},
        {"`x", "\"`x\""},
        {"|", "\"|\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"two\nlines", "\"two\\nlines\""},
        {"tab\there", "\"tab\\there\""},
        {"back\\slash", "back\\slash"},
        {"bell\a", "\"bell\\a\""},
        {"nel\xc2\x85", "\"nel\\N\""},
        {"ls\xe2\x80\xa8", "\"ls\\L\""},
        {"bom\xef\xbb\xbf", "\"bom\\uFEFF\""},
        {"\xff\xfe", "!!binary //4="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatText(c.text), c.written) << c.text;
        // Whatever the form, the text reads back unchanged.
        auto doc = parse("k: " + formatText(c.text) + "\n");
        ASSERT_TRUE(doc.has_value()) << c.text;
        // From the document to its mapping, then to the value that follows the key k.
        const Node& value = *(*doc)->children.front()->children[1];
        auto v = resolveScalar(value);
        ASSERT_TRUE(v.has_value());
        // Text that had to be written as !!binary comes back as Binary, so its bytes are compared
        // instead of a string.
        if (const Binary* b = std::get_if<Binary>(&*v)) {
            EXPECT_EQ(b->bytes, c.text);
        } else {
            EXPECT_EQ(*v, ScalarValue(std::string(c.text))) << c.text;
        }
    }
}

// Different spellings of one value meet in one form: 0x10 and 0o17 become decimal. A double keeps
// a .0 or an exponent, for 1e3 written as 1000 would read back as an integer. A bare date gains
// its time and zone, and a local tag is dropped because its value is just text.
TEST(YamlWriter, ScalarsAreWrittenInOneCanonicalFormThatReadsBackAsTheSameValue) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"0x10", "16"},
        {"0o17", "15"},
        {"+7", "7"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1.0", "1.0"},
        {"1e3", "1000.0"},
        {"1e300", "1e+300"},
        {"0.00001", "1e-05"},
        {"123456789.125", "123456789.125"},
        {"0.0001", "0.0001"},
        {"-0.0", "-0.0"},
        {".INF", ".inf"},
        {"-.inf", "-.inf"},
        {".NaN", ".nan"},
        {"TRUE", "true"},
        {"~", "null"},
        {"---", "null"},
        {"2024-01-02", "2024-01-02T00:00:00Z"},
        {"2024-01-02 10:00:00.50 +5", "2024-01-02T10:00:00.5+05:00"},
        {"!!binary aGVsbG8=", "!!binary aGVsbG8="},
        {"!!binary \"\"", "!!binary \"\""},
        {"!!str 1.1", "\"1.1\""},
        {"'plain text'", "plain text"},
        {"!custom x", "x"},
    };
    for (const Case& c : cases) {
        auto doc = parse(std::string(c.in) + "\n");
        ASSERT_TRUE(doc.has_value()) << c.in;
        const std::string written = write(**doc);
        EXPECT_EQ(written, std::string(c.out) + "\n") << c.in;
        const ScalarValue before = resolveScalar(*(*doc)->children.front()).value();
        const ScalarValue after = readBack(written);
        // NaN never compares equal, so only its kind is checked.
        if (std::holds_alternative<double>(before) && std::isnan(std::get<double>(before))) {
            EXPECT_TRUE(std::isnan(std::get<double>(after)));
        } else {
            EXPECT_EQ(after, before) << c.in;
            if (const double* d = std::get_if<double>(&before)) {
                // -0.0 equals 0.0, so the sign has to be compared separately to notice a lost
                // minus.
                EXPECT_EQ(std::signbit(*d), std::signbit(std::get<double>(after)));
            }
        }
    }
}

// The dash stands four columns in and takes two more, so the later keys of an entry start at
// column six, under the first one. The text 1.1 gets quotes while 0.1.0 does not, by the same rule
// as formatText.
TEST(YamlWriter, BuiltTreesUseFourSpaceIndentationWithEntriesAlignedAfterTheDash) {
    auto doc = makeMapping();
    addEntry(*doc, "active", makeText("0.1.0"));
    auto versions = makeSequence();
    auto entry = makeMapping();
    addEntry(*entry, "version", makeText("0.1.0"));
    addEntry(*entry, "installed_at", makeTimestamp(Timestamp{1735787045, 0, 0}));
    addEntry(*entry, "source", makeText("local"));
    addEntry(*entry, "protocol", makeText("1.1"));
    addItem(*versions, entry);
    auto second = makeMapping();
    addEntry(*second, "version", makeText("0.0.1"));
    addEntry(*second, "n", makeInt(-3));
    addEntry(*second, "ok", makeBool(false));
    addEntry(*second, "none", makeNull());
    addItem(*versions, second);
    addEntry(*doc, "versions", versions);
    EXPECT_EQ(write(*doc),
              "active: 0.1.0\n"
              "versions:\n"
              "    - version: 0.1.0\n"
              "      installed_at: 2025-01-02T03:04:05Z\n"
              "      source: local\n"
              "      protocol: \"1.1\"\n"
              "    - version: 0.0.1\n"
              "      n: -3\n"
              "      ok: false\n"
              "      none: null\n");
}

// The layout is not preserved, only the content. Aliases are written out in full, flow collections
// become block form, and the literal text turns into a quoted line. Empty collections stay as {}
// and [], since block form has no way to show them. 'y' loses its quotes but "2" keeps them, or it
// would become an integer. A list used as a key needs the ? form.
TEST(YamlWriter, ParsedTreesWriteBackAsEquivalentYaml) {
    const std::string in =
        "base: &b {x: 1, 'y': [a, \"2\"]}\n"
        "copy: *b\n"
        "empty_map: {}\n"
        "empty_list: []\n"
        "nested: [[1, 2], [], {k: v}]\n"
        "? [complex, key]\n"
        ": value\n"
        "\"quoted key: x\": 3\n"
        "multi: |\n"
        "    line one\n"
        "    line two\n";
    const std::string want =
        "base:\n"
        "    x: 1\n"
        "    y:\n"
        "        - a\n"
        "        - \"2\"\n"
        "copy:\n"
        "    x: 1\n"
        "    y:\n"
        "        - a\n"
        "        - \"2\"\n"
        "empty_map: {}\n"
        "empty_list: []\n"
        "nested:\n"
        "    - - 1\n"
        "      - 2\n"
        "    - []\n"
        "    - k: v\n"
        "? - complex\n"
        "  - key\n"
        ": value\n"
        "\"quoted key: x\": 3\n"
        "multi: \"line one\\nline two\\n\"\n";
    auto doc = parse(in);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    const std::string written = write(**doc);
    EXPECT_EQ(written, want);
    // Written once more, the text is stable.
    auto again = parse(written);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    // Equality with want shows that the writer's own output is already in its final form, so
    // rewriting a file does not alter it again.
    EXPECT_EQ(write(**again), want);
}

}  // namespace
}  // namespace kl::yaml
