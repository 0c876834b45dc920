// The cost of a log line on the threads that log it: eight threads (or KESTROW_LOG_THREADS) log through the
// two outputs the program uses (the log file and the console copy, here on /dev/null). Prints lines per
// second and the process's CPU time per line, writer threads included. A benchmark: disabled, run with
// bench/log_sink_bench.sh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console_sink.hpp"
#include "kestrow/platform/logger.hpp"
#include "line_formatter.hpp"
#include "test_support.hpp"

namespace kestrow::platform {
namespace {

double cpu_seconds_of(const rusage& usage) {
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST(LogThroughput, DISABLED_ThreadsLogThroughTwoOutputs) {
    const char* text = std::getenv("KESTROW_LOG_LINES");
    const long lines_per_thread = text != nullptr ? std::strtol(text, nullptr, 10) : 200000;
    const char* threads_text = std::getenv("KESTROW_LOG_THREADS");
    const int kThreads = threads_text != nullptr ? std::atoi(threads_text) : 8;
    testing::TempDir base;
    AppConfig config;
    config.directories.base_dir = base.path().string();
    config.logging.console_output = false;
    auto logger = build_logger(config, std::nullopt);
    ASSERT_TRUE(logger) << logger.error();
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    {
        auto console = std::make_shared<ConsoleSink>(null_fd);
        console->set_formatter(std::make_unique<LineFormatter>(LineLayout{.ansi = true}));
        (*logger)->sinks().push_back(std::move(console));

        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto started = std::chrono::steady_clock::now();
        {
            std::vector<std::jthread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    for (long i = 0; i < lines_per_thread; ++i) {
                        (*logger)->debug("[UPSTREAM] connection {} request {} to 127.0.0.1:{} wrote {} bytes",
                                         t, i, 8080 + t, 1024 + i % 512);
                    }
                });
            }
        }
        (*logger)->flush();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        const double lines = static_cast<double>(lines_per_thread) * kThreads;
        std::string load;
        std::getline(std::ifstream("/proc/loadavg"), load);
        std::printf("load average: %s\n", load.c_str());
        std::printf(
            "%d threads, %.0f lines: %.0f lines/s, %.0f ns CPU per line, %.3f context switches "
            "per line (voluntary %ld, involuntary %ld)\n",
            kThreads, lines, lines / wall, (cpu_seconds_of(after) - cpu_seconds_of(before)) * 1e9 / lines,
            static_cast<double>(after.ru_nvcsw - before.ru_nvcsw + after.ru_nivcsw - before.ru_nivcsw) /
                lines,
            after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw);
        logger->reset();
    }
    ::close(null_fd);
}

}  // namespace
}  // namespace kestrow::platform
