#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "buffered_lines.hpp"
#include "line_ring.hpp"
#include "written_batch.hpp"

namespace kestrow::platform {
namespace {

// What a queue wrote, as one text; `slow` makes each batch take a while, so that logging threads
// catch up with the writer and find the ring full.
class CollectedOutput {
  public:
    explicit CollectedOutput(bool slow = false) : slow_(slow) {}

    OrderedLines::Writer writer() {
        return [this](BufferedLines& batch) {
            if (slow_)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            collect(batch);
        };
    }
    std::string text() const {
        const std::lock_guard hold(mutex_);
        return text_;
    }

  private:
    void collect(BufferedLines& batch) {
        const auto bytes = testing::written_batch(batch);
        const std::lock_guard hold(mutex_);
        text_ += bytes;
    }

    bool slow_;
    mutable std::mutex mutex_;
    std::string text_;
};

void append_line(OrderedLines& lines, spdlog::formatter& formatter, const std::string& text) {
    const spdlog::details::log_msg msg("kestrow", spdlog::level::info, text);
    lines.append(formatter, msg);
}

std::unique_ptr<spdlog::formatter> bare_formatter() {
    return std::make_unique<spdlog::pattern_formatter>("%v");
}

// Lines of many threads, many times the ring's size in all, with a writer slow enough that the
// ring fills: every line arrives whole, each thread's in the order it logged them.
TEST(OrderedLines, LinesWrappingAFullRingAllArriveEachThreadInOrder) {
    constexpr int kThreads = 8;
    constexpr int kLines = 4000;
    const std::string filler(300, 'x');
    CollectedOutput output(true);
    {
        OrderedLines lines(output.writer());
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                auto formatter = bare_formatter();
                // Lengths vary so that records land at every offset of the ring's end.
                for (int i = 0; i < kLines; ++i)
                    append_line(lines, *formatter, fmt::format("t{} n{} {}", t, i, filler.substr(0, i % 97)));
            });
        }
    }
    std::istringstream text(output.text());
    std::vector<int> next(kThreads, 0);
    std::string line;
    int total = 0;
    while (std::getline(text, line)) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "t%d n%d", &t, &i), 2) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ASSERT_EQ(line, fmt::format("t{} n{} {}", t, i, filler.substr(0, i % 97)));
        next[t] = i + 1;
        ++total;
    }
    EXPECT_EQ(total, kThreads * kLines);
    EXPECT_GT(kThreads * kLines * 300, static_cast<int>(LineRing::kCapacity));
}

// A drain on any thread writes every line appended before it, its own and other threads'.
TEST(OrderedLines, DrainWritesEverythingAppendedBeforeIt) {
    CollectedOutput output;
    OrderedLines lines(output.writer());
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::atomic<int> failures{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                auto formatter = bare_formatter();
                for (int i = 0; i < kRounds; ++i) {
                    const auto text = fmt::format("t{} r{}", t, i);
                    append_line(lines, *formatter, text);
                    lines.drain();
                    if (output.text().find(text + "\n") == std::string::npos)
                        ++failures;
                }
            });
        }
    }
    EXPECT_EQ(failures.load(), 0);
}

// Without any drain, a line reaches the output on its own: the writer looks every few milliseconds.
TEST(OrderedLines, ALineIsWrittenWithoutAFlush) {
    CollectedOutput output;
    OrderedLines lines(output.writer());
    auto formatter = bare_formatter();
    append_line(lines, *formatter, "on its own");
    // Bounded: far longer than the writer's period.
    for (int i = 0; i < 1000 && output.text().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(output.text(), "on its own\n");
}

// A line longer than the ring takes goes out whole, after the lines logged before it and before
// those logged after it.
TEST(OrderedLines, ALineLongerThanTheRingKeepsItsPlace) {
    CollectedOutput output;
    const std::string long_line(LineRing::kLongestLine + 10, 'L');
    {
        OrderedLines lines(output.writer());
        auto formatter = bare_formatter();
        append_line(lines, *formatter, "before");
        append_line(lines, *formatter, long_line);
        append_line(lines, *formatter, "after");
    }
    EXPECT_EQ(output.text(), "before\n" + long_line + "\nafter\n");
}

}  // namespace
}  // namespace kestrow::platform
