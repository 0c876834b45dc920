#include "kestrow/utils/debug_quote.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace kestrow::utils {
namespace {

TEST(DebugQuote, EscapesControlsAndShowsInvalidBytesAsHex) {
    static constexpr std::pair<std::string_view, std::string_view> kRows[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"tab\there\nnl\r", R"("tab\there\nnl\r")"},
        {std::string_view("nul\0x", 5), R"("nul\0x")"},
        {"esc\x1b del\x7f", R"("esc\u{1b} del\u{7f}")"},
        {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
        {"bad\xff!", R"("bad\xff!")"},
        {"\xc0\xaf", R"("\xc0\xaf")"},              // overlong form
        {"cut \xe6\x97", R"("cut \xe6\x97")"},      // sequence cut off at the end
        {"\xed\xa0\x80 x", R"("\xed\xa0\x80 x")"},  // surrogate
    };
    for (const auto& [input, expected] : kRows)
        EXPECT_EQ(debug_quote(input), expected) << input;
}

}  // namespace
}  // namespace kestrow::utils
