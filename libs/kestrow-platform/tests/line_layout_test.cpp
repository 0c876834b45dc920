#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <array>
#include <string>
#include <string_view>

#include "buffered_lines.hpp"
#include "line_formatter.hpp"
#include "written_batch.hpp"

namespace kestrow::platform {
namespace {

// The line as the formatter writes it.
std::string formatted(LineFormatter& formatter, const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter.format(msg, line);
    return std::string(line.data(), line.size());
}

// The line as a queue writes it out (the fixed prefix copied where it applies).
std::string queued(LineFormatter& formatter, const spdlog::details::log_msg& msg) {
    std::string text;
    {
        OrderedLines lines([&text](BufferedLines& batch) { text += testing::written_batch(batch); });
        lines.append(formatter, msg);
        lines.drain();
    }
    return text;
}

struct LayoutCase {
    LineLayout layout;
    const char* name;
};

constexpr std::array kLayouts{
    LayoutCase{LineLayout{}, "plain"},
    LayoutCase{LineLayout{.ansi = true}, "colour"},
    LayoutCase{LineLayout{.show_file = true}, "file"},
    LayoutCase{LineLayout{.show_line = true}, "line"},
    LayoutCase{LineLayout{.ansi = true, .show_file = true, .show_line = true}, "colour, file and line"},
};

constexpr std::array kLevels{spdlog::level::trace, spdlog::level::debug, spdlog::level::info,
                             spdlog::level::warn,  spdlog::level::err,   spdlog::level::critical};

constexpr std::array<std::string_view, 4> kMessages{"", "Connection accepted: CON1 from 127.0.0.1:5000",
                                                    "[Session] 创建新 session: SES1 | parent: None",
                                                    "a {} brace and a % sign\tand a tab"};

// Every level, layout, source and logger name: the queued line equals the formatted one byte for byte.
TEST(LineLayout, QueuedLineEqualsTheFormattedLine) {
    const spdlog::source_loc no_source{};
    const spdlog::source_loc source{"/build/kestrow/libs/kestrow-core/src/a.cpp", 42, "f"};
    for (const auto& layout : kLayouts) {
        LineFormatter formatter(layout.layout);
        for (const auto level : kLevels) {
            for (const auto& where : {no_source, source}) {
                for (const std::string_view logger :
                     {std::string_view("kestrow"), std::string_view("other")}) {
                    for (const auto message : kMessages) {
                        const spdlog::details::log_msg msg(where, logger, level, message);
                        EXPECT_EQ(queued(formatter, msg), formatted(formatter, msg))
                            << layout.name << " level " << level << " logger " << logger << " message '"
                            << message << "' source " << !where.empty();
                    }
                }
            }
        }
    }
}

TEST(LineLayout, FixedPrefixOnlyWhereTheLineHasNoSourceToShow) {
    LineFormatter plain(LineLayout{});
    LineFormatter with_line(LineLayout{.show_line = true});
    const spdlog::source_loc source{"a.cpp", 7, "f"};
    const spdlog::details::log_msg bare("kestrow", spdlog::level::debug, "x");
    const spdlog::details::log_msg sourced(source, "kestrow", spdlog::level::debug, "x");
    const spdlog::details::log_msg foreign("other", spdlog::level::debug, "x");

    EXPECT_EQ(plain.fixed_prefix(bare), "DEBUG kestrow: ");
    EXPECT_EQ(plain.fixed_prefix(sourced), "DEBUG kestrow: ");
    EXPECT_EQ(with_line.fixed_prefix(bare), "DEBUG kestrow: ");
    EXPECT_TRUE(with_line.fixed_prefix(sourced).empty());
    EXPECT_TRUE(plain.fixed_prefix(foreign).empty());
    auto copy = plain.clone();
    EXPECT_EQ(dynamic_cast<LineFormatter&>(*copy).fixed_prefix(bare), "DEBUG kestrow: ");
}

}  // namespace
}  // namespace kestrow::platform
