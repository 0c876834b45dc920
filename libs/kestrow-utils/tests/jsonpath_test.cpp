#include "kestrow/utils/jsonpath.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow::utils {
namespace {

using Json = nlohmann::ordered_json;

std::vector<std::string> located(const Json& document, const std::string& expression) {
    const auto locations = jsonpath_locations(document, expression);
    EXPECT_TRUE(locations.has_value()) << expression << ": " << locations.error().message();
    std::vector<std::string> out;
    if (locations) {
        for (const auto& location : *locations)
            out.push_back(to_string(location));
    }
    return out;
}

const Json sample = Json::parse(R"({
    "a": 1,
    "b": {"c": [10, 20, 30], "d": {"c": "x"}},
    "e": [{"c": 1}, {"f": 2}],
    "weird key": {"it's": true, "dot.ted": 2},
    "": 0
})");

struct LocateRow {
    const char* expression;
    std::vector<std::string> expected;
};

class JsonPathLocate : public ::testing::TestWithParam<LocateRow> {};

TEST_P(JsonPathLocate, SelectsInDocumentOrder) {
    EXPECT_EQ(located(sample, GetParam().expression), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Selectors, JsonPathLocate,
    ::testing::Values(LocateRow{"$", {"$"}}, LocateRow{"$.a", {"$['a']"}}, LocateRow{"$['a']", {"$['a']"}},
                      LocateRow{R"($["a"])", {"$['a']"}}, LocateRow{"$.b.c[0]", {"$['b']['c'][0]"}},
                      LocateRow{"$.b.c[-1]", {"$['b']['c'][2]"}}, LocateRow{"$.b.c[-4]", {}},
                      LocateRow{"$.b.c[3]", {}},
                      LocateRow{"$.b.c[*]", {"$['b']['c'][0]", "$['b']['c'][1]", "$['b']['c'][2]"}},
                      LocateRow{"$.b.*", {"$['b']['c']", "$['b']['d']"}},
                      LocateRow{"$[*]", {"$['a']", "$['b']", "$['e']", "$['weird key']", "$['']"}},
                      LocateRow{"$..c", {"$['b']['c']", "$['b']['d']['c']", "$['e'][0]['c']"}},
                      LocateRow{"$..[0]", {"$['b']['c'][0]", "$['e'][0]"}},
                      LocateRow{"$.e..*", {"$['e'][0]", "$['e'][0]['c']", "$['e'][1]", "$['e'][1]['f']"}},
                      LocateRow{"$.e[*].c", {"$['e'][0]['c']"}},
                      LocateRow{R"($['weird key']['it\'s'])", {R"($['weird key']['it\'s'])"}},
                      LocateRow{"$['weird key']['dot.ted']", {"$['weird key']['dot.ted']"}},
                      LocateRow{"$['']", {"$['']"}}, LocateRow{"$[ 'a' ]", {"$['a']"}},
                      LocateRow{R"($["\u0061"])", {"$['a']"}}, LocateRow{"$.a.b", {}},
                      LocateRow{"$.nope", {}}, LocateRow{"$[0]", {}}, LocateRow{"$.b.c.length", {}}));

TEST(JsonPath, NestedDescentSelectsEachNodeOnce) {
    const Json nested = Json::parse(R"({"c": {"c": {"c": 1}}})");
    EXPECT_EQ(located(nested, "$..c"),
              (std::vector<std::string>{"$['c']", "$['c']['c']", "$['c']['c']['c']"}));
    EXPECT_EQ(located(nested, "$..c..c"), (std::vector<std::string>{"$['c']['c']", "$['c']['c']['c']"}));
}

TEST(JsonPath, RefusedExpressions) {
    const char* refused[] = {
        "",
        "a",
        ".a",
        "$.",
        "$..",
        "$[",
        "$[?(@.a)]",
        "$[0:2]",
        "$[0,1]",
        "$['a'",
        "$[abc]",
        "$.a[",
        "$ .a",
        "$[1.5]",
        R"($['\q'])",
        "$*",
        "$.a b",
        "$[(@.length-1)]",
        "$[99999999999999999999]",
        R"($["\ud800"])",
        "$['a']x",
    };
    for (const char* expression : refused) {
        SCOPED_TRACE(expression);
        const auto path = JsonPath::parse(expression);
        ASSERT_FALSE(path.has_value());
        EXPECT_EQ(path.error().message().rfind("JSONPath error: ", 0), 0u) << path.error().message();
        EXPECT_FALSE(path.error().reason.empty());
    }
    EXPECT_EQ(JsonPath::parse("$[0:2]").error().message(), "JSONPath error: array slices are not supported");
    EXPECT_EQ(JsonPath::parse("x").error().message(), "JSONPath error: expression must start with '$'");
}

struct EditRow {
    const char* name;
    const char* document;
    const char* expression;
    const char* result;
    std::size_t count;
};

TEST(JsonPath, SetReplacesOnlyExistingNodes) {
    const EditRow rows[] = {
        {"missing member is not created", R"({"a":1,"b":2,"x":3})", "$.c", R"({"a":1,"b":2,"x":3})", 0},
        {"member replaced in place", R"({"a":1,"b":2,"x":3})", "$.b", R"({"a":1,"b":{"v":[1]},"x":3})", 1},
        {"every member", R"({"a":1,"b":2})", "$.*", R"({"a":{"v":[1]},"b":{"v":[1]}})", 2},
        {"element past the end is not created", R"([1])", "$[1]", R"([1])", 0},
        {"negative index", R"([1,2])", "$[-1]", R"([1,{"v":[1]}])", 1},
        {"root", R"({"a":1})", "$", R"({"v":[1]})", 1},
        {"ancestor and descendant both selected", R"({"v":{"v":1}})", "$..v", R"({"v":{"v":[1]}})", 2},
    };
    const Json value = Json::parse(R"({"v":[1]})");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json document = Json::parse(row.document);
        const auto count = jsonpath_set(document, row.expression, value);
        ASSERT_TRUE(count.has_value());
        EXPECT_EQ(*count, row.count);
        EXPECT_EQ(document.dump(), row.result);
    }
}

