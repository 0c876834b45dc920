#include "kestrow/utils/gen_uuid.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace kestrow::utils {
namespace {

TEST(GenUuid, IdentifiersHavePrefixAnd32UpperHexDigits) {
    const std::regex session_form("SES[0-9A-F]{32}");
    const std::regex connection_form("CON[0-9A-F]{32}");
    const auto first = generate_session_id();
    const auto second = generate_session_id();
    EXPECT_TRUE(std::regex_match(first, session_form)) << first;
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::regex_match(generate_connection_id(), connection_form));
}

TEST(GenUuid, UuidIsVersion4WithVariantBits) {
    const auto uuid = generate_uuid_v4();
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
}

}  // namespace
}  // namespace kestrow::utils
