#include "kestrow/utils/utf8.hpp"

#include "kestrow/utils/json_writer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace kestrow::utils {
namespace {

struct Utf8Row {
    std::string_view name;
    std::string_view bytes;
    std::string_view error;  // empty: valid
    std::string_view lossy;
};

const std::array<Utf8Row, 16> utf8_rows{{
    {"empty", "", "", ""},
    {"ascii", "hello", "", "hello"},
    {"two three four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "",
     "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
    {"stray continuation", "abcde\x80z", "invalid utf-8 sequence of 1 bytes from index 5",
     "abcde\xEF\xBF\xBDz"},
    {"invalid lead", "\xFFx", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBDx"},
    {"overlong two-byte lead", "\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0",
     "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"overlong three-byte", "\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"surrogate", "a\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 1",
     "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"broken third byte", "\xE4\xB8x", "invalid utf-8 sequence of 2 bytes from index 0", "\xEF\xBF\xBDx"},
    {"broken fourth byte", "\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0",
     "\xEF\xBF\xBDx"},
    {"incomplete at end", "abcde\xE4\xB8", "incomplete utf-8 byte sequence from index 5",
     "abcde\xEF\xBF\xBD"},
    {"incomplete lone lead", "\xF0", "incomplete utf-8 byte sequence from index 0", "\xEF\xBF\xBD"},
    {"incomplete but bad second byte", "\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 0",
     "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"nul is valid", std::string_view("a\0b", 3), "", std::string_view("a\0b", 3)},
    {"two errors", "\x80ok\xFE", "invalid utf-8 sequence of 1 bytes from index 0",
     "\xEF\xBF\xBDok\xEF\xBF\xBD"},
}};

TEST(Utf8, ValidationAndLossyConversion) {
    for (const auto& row : utf8_rows) {
        const auto checked = check_utf8(row.bytes);
        const std::vector<std::uint8_t> bytes(row.bytes.begin(), row.bytes.end());
        const auto text = utf8_from_bytes(bytes);
        if (row.error.empty()) {
            EXPECT_TRUE(checked.has_value()) << row.name;
            ASSERT_TRUE(text.has_value()) << row.name;
            EXPECT_EQ(*text, row.bytes) << row.name;
        } else {
            ASSERT_FALSE(checked.has_value()) << row.name;
            EXPECT_EQ(checked.error().to_string(), row.error) << row.name;
            ASSERT_FALSE(text.has_value()) << row.name;
            EXPECT_EQ(text.error(), row.error) << row.name;
        }
        EXPECT_EQ(utf8_lossy(row.bytes), row.lossy) << row.name;
        EXPECT_EQ(utf8_lossy(std::span<const std::uint8_t>(bytes)), row.lossy) << row.name;
        // The JSON writers' form of a text is the same.
        EXPECT_EQ(to_valid_utf8(row.bytes), row.lossy) << row.name;
    }
}

TEST(Utf8, ErrorCarriesPosition) {
    const auto result = check_utf8(std::string_view("ab\xC3"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (Utf8Error{2, std::nullopt}));
}

}  // namespace
}  // namespace kestrow::utils
