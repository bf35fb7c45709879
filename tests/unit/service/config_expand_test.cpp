/*
 * Exercises the expansion of ${...} references, first on bare strings through expand and
 * hasReference, then inside YAML through decodeConfig. The fixture sets a few environment
 * variables before each test and removes them after it, and it writes the files that the
 * ${file:...} form reads into a temporary folder. The YAML tests go through the local decode
 * helper, which binds three keys to a Settings and gathers the others as nodes, so that a test can
 * look at typed fields and at values still to be resolved.
 */
#include "service/config_expand.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "common/yaml/yaml_resolve.hpp"
#include "support/temp_dir.hpp"

namespace kl {
namespace {

class ConfigExpand : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("KL_T_PORT", "8080", 1);
        ::setenv("KL_T_EMPTY", "", 1);
        ::setenv("KL_T_FLAG", "true", 1);
        ::setenv("KL_T_LIST", "[1, 2]", 1);
        ::unsetenv("KL_T_UNSET");
    }
    void TearDown() override {
        // KL_T_UNSET is not in the list because SetUp has already removed it and no test here sets
        // it.
        for (const char* name : {"KL_T_PORT", "KL_T_EMPTY", "KL_T_FLAG", "KL_T_LIST"}) ::unsetenv(name);
    }

    // Gives the path back as text, ready to be put into a ${file:...} reference. Binary mode keeps
    // "\r\n" as the two bytes given, and the unnamed stream closes at the end of its statement, so
    // the content is written before the path is returned.
    std::string file(const std::string& name, const std::string& content) {
        const auto path = dir_.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    TempDir dir_;
};

TEST_F(ConfigExpand, TextsExpandByTheReferenceGrammar) {
    struct Case {
        std::string text;
        std::string want;
    };
    // A reference ends at the first closing brace: "${KL_T_PORT:-${X}}" stops after "${X", and the
    // last "}" is ordinary text, which gives "8080}". File content loses one line ending at most,
    // so "abc\n\n" keeps its first line feed. After "file:" a ":-" belongs to the path and starts
    // no default.
    const Case cases[] = {
        {"$5", "$5"},
        {"a$", "a$"},
        {"$$5 and $x", "$5 and $x"},
        {"$${KL_T_PORT}", "${KL_T_PORT}"},
        {"$", "$"},
        {"${KL_T_PORT}", "8080"},
        {"host:${KL_T_PORT}/x", "host:8080/x"},
        {"${KL_T_UNSET:-}", ""},
        {"${KL_T_UNSET:-a:-b ${c}", "a:-b ${c"},
        {"${KL_T_EMPTY:-d}", "d"},
        {"${KL_T_PORT:-d}", "8080"},
        {"${KL_T_PORT:-${X}}", "8080}"},
        {"é${KL_T_PORT}\xff", "é8080\xff"},
        {"${file:" + file("crlf.txt", "abc\r\n") + "}", "abc"},
        {"${file:" + file("lflf.txt", "abc\n\n") + "}", "abc\n"},
        {"${file:" + file("cr.txt", "abc\r") + "}", "abc"},
        {"${file:" + file("lfcr.txt", "abc\n\r") + "}", "abc\n"},
        {"${file:" + file("x:-y", "dashed") + "}", "dashed"},
    };
    for (const Case& c : cases) {
        auto got = expand(c.text);
        // The message is evaluated just when the assertion fails, so error() is not called on a
        // result that holds a value.
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

TEST_F(ConfigExpand, BadReferencesFailWithTheirMessage) {
    const std::string missing = (dir_.path() / "missing.txt").string();
    struct Case {
        std::string text;
        std::string message;
    };
    // The message quotes the reference as far as its first closing brace, hence "${A${B}" for
    // "${A${B}}". The NUL case passes its lengths, 21 and 47, because a string built from the bare
    // literal would end at the NUL.
    const Case cases[] = {
        {"${KL_T_UNSET}", "environment variable KL_T_UNSET is not set (or empty) and ${KL_T_UNSET} has no :-default"},
        {"${KL_T_EMPTY}", "environment variable KL_T_EMPTY is not set (or empty) and ${KL_T_EMPTY} has no :-default"},
        {"${A${B}}", "invalid reference ${A${B} (write $$ for a literal $)"},
        {"${1X}", "invalid reference ${1X} (write $$ for a literal $)"},
        {"${}", "invalid reference ${} (write $$ for a literal $)"},
        {"${X-Y}", "invalid reference ${X-Y} (write $$ for a literal $)"},
        {"${:-d}", "invalid reference ${:-d} (write $$ for a literal $)"},
        {"${FILE:x}", "invalid reference ${FILE:x} (write $$ for a literal $)"},
        {"a ${KL_T_PORT", "unterminated ${ in \"a ${KL_T_PORT\" (write $$ for a literal $)"},
        {"${file:}", "${file:} needs a path"},
        {"${file:" + missing + "}", "${file:" + missing + "}: open " + missing + ": no such file or directory"},
        {std::string("${file:/etc/passwd\0x}", 21), std::string("${file:/etc/passwd\0x}: path contains a NUL byte", 47)},
    };
    for (const Case& c : cases) {
        auto got = expand(c.text);
        ASSERT_FALSE(got.has_value()) << c.text;
        EXPECT_EQ(got.error().message(), c.message);
    }
    // The kind of the error survives the text put in front of it, so a caller can test for a
    // missing file without comparing messages.
    EXPECT_TRUE(expand("${file:" + missing + "}").error().isNotFound());
}

TEST(HasReference, LooksForDollarBraceOrDoubleDollar) {
    // An unterminated reference counts as well; it is left to expand to refuse it.
    EXPECT_TRUE(hasReference("a${b"));
    EXPECT_TRUE(hasReference("$$"));
    EXPECT_FALSE(hasReference("$5 $ {x}"));
    EXPECT_FALSE(hasReference(""));
}

// The starting values differ from what the tests write, so a field that was left alone can be told
// from one that was set.
struct Settings {
    std::string name = "default";
    std::int64_t port = 1;
    std::optional<bool> flag;
    yaml::ExtraKeys extra;
};

Status decode(std::string_view text, Settings& s) {
    yaml::Fields fields;
    fields.text("name", s.name).integer("port", s.port).optionalBool("flag", s.flag);
    return decodeConfig(text, fields, &s.extra);
}

// Expansion comes before typing. A plain scalar that becomes 8080 or true is read as a number or a
// boolean, and the !!str tag on flag does not hold it to text.
TEST_F(ConfigExpand, ExpandedPlainScalarsAreTypedAfreshWhileQuotedOnesStayText) {
    Settings s;
    ASSERT_TRUE(decode("port: ${KL_T_PORT}\nflag: !!str ${KL_T_FLAG}\nname: ${KL_T_UNSET:-}\n", s));
    EXPECT_EQ(s.port, 8080);
    EXPECT_EQ(s.flag, true);
    EXPECT_EQ(s.name, "default") << "an empty plain scalar is a null and leaves the default";

    Settings quoted;
    auto status = decode("port: \"${KL_T_PORT}\"\n", quoted);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), "yaml: line 1: cannot read \"8080\" as an integer");
    // The quoted empty string is a value, not a null, so it replaces "default".
    ASSERT_TRUE(decode("name: \"${KL_T_UNSET:-}\"\n", quoted));
    EXPECT_EQ(quoted.name, "");
}

TEST_F(ConfigExpand, ExpansionNeverBuildsStructureAndLeavesKeysAlone) {
    Settings s;
    // The list value stays the one string "[1, 2]" and does not become a sequence, and the key
    // ${KL_T_PORT} keeps its spelling. The alias resolves to the expanded number of its anchor.
    ASSERT_TRUE(decode("list: ${KL_T_LIST}\n"
                       "${KL_T_PORT}: key\n"
                       "block: |\n"
                       "    ${KL_T_PORT}\n"
                       "single: '${KL_T_FLAG}'\n"
                       "nested:\n"
                       "    - a: ${KL_T_PORT}\n"
                       "anchored: &p ${KL_T_PORT}\n"
                       "alias: *p\n",
                       s));
    auto value = [&](const std::string& key) { return yaml::resolveScalar(*s.extra.at(key)).value(); };
    EXPECT_EQ(value("list"), yaml::ScalarValue(std::string("[1, 2]")));
    EXPECT_EQ(value("${KL_T_PORT}"), yaml::ScalarValue(std::string("key")));
    EXPECT_EQ(value("block"), yaml::ScalarValue(std::string("8080\n")));
    EXPECT_EQ(value("single"), yaml::ScalarValue(std::string("true")));
    EXPECT_EQ(value("anchored"), yaml::ScalarValue(std::int64_t{8080}));
    EXPECT_EQ(value("alias"), yaml::ScalarValue(std::int64_t{8080}));
    // The sequence's first item is a mapping whose children hold the key node and then the value
    // node, so index 1 is the value of `a`.
    const yaml::Node& inner = *s.extra.at("nested")->children.front();
    EXPECT_EQ(yaml::resolveScalar(*inner.children[1]).value(), yaml::ScalarValue(std::int64_t{8080}));
}

TEST_F(ConfigExpand, AFailedReferenceNamesTheLineOfItsScalar) {
    Settings s;
    auto status = decode("name: x\n\n# note\n\nport: 1\nother:\n    deep: ${KL_T_UNSET}\n", s);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(),
              "config line 7: environment variable KL_T_UNSET is not set (or empty) and ${KL_T_UNSET} has no "
              ":-default");
}

TEST_F(ConfigExpand, ABufferWithoutADocumentIsEndOfInput) {
    Settings s;
    auto status = decode("# nothing here\n", s);
    ASSERT_FALSE(status.has_value());
    // Text with no document has an error of its own kind, distinct from a syntax error such as the
    // open bracket below, so a caller can choose to treat it as an empty config.
    EXPECT_TRUE(status.error().is(yaml::endOfInput()));
    EXPECT_EQ(decode("a: [\n", s).error().message(), "yaml: line 2: did not find expected node content");
}

}  // namespace
}  // namespace kl
