/*
 * Checks how two string fields are read from a JSON request body and how the first JSON value is
 * cut from the text after it. A table of bodies runs through readJsonTextFields, each row giving
 * either the two expected values or the start of an error text. The second test calls
 * firstJsonValue by itself, where just the extent of the value counts and not whether it is valid
 * JSON.
 */
#include "http/request_body.hpp"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kl {
namespace {

// Results come back in the order of these keys: index 0 is the name, index 1 the description.
constexpr std::array<std::string_view, 2> keys = {"name", "description"};

struct BodyCase {
    std::string body;
    std::string name;         // expected when the read succeeds
    std::string description;
    std::string error = {};   // expected start of the error text; empty when the read succeeds
};

TEST(RequestBody, MatchesKeysAsTheStandardReaderDoes) {
    const std::vector<BodyCase> cases = {
        {R"({"name":"alpha","description":"d"})", "alpha", "d"},
        {R"({"NAME":"alpha","Description":"d"})", "alpha", "d"},
        {R"({"name":"exact","Name":"folded"})", "exact", ""},
        {R"({"Name":"folded","name":"exact"})", "exact", ""},
        {R"({"name":"alpha","extension":7,"other":{"x":[1]}})", "alpha", ""},
        {R"({})", "", ""},
        {R"({"name":null})", "", ""},
        {"null", "", ""},
        // only the first value is read: what follows is ignored
        {R"(  {"name":"alpha"} {"name":"beta"} trailing words)", "alpha", ""},
        {R"({"name":"a}b\"c"}x)", "a}b\"c", ""},
        {R"({"name":5})", "", "", "name: expected a string, got number"},
        {R"({"name":"x","NAME":true})", "", "", "name: expected a string, got boolean"},
        {R"([{"name":"alpha"}])", "", "", "request body: expected an object, got array"},
        {R"("alpha")", "", "", "request body: expected an object, got string"},
        {"", "", "", "invalid JSON: "},
        {R"({"name":"alpha")", "", "", "invalid JSON: "},
        {R"({"name":"alpha",})", "", "", "invalid JSON: "},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.body);
        auto fields = readJsonTextFields(c.body, keys);
        // Comparing the start is enough, because a row such as "invalid JSON: " leaves the detail
        // after it open.
        if (!c.error.empty()) {
            ASSERT_FALSE(fields);
            EXPECT_TRUE(fields.error().message().starts_with(c.error)) << fields.error().message();
            continue;
        }
        ASSERT_TRUE(fields) << fields.error().message();
        EXPECT_EQ((*fields)[0], c.name);
        EXPECT_EQ((*fields)[1], c.description);
    }
}

TEST(RequestBody, FirstValueDelimitsWithoutValidating) {
    // The "]}" inside the string must not count as closing brackets, or the value would be cut too
    // early.
    EXPECT_EQ(firstJsonValue(" \n{\"a\":[1,{\"b\":\"]}\"}]} rest"), "{\"a\":[1,{\"b\":\"]}\"}]}");
    EXPECT_EQ(firstJsonValue("123 456"), "123");
    // An object that is still open at the end of the input comes back whole.
    EXPECT_EQ(firstJsonValue("{\"open\":"), "{\"open\":");
    EXPECT_EQ(firstJsonValue("   "), "");
}

}  // namespace
}  // namespace kl
