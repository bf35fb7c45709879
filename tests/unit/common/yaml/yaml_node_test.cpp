/*
 * Checks the tree that parse builds from YAML text: node kinds, text, style, tags, lines, aliases
 * and errors. Two helpers split the work, one for texts that must parse and one for texts that
 * must fail. A mapping holds its keys and values alternately in children, so the tests reach the
 * value of entry i at index 2i + 1. The later tests pin the limits that keep duplicate keys,
 * self-references, deep nesting and alias expansion in check.
 */
#include "common/yaml/yaml_node.hpp"

#include <gtest/gtest.h>

#include "common/yaml/yaml_resolve.hpp"

namespace kl::yaml {
namespace {

// Strips the Document wrapper, which must hold exactly one child, and returns that root. The
// checks are EXPECT because gtest's ASSERT macros work only in functions returning void.
NodePtr parseOk(std::string_view text) {
    auto doc = parse(text);
    EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
    if (!doc) return nullptr;
    EXPECT_EQ((*doc)->kind, NodeKind::Document);
    EXPECT_EQ((*doc)->children.size(), 1u);
    return (*doc)->children.front();
}

// Gives an empty string when the text parses after all, so the caller's comparison with a message
// fails as well.
std::string parseError(std::string_view text) {
    auto doc = parse(text);
    EXPECT_FALSE(doc.has_value()) << text;
    return doc ? std::string() : doc.error().message();
}

TEST(YamlNode, ScalarsKeepTextStyleTagAndLine) {
    const NodePtr root = parseOk(
        "# comment\n"
        "plain: 8080\n"
        "single: 'it''s'\n"
        "double: \"a\\tb\"\n"
        "literal: |\n"
        "    one\n"
        "    two\n"
        "folded: >-\n"
        "    one\n"
        "    two\n"
        "tagged: !!str 12\n"
        "local: !thing x\n"
        "bare: ! 5\n");
    ASSERT_EQ(root->kind, NodeKind::Mapping);
    struct Want {
        std::string key, text;
        ScalarStyle style;
        std::string tag;
        int line;
    };
    const Want want[] = {
        {"plain", "8080", ScalarStyle::Plain, "", 2},
        {"single", "it's", ScalarStyle::SingleQuoted, "", 3},
        {"double", "a\tb", ScalarStyle::DoubleQuoted, "", 4},
        {"literal", "one\ntwo\n", ScalarStyle::Literal, "", 5},
        {"folded", "one two", ScalarStyle::Folded, "", 8},
        {"tagged", "12", ScalarStyle::Plain, std::string(kStrTag), 11},
        {"local", "x", ScalarStyle::Plain, "!thing", 12},
        {"bare", "5", ScalarStyle::Plain, "!", 13},
    };
    // Fails early if an entry is missing, before the loop below indexes the children in pairs.
    ASSERT_EQ(root->children.size(), 2 * std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const Node& key = *root->children[2 * i];
        const Node& value = *root->children[2 * i + 1];
        EXPECT_EQ(key.text, want[i].key);
        EXPECT_EQ(key.line, want[i].line);
        EXPECT_EQ(value.kind, NodeKind::Scalar) << want[i].key;
        EXPECT_EQ(value.text, want[i].text) << want[i].key;
        EXPECT_EQ(value.style, want[i].style) << want[i].key;
        EXPECT_EQ(value.tag, want[i].tag) << want[i].key;
        EXPECT_EQ(value.line, want[i].line) << want[i].key;
    }
}

// An alias stays a node of its own with its own line, and its target is the very node that was
// anchored, not a copy. Hence the comparisons are by pointer. deref takes a node or a node
// pointer, and returns a node that is no alias unchanged.
TEST(YamlNode, AliasesShareTheAnchoredNode) {
    const NodePtr root = parseOk(
        "base: &b\n"
        "    x: 1\n"
        "copy: *b\n"
        "list: [*b, *b]\n");
    const NodePtr& base = root->children[1];
    const NodePtr& copy = root->children[3];
    ASSERT_EQ(copy->kind, NodeKind::Alias);
    EXPECT_EQ(copy->line, 3);
    EXPECT_EQ(copy->target, base);
    EXPECT_EQ(&deref(*copy), base.get());
    EXPECT_EQ(deref(root->children[5]->children[1]), base);
    EXPECT_EQ(&deref(*base), base.get());
}

// The second document is malformed on purpose: parsing succeeds only if reading stops at the
// separator.
TEST(YamlNode, OnlyTheFirstDocumentIsRead) {
    const NodePtr root = parseOk("a: 1\n---\nb: [unclosed\n");
    ASSERT_EQ(root->children.size(), 2u);
    EXPECT_EQ(root->children[0]->text, "a");
}

// Callers can tell "nothing there" from a broken document: blank or comment-only text gives
// endOfInput, while an unclosed bracket gives an ordinary error.
TEST(YamlNode, ABufferWithoutADocumentIsEndOfInput) {
    for (std::string_view text : {"", "\n\n", "# only\n# comments\n"}) {
        auto doc = parse(text);
        ASSERT_FALSE(doc.has_value()) << text;
        EXPECT_TRUE(doc.error().is(endOfInput())) << text;
    }
    // An explicit empty document is a document holding one null.
    const NodePtr root = parseOk("---\n");
    EXPECT_TRUE(isNull(*root));
    EXPECT_FALSE(parse("a: [").error().is(endOfInput()));
}

TEST(YamlNode, ErrorsNameTheLine) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    const Case cases[] = {
        {"a: 1\nb: [1, 2\n", "yaml: line 3: did not find expected ',' or ']'"},
        {"a: 1\n  b: 2\n", "yaml: line 2: mapping values are not allowed in this context"},
        {"a: 1\nb: !!int abc\n", "yaml: line 2: cannot read \"abc\" as !!int"},
        {"a: 1\nb: *nowhere\n", "yaml: line 2: unknown anchor \"nowhere\" referenced"},
        {"a: 1\nb: 2\n'a': 3\n", "yaml: line 3: key \"a\" appears twice in one mapping (first on line 1)"},
        {"x:\n  - {k: 1, k: 2}\n", "yaml: line 2: key \"k\" appears twice in one mapping (first on line 2)"},
        {"a: \"\xff\"\n", "yaml: line 1: invalid leading UTF-8 octet"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseError(c.text), c.message);
}

// Keys are compared by resolved value, type included. The integer 1 and the text "1" live side by
// side, giving four pairs or eight children, but 1 and 0x1 are the same integer.
TEST(YamlNode, KeysClashOnlyWhenTheyReadAsTheSameValue) {
    const NodePtr root = parseOk("1: a\n\"1\": b\ntrue: d\n'true': e\n");
    EXPECT_EQ(root->children.size(), 8u);
    EXPECT_EQ(parseError("1: a\n0x1: b\n"), "yaml: line 2: key \"0x1\" appears twice in one mapping (first on line 1)");
}

// The name x is not yet known while its own list is still open, so an alias cannot close a loop in
// the tree.
TEST(YamlNode, AnAliasCannotPointIntoItsOwnAnchor) {
    EXPECT_EQ(parseError("a: &x [1, *x]\n"), "yaml: line 1: unknown anchor \"x\" referenced");
}

TEST(YamlNode, HostileDocumentsAreRefusedBeforeTheyExhaustTheStackOrMemory) {
    // One bracket pair beyond the limit fails and exactly the limit passes, which pins the
    // boundary from both sides.
    const std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
    EXPECT_EQ(parseError(deep), "yaml: line 1: nesting deeper than 1000 levels");
    const std::string fine = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
    EXPECT_TRUE(parse(fine).has_value());

    // Each level doubles the size; without a limit this would stand for 10^12 nodes.
    std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    // Each new row is a list of ten aliases to the row before. Counting lists and leaves, a0
    // stands for 11 nodes, a1 for 111, and a5 for 1111111.
    for (int i = 1; i <= 12; ++i) {
        bomb += fmt::format("a{}: &a{} [", i, i);
        for (int j = 0; j < 10; ++j) bomb += fmt::format("{}*a{}", j ? ", " : "", i - 1);
        bomb += "]\n";
    }
    const std::string message = parseError(bomb);
    EXPECT_EQ(message, "yaml: line 6: document too large: over 1000000 nodes with aliases expanded");
}

}  // namespace
}  // namespace kl::yaml
