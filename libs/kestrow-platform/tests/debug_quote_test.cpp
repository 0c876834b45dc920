#include "kestrow/platform/debug_quote.hpp"

#include <gtest/gtest.h>

namespace kestrow::platform {
namespace {

TEST(QuoteDebug, EscapesQuotesBackslashesAndControls) {
    static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
        {"config.yaml", "\"config.yaml\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\there\nnl\r", "\"tab\\there\\nnl\\r\""},
        {std::string_view("nul\0x", 5), "\"nul\\0x\""},
        {"esc\x1b", "\"esc\\u{1b}\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"bad\xff", "\"bad\\xff\""},
    };
    for (const auto& [input, expected] : kRows)
        EXPECT_EQ(quote_debug(input), expected);
}

}  // namespace
}  // namespace kestrow::platform
