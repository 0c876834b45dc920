#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestrow/rules/forward_engine/method_matcher.hpp"
#include "kestrow/rules/forward_engine/port_matcher.hpp"
#include "kestrow/rules/forward_engine/string_matcher.hpp"
#include "kestrow/rules/forward_engine/wildcard.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::rules::forward_engine {
namespace {

using Type = StringMatcherType;

TEST(Wildcard, GlobTable) {
    struct Row {
        const char* pattern;
        const char* text;
        bool expected;
    };
    const Row rows[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "anything", true},
        {"a*", "a", true},
        {"a*b", "ab", true},
        {"a*b", "axxb", true},
        {"a*b", "axxbc", false},
        {"a*b*c", "abbbc", true},
        {"a*b*c", "acb", false},
        {"?", "", false},
        {"?", "x", true},
        {"??", "x", false},
        {"a?c", "abc", true},
        {"a?c", "Abc", false},  // case matters
        {"?", "é", true},       // one character, two bytes
        {"??", "é", false},
        {"*.example.com", "api.example.com", true},
        {"*.example.com", "example.com", false},
        {"*x*", "aaxaa", true},
        {"**", "", true},
        {"*?", "", false},
        {"a\\*", "a\\bc", true},  // no escape character
        {"line?end", "line\nend", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " ~ " + row.text);
        EXPECT_EQ(matches_wildcard(row.pattern, row.text), row.expected);
    }
}

TEST(Wildcard, ManyStarsOnALongTextStayLinearish) {
    // A recursive matcher takes exponential time here; this one finishes at once.
    const std::string pattern = std::string(30, '*') + std::string(30, 'a') + "b";
    const std::string text(20000, 'a');
    EXPECT_FALSE(matches_wildcard(pattern, text));
    EXPECT_TRUE(matches_wildcard(pattern, text + "b"));
}

