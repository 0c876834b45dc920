#include <gtest/gtest.h>

#include "kestrow/utils/json_unique_keys.hpp"

namespace kestrow::utils {
namespace {

TEST(JsonUniqueKeys, AcceptsDistinctKeysAtEveryDepth) {
    const auto parsed = parse_json_unique_keys(R"({"a":1,"b":{"a":2,"b":[{"a":3}]},"c":{"a":4}})");
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ((*parsed)["b"]["b"][0]["a"], 3);
}

TEST(JsonUniqueKeys, RefusesARepeatedKey) {
    const struct {
        const char* text;
        const char* error;
    } rows[] = {
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {R"({"outer":{"x":1,"x":1}})", "duplicate field `x`"},
        {R"([{"k":1},{"k":2,"k":3}])", "duplicate field `k`"},
    };
    for (const auto& row : rows) {
        const auto parsed = parse_json_unique_keys(row.text);
        ASSERT_FALSE(parsed) << row.text;
        EXPECT_EQ(parsed.error().message, row.error);
    }
}

TEST(JsonUniqueKeys, SyntaxErrorsAreValues) {
    const auto parsed = parse_json_unique_keys("{");
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().message.find("parse error"), std::string::npos);
}

}  // namespace
}  // namespace kestrow::utils
