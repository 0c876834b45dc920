#include "kestrow/utils/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <thread>
#include <vector>

namespace kestrow::utils {
namespace {

// Puts the console default back however the test ends.
struct RestoreDefaultLogger {
    ~RestoreDefaultLogger() { set_logger(nullptr); }
};

TEST(Logger, DefaultIsTheKestrowConsoleLogger) {
    const auto current = logger();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->name(), "kestrow");
    EXPECT_EQ(current, logger());
}

TEST(Logger, ReplacementReachesLaterCallersAndNullRestoresDefault) {
    RestoreDefaultLogger restore;
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    auto replacement = std::make_shared<spdlog::logger>("kestrow", sink);
    replacement->set_pattern("%v");
    set_logger(replacement);
    logger()->info("hello {}", 42);
    EXPECT_EQ(out.str(), "hello 42\n");

    set_logger(nullptr);
    EXPECT_NE(logger()->inner(), replacement);
    EXPECT_EQ(logger()->name(), "kestrow");
}

TEST(Logger, LinesAreEnabledFromTheInstalledLoggersLevelUp) {
    RestoreDefaultLogger restore;
    auto replacement = std::make_shared<spdlog::logger>("kestrow", spdlog::sinks_init_list{});
    replacement->set_level(spdlog::level::info);
    set_logger(replacement);
    EXPECT_FALSE(log_enabled(spdlog::level::trace));
    EXPECT_FALSE(log_enabled(spdlog::level::debug));
    EXPECT_TRUE(log_enabled(spdlog::level::info));
    EXPECT_TRUE(log_enabled(spdlog::level::err));

    replacement->set_level(spdlog::level::off);
    EXPECT_FALSE(log_enabled(spdlog::level::critical));
    set_logger(nullptr);
    EXPECT_TRUE(log_enabled(spdlog::level::debug)) << "the console default takes debug lines";
}

TEST(Logger, ReplacingWhileOtherThreadsLogIsSafe) {
    RestoreDefaultLogger restore;
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([] {
            for (int i = 0; i < 200; ++i)
                logger()->trace("line {}", i);
        });
    }
    for (int i = 0; i < 50; ++i) {
        auto replacement = std::make_shared<spdlog::logger>("kestrow", sink);
        replacement->set_level(spdlog::level::off);
        set_logger(std::move(replacement));
    }
    writers.clear();
    EXPECT_EQ(logger()->name(), "kestrow");
}

}  // namespace
}  // namespace kestrow::utils
