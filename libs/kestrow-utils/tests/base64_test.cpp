#include "kestrow/utils/base64.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kestrow::utils {
namespace {

struct Vector {
    std::string_view plain;
    std::string_view encoded;
};

// The test vectors of RFC 4648, section 10.
constexpr std::array<Vector, 7> rfc_vectors{{
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
}};

TEST(Base64, EncodesAndDecodesRfcVectors) {
    for (const auto& v : rfc_vectors) {
        EXPECT_EQ(vec_to_base64(v.plain), v.encoded);
        const std::vector<std::uint8_t> bytes(v.plain.begin(), v.plain.end());
        EXPECT_EQ(vec_to_base64(bytes), v.encoded);
        const auto decoded = base64_to_vec(v.encoded);
        ASSERT_TRUE(decoded.has_value()) << v.encoded << ": " << decoded.error();
        EXPECT_EQ(*decoded, bytes);
    }
}

TEST(Base64, RoundTripsEveryByteValueAndUsesTheStandardAlphabet) {
    std::vector<std::uint8_t> all(256);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint8_t>(i);
    const auto text = vec_to_base64(all);
    EXPECT_EQ(text.size(), 4 * ((all.size() + 2) / 3));
    EXPECT_EQ(vec_to_base64(std::vector<std::uint8_t>{0xFB, 0xFF}), "+/8=");
    const auto back = base64_to_vec(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
}

TEST(Base64, RejectsMalformedText) {
    struct Row {
        std::string_view text;
        std::string_view error;
    };
    constexpr std::array<Row, 8> rows{{
        {"Zg=", "invalid base64 length 3: not a multiple of 4"},
        {"Zg==Zm8=", "invalid base64 padding at offset 2"},
        {"Z===", "invalid base64 padding at offset 1"},
        {"Zg=a", "invalid base64 padding at offset 2"},
        {"Zm9v Zg=", "invalid base64 character at offset 4"},
        {"Zm-v", "invalid base64 character at offset 2"},
        {"Zh==", "invalid base64 trailing bits at offset 1"},
        {"Zm9=", "invalid base64 trailing bits at offset 2"},
    }};
    for (const auto& row : rows) {
        const auto result = base64_to_vec(row.text);
        ASSERT_FALSE(result.has_value()) << row.text;
        EXPECT_EQ(result.error(), row.error) << row.text;
    }
}

}  // namespace
}  // namespace kestrow::utils
