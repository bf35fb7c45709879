/*
 * Checks how a YAML mapping is read into the fields of a struct. A small record declares its keys
 * through Fields, and readRecord parses a text and runs that declaration over it. The tests then
 * look at the filled fields, at the undeclared keys kept as nodes, or at the exact error message.
 * Readers for single values are tested directly on nodes at the end.
 */
#include "common/yaml/yaml_map.hpp"

#include <gtest/gtest.h>

#include "common/yaml/yaml_resolve.hpp"

namespace kl::yaml {
namespace {

// The initial values differ from what an empty read would give (not "" or 0), so a test can tell
// an untouched field from one that was overwritten.
struct Record {
    std::string name = "default";
    std::int64_t port = 7;
    bool verbose = false;
    std::optional<bool> autoStart;
    ExtraKeys extra;
};

// Parse errors and field errors come back through the same Status. The parsed document is local
// and gone on return, so nodes left in r.extra must stay alive without it.
Status readRecord(std::string_view text, Record& r) {
    auto doc = parse(text);
    if (!doc) return fail(doc.error());
    Fields fields;
    // Binds keys to fields only; the values are stored when read runs on the document.
    fields.text("name", r.name).integer("port", r.port).boolean("verbose", r.verbose).optionalBool("auto", r.autoStart);
    return fields.read(**doc, &r.extra);
}

// The same literal can be read differently by field type: 1.0 stays text for name, whereas 0x1F is
// converted to 31 for port. Undeclared keys stay unresolved until resolveScalar is called on them.
TEST(YamlMap, DeclaredKeysFillTheirFieldsAndTheRestIsKeptAsNodes) {
    Record r;
    ASSERT_TRUE(readRecord("name: 1.0\nport: 0x1F\nverbose: true\nauto: false\nlimit: 5\nwhen: 2024-01-02\n"
                           "tags: [a, b]\n",
                           r));
    EXPECT_EQ(r.name, "1.0") << "a text field takes the literal text of any scalar";
    EXPECT_EQ(r.port, 31);
    EXPECT_TRUE(r.verbose);
    EXPECT_EQ(r.autoStart, false);
    ASSERT_EQ(r.extra.size(), 3u);
    EXPECT_EQ(resolveScalar(*r.extra.at("limit")).value(), ScalarValue(std::int64_t{5}));
    EXPECT_TRUE(std::holds_alternative<Timestamp>(resolveScalar(*r.extra.at("when")).value()));
    EXPECT_EQ(r.extra.at("tags")->kind, NodeKind::Sequence);
    EXPECT_EQ(r.extra.at("tags")->line, 7);
}

// A null value counts as absent, and so does a document that is itself null. The optional stays
// empty rather than becoming false.
TEST(YamlMap, NullValuesAndEmptyDocumentsLeaveTheDefaults) {
    for (std::string_view text : {"name:\nport: ~\nverbose: null\nauto:\n", "---\n", "~\n"}) {
        Record r;
        ASSERT_TRUE(readRecord(text, r)) << text;
        EXPECT_EQ(r.name, "default") << text;
        EXPECT_EQ(r.port, 7) << text;
        EXPECT_FALSE(r.verbose) << text;
        EXPECT_FALSE(r.autoStart.has_value()) << text;
    }
}

// The field sees the value behind an alias or tag: *p yields 8080, aGk= decodes to hi, and !!bool
// turns a quoted "true" into a boolean. Without a tag, quotes would make it text.
TEST(YamlMap, AliasesAndExplicitTagsReachTheFields) {
    Record r;
    ASSERT_TRUE(readRecord("p: &p 8080\nport: *p\nname: !!binary aGk=\nverbose: !!bool \"true\"\n", r));
    EXPECT_EQ(r.port, 8080);
    EXPECT_EQ(r.name, "hi");
    EXPECT_TRUE(r.verbose);
}

TEST(YamlMap, ValuesOfTheWrongKindFailNamingTheirLine) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    const Case cases[] = {
        {"name: x\n\n\n\n\n\nport: abc\n", "yaml: line 7: cannot read \"abc\" as an integer"},
        {"port: \"8080\"\n", "yaml: line 1: cannot read \"8080\" as an integer"},
        {"port: 1.5\n", "yaml: line 1: cannot read \"1.5\" as an integer"},
        {"port: 9223372036854775808\n", "yaml: line 1: cannot read \"9223372036854775808\" as an integer"},
        {"port:\n    a: 1\n", "yaml: line 2: cannot read a mapping as an integer"},
        {"verbose: yes\n", "yaml: line 1: cannot read \"yes\" as a boolean"},
        {"auto: 1\n", "yaml: line 1: cannot read \"1\" as a boolean"},
        {"name: [a]\n", "yaml: line 1: cannot read a sequence as text"},
        {"- a\n", "yaml: line 1: cannot read a sequence as a mapping"},
        {"just text\n", "yaml: line 1: cannot read \"just text\" as a mapping"},
        {"? [a]\n: 1\n", "yaml: line 1: cannot use a sequence as a key here"},
    };
    for (const Case& c : cases) {
        Record r;
        auto status = readRecord(c.text, r);
        ASSERT_FALSE(status.has_value()) << c.text;
        EXPECT_EQ(status.error().message(), c.message);
    }
}

TEST(YamlMap, SingleValueReaders) {
    // Returns the node pointer by value, and the temporary lasts until the end of the full
    // expression, so the node outlives its document while a reader uses it.
    auto value = [](std::string_view text) { return parse(text).value()->children.front(); };
    // Read singly, a null gives empty text; through Fields it would leave the field alone.
    EXPECT_EQ(readText(*value("~")).value(), "");
    EXPECT_EQ(readText(*value("0x10")).value(), "0x10");
    const Timestamp want{1704189600, 0, 0};
    EXPECT_EQ(readTimestamp(*value("2024-01-02T10:00:00Z")).value(), want);
    // A quoted full date-time is accepted as a timestamp, but the quoted bare date below is
    // refused.
    EXPECT_EQ(readTimestamp(*value("\"2024-01-02T10:00:00Z\"")).value(), want);
    EXPECT_EQ(readTimestamp(*value("'2024-01-02'")).error().message(),
              "yaml: line 1: cannot read \"2024-01-02\" as a timestamp");
    EXPECT_EQ(readTimestamp(*value("5")).error().message(), "yaml: line 1: cannot read \"5\" as a timestamp");
}

}  // namespace
}  // namespace kl::yaml
