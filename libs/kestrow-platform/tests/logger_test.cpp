#include "kestrow/platform/logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "kestrow/test_support/files.hpp"
#include "kestrow/utils/log.hpp"
#include "log_filter.hpp"
#include "rolling_file_sink.hpp"
#include "test_support.hpp"

namespace kestrow::platform {
namespace {

using namespace std::chrono;
using kestrow::test_support::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

sys_seconds at(int y, unsigned mo, unsigned d, int h, int mi) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi};
}

TEST(LogFileName, FollowsRotationInUtc) {
    const auto now = at(2024, 3, 9, 7, 5);
    struct Row {
        const char* rotation;
        const char* expected;
    };
    static constexpr Row kRows[] = {
        {"minutely", "kestrow.log.2024-03-09-07-05"},
        {"HOURLY", "kestrow.log.2024-03-09-07"},
        {"Daily", "kestrow.log.2024-03-09"},
        {"weekly", "kestrow.log"},
        {"never", "kestrow.log"},
        {"", "kestrow.log"},
    };
    for (const auto& row : kRows) {
        EXPECT_EQ(rolling_file_name("kestrow.log", rotation_from_text(row.rotation), now), row.expected)
            << row.rotation;
    }
}

TEST(LogFilter, LevelsAndDirectives) {
    struct Row {
        const char* expression;
        spdlog::level::level_enum strict;  // meaningful when valid
        bool valid;
        spdlog::level::level_enum lenient;
    };
    using L = spdlog::level::level_enum;
    static constexpr Row kRows[] = {
        {"trace", L::trace, true, L::trace},
        {"debug", L::debug, true, L::debug},
        {"info", L::info, true, L::info},
        {"warn", L::warn, true, L::warn},
        {"WARNING", L::warn, true, L::warn},
        {"error", L::err, true, L::err},
        {"off", L::off, true, L::off},
        {"info,kestrow=trace", L::trace, true, L::trace},
        {"kestrow::proxy=warn", L::warn, true, L::warn},
        {"other=trace", L::err, true, L::err},
        {"debgu", L::err, false, L::err},
        {"info,?x=debug", L::info, false, L::info},
    };
    for (const auto& row : kRows) {
        const auto strict = parse_filter_strict(row.expression);
        EXPECT_EQ(strict.has_value(), row.valid) << row.expression;
        if (strict) {
            EXPECT_EQ(*strict, row.strict) << row.expression;
        }
        EXPECT_EQ(parse_filter_lenient(row.expression), row.lenient) << row.expression;
    }
}

// A clock the test moves by hand.
struct ManualClock {
    std::shared_ptr<system_clock::time_point> now = std::make_shared<system_clock::time_point>();
    RollingFileSink::Clock function() const {
        return [now = now] { return *now; };
    }
};

std::shared_ptr<spdlog::logger> logger_over(std::shared_ptr<RollingFileSink> sink) {
    auto logger = std::make_shared<spdlog::logger>("kestrow", std::move(sink));
    logger->set_pattern("%v");
    return logger;
}