TEST(StringMatcher, PlainTestPerKind) {
    struct Row {
        const char* name;
        Type type;
        const char* value;
        const char* text;
        bool expected;
    };
    const Row rows[] = {
        {"exact", Type::Exact, "Api.example.com", "Api.example.com", true},
        {"exact is case-sensitive", Type::Exact, "Api.example.com", "api.example.com", false},
        {"wildcard", Type::Wildcard, "/api/*", "/api/users", true},
        {"regex unanchored", Type::Regex, "api", "/shop/api/users", true},
        {"regex anchored", Type::Regex, "^api", "/shop/api/users", false},
        {"regex bad pattern", Type::Regex, "(", "(", false},
        {"exists", Type::Exists, "", "whatever", true},
        {"template", Type::Template, "/users/{id}", "/users/42", true},
        {"template mismatch", Type::Template, "/users/{id}", "/groups/42", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ((StringMatcher{row.type, row.value}).matches(row.text), row.expected);
    }
}

TEST(StringMatcher, CapturesPerKind) {
    struct Row {
        const char* name;
        Type type;
        const char* value;
        const char* text;
        std::optional<std::vector<std::string>> ordered;
        std::map<std::string, std::string> named;
    };
    using V = std::vector<std::string>;
    const Row rows[] = {
        {"star dot domain, two labels", Type::Wildcard, "*.example.com", "a.b.example.com", V{"a.b"}, {}},
        {"star dot domain, bare", Type::Wildcard, "*.example.com", "example.com", std::nullopt, {}},
        {"lazy stars", Type::Wildcard, "/*/*", "/a/b/c", V{"a", "b/c"}, {}},
        {"empty star", Type::Wildcard, "/x*", "/x", V{""}, {}},
        {"question mark is one character", Type::Wildcard, "/?/*", "/é/rest", V{"rest"}, {}},
        {"question mark not a line feed", Type::Wildcard, "a?b", "a\nb", std::nullopt, {}},
        {"literal regex characters", Type::Wildcard, "/a+b(*)", "/a+b(x)", V{"x"}, {}},
        {"literal dot", Type::Wildcard, "*.com", "axcom", std::nullopt, {}},
        {"regex groups never captured", Type::Regex, "/(a)(b)", "/ab", V{}, {}},
        {"exact", Type::Exact, "/a", "/a", V{}, {}},
        {"exists", Type::Exists, "", "", V{}, {}},
        {"template",
         Type::Template,
         "/api/{version}/users/{id}",
         "/api/beta/users/42",
         V{"beta", "42"},
         {{"version", "beta"}, {"id", "42"}}},
        {"template adjacent",
         Type::Template,
         "/files/{a}{b}",
         "/files/xyz",
         V{"", "xyz"},
         {{"a", ""}, {"b", "xyz"}}},
        {"template literal braces", Type::Template, "/x/{}", "/x/{}", V{}, {}},
        {"template unclosed brace", Type::Template, "/x/{id", "/x/{id", V{}, {}},
        {"template hyphen name", Type::Template, "/x/{user-id}", "/x/1", std::nullopt, {}},
        {"template digit name", Type::Template, "/x/{1d}", "/x/1", std::nullopt, {}},
        {"template blank in name", Type::Template, "/x/{a b}", "/x/1", std::nullopt, {}},
        {"template repeated name", Type::Template, "/{a}/{a}", "/1/2", std::nullopt, {}},
        {"template dot is literal", Type::Template, "/{name}.json", "/axjson", std::nullopt, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto captures = (StringMatcher{row.type, row.value}).matches_with_captures(row.text);
        ASSERT_EQ(captures.has_value(), row.ordered.has_value());
        if (captures) {
            EXPECT_EQ(captures->ordered, *row.ordered);
            EXPECT_EQ(captures->named, row.named);
            EXPECT_TRUE(captures->path_captures.empty());
            EXPECT_TRUE(captures->domain_captures.empty());
        }
    }
}

TEST(MatchCaptures, Merge) {
    MatchCaptures total{{"d"}, {{"x", "1"}}, {"p"}, {"d"}};
    total.merge(MatchCaptures{{"p1", "p2"}, {{"x", "2"}, {"y", "3"}}, {"p1", "p2"}, {}});
    EXPECT_EQ(total.ordered, (std::vector<std::string>{"d", "p1", "p2"}));
    EXPECT_EQ(total.named, (std::map<std::string, std::string>{{"x", "2"}, {"y", "3"}}));
    EXPECT_EQ(total.path_captures, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(total.domain_captures, (std::vector<std::string>{"d"}));
}

TEST(PortMatcher, FollowsTheShapeOfTheStoredValue) {
    struct Row {
        const char* json;
        std::uint16_t port;
        bool expected;
    };
    const Row rows[] = {
        {R"({"type":"single","value":8080})", 8080, true},
        {R"({"type":"single","value":8080})", 8081, false},
        {R"({"type":"range","value":[8000,8100]})", 8000, true},
        {R"({"type":"range","value":[8000,8100]})", 8100, true},
        {R"({"type":"range","value":[8000,8100]})", 8101, false},
        {R"({"type":"range","value":[9000,8000]})", 8500, false},
        {R"({"type":"single","value":[8000,8100]})", 8050, true},
        {R"({"type":"list","value":[80,443,8080]})", 443, true},
        {R"({"type":"list","value":[80,443,8080]})", 81, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        const auto config = utils::read_json_text<forward_config::PortMatcherConfig>(row.json);
        ASSERT_TRUE(config.has_value());
        EXPECT_EQ(PortMatcher::from_config(*config).matches(row.port), row.expected);
    }
}

TEST(MethodMatcher, IgnoresAsciiCase) {
    const MethodMatcher single{MethodMatcher::Single{"get"}};
    EXPECT_TRUE(single.matches("GET"));
    EXPECT_FALSE(single.matches("GETS"));
    const MethodMatcher list{MethodMatcher::List{{"post", "PUT"}}};
    EXPECT_TRUE(list.matches("Post"));
    EXPECT_TRUE(list.matches("put"));
    EXPECT_FALSE(list.matches("GET"));
    EXPECT_EQ(debug_text(list), R"(List { values: ["post", "PUT"] })");
    EXPECT_EQ(debug_text(PortMatcher{PortMatcher::Range{1, 2}}), "Range { start: 1, end: 2 }");
    EXPECT_EQ(debug_text(StringMatcher{Type::Wildcard, "*.a"}),
              R"(StringMatcher { matcher_type: Wildcard, value: "*.a" })");
}

}  // namespace
}  // namespace kestrow::rules::forward_engine
