#include "kestrow/core/process_lookup_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrow::core {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

AcceptedEnds ends_of(std::uint16_t client_port) {
    return AcceptedEnds{tcp::endpoint(make_address("127.0.0.1"), client_port),
                        tcp::endpoint(make_address("127.0.0.1"), 8800)};
}

ProcessInfo process_on(std::uint16_t port) {
    ProcessInfo info;
    info.command = "client";
    info.pid = port;
    return info;
}

TEST(ProcessLookupCache, LookupsOfOneClientEndAtOnceShareOneSearch) {
    std::atomic<int> calls{0};
    ProcessLookupCache cache([&calls](const AcceptedEnds& ends) -> std::optional<ProcessInfo> {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // long enough for the others to ask
        return process_on(ends.client.port());
    });
    std::vector<std::optional<ProcessInfo>> found(4);
    {
        std::vector<std::jthread> askers;
        for (auto& slot : found)
            askers.emplace_back([&cache, &slot] { slot = cache.find(ends_of(5000)); });
    }
    EXPECT_EQ(calls, 1);
    for (const auto& answer : found)
        EXPECT_EQ(answer, process_on(5000));
}

TEST(ProcessLookupCache, EachClientEndHasItsOwnAnswerUntilItExpires) {
    std::atomic<int> calls{0};
    const auto lookup = [&calls](const AcceptedEnds& ends) -> std::optional<ProcessInfo> {
        ++calls;
        return process_on(ends.client.port());
    };
    ProcessLookupCache kept(lookup, std::chrono::seconds(60));
    EXPECT_EQ(kept.find(ends_of(5001)), process_on(5001));
    EXPECT_EQ(kept.find(ends_of(5002)), process_on(5002));
    EXPECT_EQ(kept.find(ends_of(5001)), process_on(5001));
    EXPECT_EQ(calls, 2);

    ProcessLookupCache expiring(lookup, std::chrono::milliseconds(0));
    (void)expiring.find(ends_of(5003));
    (void)expiring.find(ends_of(5003));
    EXPECT_EQ(calls, 4);
}

TEST(ProcessLookupCache, AnswersDueAreForgottenInTurnWhileNewerOnesStay) {
    std::atomic<int> calls{0};
    const auto lookup = [&calls](const AcceptedEnds& ends) -> std::optional<ProcessInfo> {
        ++calls;
        return process_on(ends.client.port());
    };
    ProcessLookupCache expiring(lookup, std::chrono::milliseconds(0));
    for (const std::uint16_t port : {5010, 5011, 5012, 5010, 5012, 5011, 5010})
        EXPECT_EQ(expiring.find(ends_of(port)), process_on(port));
    EXPECT_EQ(calls, 7);

    calls = 0;
    ProcessLookupCache kept(lookup, std::chrono::seconds(60));
    for (const std::uint16_t port : {5013, 5014, 5015, 5013, 5015, 5014})
        EXPECT_EQ(kept.find(ends_of(port)), process_on(port));
    EXPECT_EQ(calls, 3);
}

TEST(ProcessLookupCache, NoAnswerIsAnAnswerToo) {
    std::atomic<int> calls{0};
    ProcessLookupCache cache([&calls](const AcceptedEnds&) -> std::optional<ProcessInfo> {
        ++calls;
        return std::nullopt;
    });
    EXPECT_FALSE(cache.find(ends_of(5004)));
    EXPECT_FALSE(cache.find(ends_of(5004)));
    EXPECT_EQ(calls, 1);
}

// Whoever wants the answer without blocking: given it at once when known, by the search's own thread
// when one is running (once, with that search's answer), and told to search when nothing was asked.
TEST(ProcessLookupCache, AnAnswerIsHandedOnWithoutBlockingOnceItIsKnown) {
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    ProcessLookupCache cache([&](const AcceptedEnds& ends) -> std::optional<ProcessInfo> {
        ++calls;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return process_on(ends.client.port());
    });
    struct Handed {
        std::optional<ProcessInfo> answer;
        std::thread::id thread;
        int times = 0;
    };
    std::mutex lock;
    std::vector<Handed> handed(3);
    const auto hand_to = [&](std::size_t slot) {
        return [&, slot](std::optional<ProcessInfo> answer) {
            const std::lock_guard held(lock);
            handed[slot] = Handed{std::move(answer), std::this_thread::get_id(), handed[slot].times + 1};
        };
    };

    EXPECT_FALSE(cache.when_answered(ends_of(5020), hand_to(0)));  // nothing asked for it
    std::thread::id searcher;
    std::jthread search([&] {
        searcher = std::this_thread::get_id();
        (void)cache.find(ends_of(5020));
    });
    while (calls == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(cache.when_answered(ends_of(5020), hand_to(1)));  // running: kept for its end
    {
        const std::lock_guard held(lock);
        EXPECT_EQ(handed[1].times, 0);
    }
    release = true;
    search.join();
    EXPECT_TRUE(cache.when_answered(ends_of(5020), hand_to(2)));  // known: at once, here

    const std::lock_guard held(lock);
    EXPECT_EQ(handed[0].times, 0);
    EXPECT_EQ(handed[1].times, 1);
    EXPECT_EQ(handed[1].answer, process_on(5020));
    EXPECT_EQ(handed[1].thread, searcher);
    EXPECT_EQ(handed[2].times, 1);
    EXPECT_EQ(handed[2].answer, process_on(5020));
    EXPECT_EQ(handed[2].thread, std::this_thread::get_id());
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kestrow::core