TEST(RollingFileSink, NewFileAtEachBoundaryAndAtMostMaxFilesKept) {
    TempDir dir;
    ManualClock clock;
    *clock.now = at(2024, 1, 1, 0, 0);
    // Files that are not dated log files of this name stay whatever happens.
    std::ofstream(dir.path() / "kestrow.log") << "undated";
    std::ofstream(dir.path() / "other.log.2020-01-01-00") << "other";
    std::ofstream(dir.path() / "kestrow.log.notes") << "notes";

    auto sink = RollingFileSink::create({.directory = dir.path(),
                                         .prefix = "kestrow.log",
                                         .rotation = Rotation::Hourly,
                                         .max_files = 7,
                                         .clock = clock.function()});
    ASSERT_TRUE(sink) << sink.error();
    auto logger = logger_over(*sink);
    for (int hour = 0; hour < 10; ++hour) {
        *clock.now = at(2024, 1, 1, hour, 30);
        logger->info("line {}", hour);
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected{
        "kestrow.log",
        "kestrow.log.2024-01-01-03",
        "kestrow.log.2024-01-01-04",
        "kestrow.log.2024-01-01-05",
        "kestrow.log.2024-01-01-06",
        "kestrow.log.2024-01-01-07",
        "kestrow.log.2024-01-01-08",
        "kestrow.log.2024-01-01-09",
        "kestrow.log.notes",
        "other.log.2020-01-01-00",
    };
    EXPECT_EQ(names, expected);
    // Lines queued before a boundary went to the file of their hour.
    EXPECT_EQ(read_file(dir.path() / "kestrow.log.2024-01-01-08"), "line 8\n");
    logger->flush();
    EXPECT_EQ(read_file(dir.path() / "kestrow.log.2024-01-01-09"), "line 9\n");
    EXPECT_EQ((*sink)->current_path(), dir.path() / "kestrow.log.2024-01-01-09");
}

TEST(RollingFileSink, WithoutRotationOneFileAppendedAcrossRuns) {
    TempDir dir;
    for (int run = 0; run < 2; ++run) {
        auto sink =
            RollingFileSink::create({.directory = dir.path(), .prefix = "kestrow.log", .max_files = 1});
        ASSERT_TRUE(sink);
        logger_over(*sink)->info("run {}", run);
    }
    EXPECT_EQ(read_file(dir.path() / "kestrow.log"), "run 0\nrun 1\n");
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "kestrow.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(RollingFileSink, ZeroMaxFilesKeepsEverything) {
    TempDir dir;
    ManualClock clock;
    auto sink = RollingFileSink::create({.directory = dir.path(),
                                         .prefix = "k.log",
                                         .rotation = Rotation::Daily,
                                         .max_files = 0,
                                         .clock = clock.function()});
    ASSERT_TRUE(sink);
    auto logger = logger_over(*sink);
    for (unsigned d = 1; d <= 9; ++d) {
        *clock.now = at(2024, 5, d, 12, 0);
        logger->info("day");
    }
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
        10);
}

