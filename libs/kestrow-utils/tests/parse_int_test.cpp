#include "kestrow/utils/parse_int.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace kestrow::utils {
namespace {

constexpr std::string_view kEmpty = "cannot parse integer from empty string";
constexpr std::string_view kDigit = "invalid digit found in string";
constexpr std::string_view kLarge = "number too large to fit in target type";
constexpr std::string_view kSmall = "number too small to fit in target type";

template <class T>
struct IntRow {
    std::string_view text;
    T value;
    std::string_view error;  // empty: success with value
};

template <class T, std::size_t N>
void check_rows(const std::array<IntRow<T>, N>& rows, unsigned radix = 10) {
    for (const auto& row : rows) {
        const auto result = parse_integer<T>(row.text, radix);
        if (row.error.empty()) {
            ASSERT_TRUE(result.has_value()) << row.text << ": " << result.error();
            EXPECT_EQ(*result, row.value) << row.text;
        } else {
            ASSERT_FALSE(result.has_value()) << row.text;
            EXPECT_EQ(result.error(), row.error) << row.text;
        }
    }
}

TEST(ParseInteger, Unsigned16) {
    check_rows<std::uint16_t>(std::array<IntRow<std::uint16_t>, 10>{{
        {"0", 0, ""},
        {"8800", 8800, ""},
        {"+65535", 65535, ""},
        {"0065535", 65535, ""},
        {"65536", 0, kLarge},
        {"", 0, kEmpty},
        {"-1", 0, kDigit},
        {"+", 0, kDigit},
        {" 1", 0, kDigit},
        {"12a", 0, kDigit},
    }});
}

TEST(ParseInteger, Signed8And64) {
    check_rows<std::int8_t>(std::array<IntRow<std::int8_t>, 7>{{
        {"-128", -128, ""},
        {"127", 127, ""},
        {"128", 0, kLarge},
        {"-129", 0, kSmall},
        {"-", 0, kDigit},
        {"--1", 0, kDigit},
        {"-0", 0, ""},
    }});
    check_rows<std::int64_t>(std::array<IntRow<std::int64_t>, 3>{{
        {"-9223372036854775808", INT64_MIN, ""},
        {"9223372036854775807", INT64_MAX, ""},
        {"9223372036854775808", 0, kLarge},
    }});
}

TEST(ParseInteger, Unsigned64AndOverflowBeforeLaterBadDigit) {
    check_rows<std::uint64_t>(std::array<IntRow<std::uint64_t>, 4>{{
        {"18446744073709551615", UINT64_MAX, ""},
        {"18446744073709551616", 0, kLarge},
        {"99999999999999999999x", 0, kLarge},
        {"1x99999999999999999999", 0, kDigit},
    }});
}

TEST(ParseInteger, OtherRadix) {
    check_rows<std::uint32_t>(std::array<IntRow<std::uint32_t>, 4>{{
                                  {"ff", 255, ""},
                                  {"FFFFFFFF", 0xFFFFFFFF, ""},
                                  {"100000000", 0, kLarge},
                                  {"fg", 0, kDigit},
                              }},
                              16);
    EXPECT_FALSE(parse_integer<int>("1", 1).has_value());
}

}  // namespace
}  // namespace kestrow::utils