TEST(JsonPath, RemoveMovesTheLastMemberIntoTheGap) {
    const EditRow rows[] = {
        {"first member: last one takes its place", R"({"a":1,"b":2,"x":3})", "$.a", R"({"x":3,"b":2})", 1},
        {"last member", R"({"a":1,"b":2,"x":3})", "$.x", R"({"a":1,"b":2})", 1},
        {"missing member", R"({"a":1,"b":2,"x":3})", "$.c", R"({"a":1,"b":2,"x":3})", 0},
        {"every member", R"({"a":1,"b":2,"c":3,"d":4})", "$.*", R"({})", 4},
        {"array element: later ones move up", R"([1,2,3,4])", "$[1]", R"([1,3,4])", 1},
        {"negative index", R"([1,2,3,4])", "$[-1]", R"([1,2,3])", 1},
        {"every element", R"([1,2,3,4])", "$[*]", R"([])", 4},
        {"members at many depths", R"({"a":[{"id":1,"k":2},{"id":3}],"id":9})", "$..id",
         R"({"a":[{"k":2},{}]})", 3},
        {"nested selections", R"({"a":{"a":{"a":1}},"b":1})", "$..a", R"({"b":1})", 3},
        {"elements of several arrays", R"({"x":[[1,2],[3,4]]})", "$.x[*][0]", R"({"x":[[2],[4]]})", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json document = Json::parse(row.document);
        const auto count = jsonpath_remove(document, row.expression);
        ASSERT_TRUE(count.has_value()) << count.error().message();
        EXPECT_EQ(*count, row.count);
        EXPECT_EQ(document.dump(), row.result);
    }
}

TEST(JsonPath, RootCannotBeRemovedAndNothingChanges) {
    Json document = Json::parse(R"({"a":1})");
    const auto result = jsonpath_remove(document, "$");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "JSONPath error: the root cannot be removed");
    EXPECT_EQ(document.dump(), R"({"a":1})");

    const auto refused = jsonpath_remove(document, "$[?(@)]");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(document.dump(), R"({"a":1})");
}

TEST(JsonPath, GetCopiesSelectedValuesAndFindAtFollowsLocations) {
    const auto path = JsonPath::parse("$..c");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->expression(), "$..c");
    const auto values = path->get(sample);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].dump(), "[10,20,30]");
    EXPECT_EQ(values[1], "x");
    EXPECT_EQ(values[2], 1);

    const JsonLocation location{std::string("b"), std::string("c"), std::size_t{1}};
    ASSERT_NE(find_at(sample, location), nullptr);
    EXPECT_EQ(*find_at(sample, location), 20);
    EXPECT_EQ(find_at(sample, JsonLocation{std::string("b"), std::size_t{0}}), nullptr);
}

TEST(JsonPath, DeepDocumentsNeedNoRecursion) {
    Json document = Json::array();
    Json* inner = &document;
    for (int depth = 0; depth < 100000; ++depth) {
        inner->push_back(Json::array());
        inner = &inner->back();
    }
    inner->push_back(Json{{"id", 1}});
    const auto removed = jsonpath_remove(document, "$..id");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, 1u);
}

}  // namespace
}  // namespace kestrow::utils