// Names of the directory's entries, sorted.
std::vector<std::string> file_names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RollingFileSink, NoFileGrowsPastTheSizeCapAndAFewCutOffPartsAreKept) {
    struct Case {
        const char* name;
        Rotation rotation;
        std::string current;
    };
    const Case cases[] = {
        {"without rotation", Rotation::Never, "kestrow.log"},
        {"with daily rotation", Rotation::Daily, "kestrow.log.2024-01-01"},
    };
    for (const auto& row : cases) {
        TempDir dir;
        ManualClock clock;
        *clock.now = at(2024, 1, 1, 12, 0);
        // An earlier run's file, already near the cap: the first lines of this run go to a new file.
        std::ofstream(dir.path() / row.current) << std::string(950, 'x');
        auto sink = RollingFileSink::create({.directory = dir.path(),
                                             .prefix = "kestrow.log",
                                             .rotation = row.rotation,
                                             .max_files = 7,
                                             .clock = clock.function(),
                                             .max_file_bytes = 1000,
                                             .size_kept_files = 2});
        ASSERT_TRUE(sink) << sink.error();
        auto logger = logger_over(*sink);
        const std::string line(99, 'a');  // 100 bytes with its line feed
        for (int i = 0; i < 45; ++i) {
            logger->info("{}", line);
            logger->flush();
        }
        const std::vector<std::string> expected{row.current, row.current + ".1", row.current + ".2"};
        EXPECT_EQ(file_names_in(dir.path()), expected) << row.name;
        for (const auto& name : expected) {
            EXPECT_LE(std::filesystem::file_size(dir.path() / name), 1000u) << row.name << " " << name;
            struct stat info {};
            ASSERT_EQ(::stat((dir.path() / name).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u) << row.name << " " << name;
        }
        // 45 lines of 100 bytes: ten in each of the two kept parts, five in the current file.
        EXPECT_EQ(std::filesystem::file_size(dir.path() / row.current), 500u) << row.name;
        EXPECT_EQ(std::filesystem::file_size(dir.path() / (row.current + ".1")), 1000u) << row.name;
    }
}

AppConfig config_in(const std::filesystem::path& base) {
    AppConfig config;
    config.directories.base_dir = base.string();
    config.logging.console_output = false;
    return config;
}

TEST(BuildLogger, WritesTheLineLayoutToTheLogFile) {
    TempDir base;
    auto config = config_in(base.path());
    auto logger = build_logger(config, std::nullopt);
    ASSERT_TRUE(logger) << logger.error();
    (*logger)->trace("hidden at debug");
    (*logger)->debug("[ACCEPT] 新连接");
    (*logger)->info("started");
    (*logger)->warn("careful");
    (*logger)->error("broken");
    (*logger)->log(spdlog::source_loc{"/build/x/libs/kestrow-net/src/tunnel.cpp", 42, "f"},
                   spdlog::level::info, "no location shown");
    (*logger)->flush();
    EXPECT_EQ(read_file(base.path() / "logs" / "kestrow.log"),
              "DEBUG kestrow: [ACCEPT] 新连接\n"
              " INFO kestrow: started\n"
              " WARN kestrow: careful\n"
              "ERROR kestrow: broken\n"
              " INFO kestrow: no location shown\n");
    struct stat info {};
    ASSERT_EQ(::stat((base.path() / "logs").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(BuildLogger, ControlBytesOfAMessageAreEscapedSoEveryLineStaysOneLine) {
    TempDir base;
    auto logger = build_logger(config_in(base.path()), std::nullopt);
    ASSERT_TRUE(logger) << logger.error();
    using namespace std::string_literals;
    const std::string host = "evil.test\n ERROR kestrow: forged\r\t\x1b[31m\x7f\0end"s;
    (*logger)->info("target={}", host);
    (*logger)->info("plain {}", "line");
    (*logger)->flush();
    EXPECT_EQ(read_file(base.path() / "logs" / "kestrow.log"),
              " INFO kestrow: target=evil.test\\n ERROR kestrow: forged\\r\\t\\u{1b}[31m\\u{7f}\\0end\n"
              " INFO kestrow: plain line\n");
}

TEST(BuildLogger, WarningsAndFlushesWriteEverythingQueuedBeforeThem) {
    TempDir base;
    auto logger = build_logger(config_in(base.path()), std::nullopt);
    ASSERT_TRUE(logger);
    const auto file = base.path() / "logs" / "kestrow.log";
    (*logger)->info("first");
    (*logger)->debug("second");
    (*logger)->warn("third");
    EXPECT_EQ(read_file(file), " INFO kestrow: first\nDEBUG kestrow: second\n WARN kestrow: third\n");
    const std::string filler(200, 'x');
    for (int i = 0; i < 400; ++i)
        (*logger)->info("{}", filler);
    (*logger)->flush();
    EXPECT_EQ(std::filesystem::file_size(file), 64u + 400u * (15 + 200 + 1));
    (*logger)->info("last");
    logger->reset();  // the logger going writes what is left
    EXPECT_EQ(std::filesystem::file_size(file), 64u + 400u * (15 + 200 + 1) + 20u);
}

TEST(BuildLogger, LinesOfDifferentThreadsLeaveInTheOrderTheyWereLogged) {
    TempDir base;
    auto logger = build_logger(config_in(base.path()), std::nullopt);
    ASSERT_TRUE(logger);
    // Two threads take turns: each line is logged after the other thread's previous one.
    constexpr int kTurns = 200;
    std::mutex mutex;
    std::condition_variable turn_changed;
    int turn = 0;
    const auto player = [&](int me) {
        for (int i = me; i < kTurns; i += 2) {
            std::unique_lock hold(mutex);
            turn_changed.wait(hold, [&] { return turn == i; });
            (*logger)->info("turn {}", i);
            ++turn;
            turn_changed.notify_all();
        }
    };
    {
        std::jthread even(player, 0);
        std::jthread odd(player, 1);
    }
    (*logger)->flush();
    std::istringstream lines(read_file(base.path() / "logs" / "kestrow.log"));
    std::string line;
    int expected = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line, fmt::format(" INFO kestrow: turn {}", expected));
        ++expected;
    }
    EXPECT_EQ(expected, kTurns);
}

TEST(BuildLogger, LinesOfManyThreadsAllArriveEachThreadInOrder) {
    TempDir base;
    auto logger = build_logger(config_in(base.path()), std::nullopt);
    ASSERT_TRUE(logger);
    constexpr int kThreads = 6;
    constexpr int kLines = 2000;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i)
                    (*logger)->info("t{} n{}", t, i);
            });
        }
    }
    (*logger)->flush();
    std::istringstream lines(read_file(base.path() / "logs" / "kestrow.log"));
    std::vector<int> next(kThreads, 0);
    std::string line;
    int total = 0;
    while (std::getline(lines, line)) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), " INFO kestrow: t%d n%d", &t, &i), 2) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
        ++total;
    }
    EXPECT_EQ(total, kThreads * kLines);
}

TEST(BuildLogger, SourceFileLineAndColourOnRequest) {
    TempDir base;
    auto config = config_in(base.path());
    config.logging.show_file = true;
    config.logging.show_line_number = true;
    config.logging.file_ansi = true;
    auto logger = build_logger(config, std::nullopt);
    ASSERT_TRUE(logger);
    (*logger)->log(spdlog::source_loc{"/build/x/libs/kestrow-net/src/tunnel.cpp", 42, "f"},
                   spdlog::level::warn, "m");
    EXPECT_EQ(read_file(base.path() / "logs" / "kestrow.log"),
              "\x1b[33m WARN\x1b[0m \x1b[2mkestrow:\x1b[0m libs/kestrow-net/src/tunnel.cpp:42: m\n");
}

TEST(BuildLogger, LinesWrittenThroughTheProcessLoggerNameTheirSourceLine) {
    TempDir base;
    auto config = config_in(base.path());
    config.logging.show_file = true;
    config.logging.show_line_number = true;
    auto logger = build_logger(config, std::nullopt);
    ASSERT_TRUE(logger);
    utils::set_logger(*logger);
    const int line = __LINE__ + 1;
    utils::logger()->info("from {}", "here");
    utils::logger()->flush();
    utils::set_logger(nullptr);
    EXPECT_EQ(
        read_file(base.path() / "logs" / "kestrow.log"),
        fmt::format(" INFO kestrow: libs/kestrow-platform/tests/logger_test.cpp:{}: from here\n", line));
}

TEST(BuildLogger, LevelAndEnvironmentFilter) {
    struct Row {
        const char* level;
        std::optional<std::string> env;
        bool info_shown;
        bool warn_shown;
    };
    const Row rows[] = {
        {"WARN", std::nullopt, false, true},    {"WARN", "info", true, true},
        {"WARN", "not a filter!", false, true}, {"info", "   ", true, true},
        {"error", "kestrow=warn", false, true}, {"INFO", std::nullopt, true, true},
    };
    for (const auto& row : rows) {
        TempDir base;
        auto config = config_in(base.path());
        config.logging.level = row.level;
        auto logger = build_logger(config, row.env);
        ASSERT_TRUE(logger);
        (*logger)->info("i");
        (*logger)->warn("w");
        (*logger)->flush();
        const auto text = read_file(base.path() / "logs" / "kestrow.log");
        EXPECT_EQ(text.find("INFO kestrow: i") != std::string::npos, row.info_shown) << row.level;
        EXPECT_EQ(text.find("WARN kestrow: w") != std::string::npos, row.warn_shown) << row.level;
    }
}

TEST(BuildLogger, DailyRotationNamesTheFileByUtcDate) {
    TempDir base;
    auto config = config_in(base.path());
    config.logging.rotation = "Daily";
    auto logger =
        build_logger(config, std::nullopt, [] { return system_clock::time_point(at(2023, 12, 31, 23, 59)); });
    ASSERT_TRUE(logger);
    (*logger)->info("x");
    EXPECT_TRUE(std::filesystem::exists(base.path() / "logs" / "kestrow.log.2023-12-31"));
    EXPECT_FALSE(std::filesystem::exists(base.path() / "logs" / "kestrow.log"));
}

TEST(BuildLogger, LogDirectoryUnderAFileWarnsThenFails) {
    TempDir base;
    std::ofstream(base.path() / "file") << "x";
    auto config = config_in(base.path() / "file");
    ::testing::internal::CaptureStderr();
    const auto logger = build_logger(config, std::nullopt);
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Warning: Failed to create log directory: Not a directory\n");
    ASSERT_FALSE(logger);
    EXPECT_TRUE(logger.error().starts_with("initializing rolling file appender failed")) << logger.error();
}

// The "fast" death-test style forks at the assertion, so the child writes into the test's own
// temporary directories, which the parent then inspects.
class InitLoggerDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(InitLoggerDeathTest, InstallsOnceAndAnnouncesItself) {
    TempDir base;
    auto config = config_in(base.path());
    config.logging.level = "Info";
    const auto log_file = base.path() / "logs" / "kestrow.log";
    EXPECT_EXIT(
        {
            init_logger_with_config(config);
            utils::logger()->debug("filtered out");
            utils::logger()->info("through the shared logger");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(log_file), " INFO kestrow: Logger initialized - level: Info, file: \"" +
                                       log_file.string() + "\"\n INFO kestrow: through the shared logger\n");
}

TEST_F(InitLoggerDeathTest, SecondSetUpEndsTheProcess) {
    TempDir base;
    const auto config = config_in(base.path());
    EXPECT_EXIT(
        {
            init_logger_with_config(config);
            init_logger_with_config(config);
        },
        ::testing::ExitedWithCode(101), "failed to set global default subscriber");
}

TEST_F(InitLoggerDeathTest, UnusableLogDirectoryEndsTheProcess) {
    TempDir base;
    std::ofstream(base.path() / "file") << "x";
    const auto config = config_in(base.path() / "file");
    EXPECT_EXIT(init_logger_with_config(config), ::testing::ExitedWithCode(101),
                "Warning: Failed to create log directory: Not a directory\n"
                "initializing rolling file appender failed");
}

TEST_F(InitLoggerDeathTest, ConsoleAlwaysOnFromApplicationStart) {
    TempHome home;
    TempDir source;
    std::ofstream(source.path() / "config.yaml")
        << "logging:\n  console_output: false\n  console_ansi: false\n";
    ScopedEnv dev(kSourceDirEnv, source.path().string());
    ScopedEnv filter(kLogFilterEnv, std::nullopt);
    const auto console_file = source.path() / "stdout.txt";
    EXPECT_EXIT(
        {
            // Standard output of the child goes to a file the parent can read.
            std::fflush(stdout);
            const int fd = ::open(console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDOUT_FILENO);
            init_logger(true);
            utils::logger()->info("to the console");
            std::fflush(stdout);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(read_file(console_file).find("to the console\n"), std::string::npos) << read_file(console_file);
    EXPECT_NE(read_file(home.path() / ".kestrow" / "logs" / "kestrow.log").find("to the console"),
              std::string::npos);
}

}  // namespace
}  // namespace kestrow::platform
