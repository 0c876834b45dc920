#include "kestrow/core/layer/hooks/session_write_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_repositories.hpp"
#include "kestrow/core/recording_status.hpp"
#include "kestrow/core/stored_session_limit.hpp"

namespace kestrow::core {
namespace {

using testing::FakeConnectionRepository;
using testing::FakeSessionRepository;

Connection connection_row(const std::string& id) {
    Connection connection;
    connection.id = id;
    connection.protocol = "HTTP/1.1";
    return connection;
}

Session session_row(const std::string& id, const std::string& connection_id) {
    Session session;
    session.id = id;
    session.connection_id = connection_id;
    session.method = "GET";
    session.url = "http://example.test/" + id;
    return session;
}

struct Fixture {
    std::shared_ptr<FakeConnectionRepository> connections = std::make_shared<FakeConnectionRepository>();
    std::shared_ptr<FakeSessionRepository> sessions =
        std::make_shared<FakeSessionRepository>(connections.get());
    SessionWriteQueue queue{sessions, connections};
};

TEST(SessionWriteQueue, ManyWritersAtOnceEachGetTheirOwnRowStored) {
    Fixture f;
    ASSERT_TRUE(f.queue.save_connection(connection_row("CON1")));
    // The first save is slow, so the others queue up behind it and go out together.
    f.sessions->delay_next(std::chrono::milliseconds(50));
    constexpr int kWriters = 24;
    std::vector<std::thread> writers;
    std::vector<int> stored(kWriters, 0);
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&f, &stored, i] {
            const auto saved =
                f.queue.save_session(session_row("SES" + std::to_string(i), "CON1"), connection_row("CON1"));
            stored[static_cast<std::size_t>(i)] = saved ? 1 : 0;
        });
    }
    for (auto& writer : writers)
        writer.join();
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_EQ(stored[static_cast<std::size_t>(i)], 1) << i;
        EXPECT_TRUE(f.sessions->row("SES" + std::to_string(i)).has_value()) << i;
    }
}

TEST(SessionWriteQueue, MissingConnectionRowIsRecreatedFromTheFallback) {
    Fixture f;
    const auto saved = f.queue.save_session(session_row("SES1", "CON-late"), connection_row("CON-late"));
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_TRUE(f.connections->has("CON-late"));
    EXPECT_TRUE(f.sessions->row("SES1").has_value());
}

// The interface hears when saves start failing and when they work again, once per change.
TEST(SessionWriteQueue, RecordingStatusFollowsFailingAndRecoveringSaves) {
    Fixture f;
    std::mutex lock;
    std::vector<RecordingStatusValue> heard;
    recording_status().set_listener([&](const RecordingStatusValue& status) {
        const std::lock_guard guard(lock);
        heard.push_back(status);
    });
    ASSERT_TRUE(f.queue.save_connection(connection_row("CON1")));
    f.sessions->fail_next(utils::HttpError::DatabaseError("database or disk is full"));
    f.sessions->fail_next(utils::HttpError::DatabaseError("database or disk is full"));
    EXPECT_FALSE(f.queue.save_session(session_row("SES1", "CON1"), connection_row("CON1")));
    EXPECT_FALSE(recording_status().current().ok);
    EXPECT_FALSE(f.queue.save_session(session_row("SES2", "CON1"), connection_row("CON1")));
    EXPECT_TRUE(f.queue.save_session(session_row("SES3", "CON1"), connection_row("CON1")));
    EXPECT_TRUE(f.queue.save_session(session_row("SES4", "CON1"), connection_row("CON1")));
    recording_status().set_listener(nullptr);
    const std::lock_guard guard(lock);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], (RecordingStatusValue{
                            false, utils::HttpError::DatabaseError("database or disk is full").to_string()}));
    EXPECT_EQ(heard[1], (RecordingStatusValue{true, std::nullopt}));
    EXPECT_EQ(utils::to_json_text(heard[0]),
              R"({"ok":false,"reason":")" +
                  utils::HttpError::DatabaseError("database or disk is full").to_string() + R"("})");
    EXPECT_EQ(utils::to_json_text(heard[1]), R"({"ok":true,"reason":null})");
    EXPECT_TRUE(recording_status().current().ok);
}

// A damaged file can take sessions and still fail to delete the oldest: the store then grows past the
// limit the user set, which the interface hears of as it does of failing saves.
TEST(SessionWriteQueue, AFailureToHoldTheSizeLimitReachesTheRecordingStatus) {
    Fixture f;
    set_stored_session_limit(10);
    ASSERT_TRUE(f.queue.save_connection(connection_row("CON1")));
    const auto write_until_trimmed = [&](const std::string& prefix) {
        const auto before = f.sessions->trims();
        for (int i = 0; f.sessions->trims() == before && i < 100'000; ++i) {
            f.queue.submit_session(session_row(prefix + std::to_string(i), "CON1"), connection_row("CON1"),
                                   [](utils::Result<void>) {});
            if (i % 256 == 255) {
                ASSERT_TRUE(f.queue.wait_until_written(std::chrono::seconds(60)));
            }
        }
        ASSERT_TRUE(f.queue.wait_until_written(std::chrono::seconds(60)));
        ASSERT_GT(f.sessions->trims(), before);
    };
    f.sessions->fail_trims(utils::HttpError::DatabaseError("database disk image is malformed"));
    write_until_trimmed("A");
    const auto failing = recording_status().current();
    EXPECT_FALSE(failing.ok);
    EXPECT_EQ(failing.reason,
              "Failed to hold the stored sessions to 10: " +
                  utils::HttpError::DatabaseError("database disk image is malformed").to_string());
    // The saves themselves work all along: that does not hide the failure.
    ASSERT_TRUE(f.queue.save_session(session_row("ONE_MORE", "CON1"), connection_row("CON1")));
    EXPECT_EQ(recording_status().current(), failing);

    f.sessions->fail_trims(std::nullopt);
    write_until_trimmed("B");
    EXPECT_TRUE(recording_status().current().ok);
    set_stored_session_limit(0);
}

TEST(SessionWriteQueue, AFailureIsReportedToItsOwnCallerOnly) {
    Fixture f;
    ASSERT_TRUE(f.queue.save_connection(connection_row("CON1")));
    f.sessions->fail_next(utils::HttpError::DatabaseError("disk full"));
    const auto failed = f.queue.save_session(session_row("SES1", "CON1"), connection_row("CON1"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), utils::HttpError::DatabaseError("disk full").to_string());
    EXPECT_TRUE(f.queue.save_session(session_row("SES2", "CON1"), connection_row("CON1")));
    EXPECT_FALSE(f.sessions->row("SES1").has_value());
    EXPECT_TRUE(f.sessions->row("SES2").has_value());

    f.connections->fail_next(utils::HttpError::DatabaseError("locked"));
    EXPECT_FALSE(f.queue.save_connection(connection_row("CON2")));
    EXPECT_TRUE(f.queue.save_connection(connection_row("CON2")));
}

TEST(SessionWriteQueue, AFullQueueHoldsProducersBackUntilRowsAreWrittenAndLosesNone) {
    auto connections = std::make_shared<FakeConnectionRepository>();
    auto sessions = std::make_shared<FakeSessionRepository>(connections.get());
    // A bound far below one row: every row beyond the one being written must wait for room.
    SessionWriteQueue queue{sessions, connections, 1};
    ASSERT_TRUE(queue.save_connection(connection_row("CON1")));
    // The writer answers a row before it gives back the row's room: wait until it has.
    for (int spins = 0; queue.queued_bytes() != 0 && spins < 5000; ++spins)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(queue.queued_bytes(), 0U);
    sessions->hold_saves();

    constexpr int kProducers = 4;
    constexpr int kRowsEach = 25;
    std::atomic<int> admitted{0};
    std::atomic<int> stored{0};
    std::atomic<int> finished{0};
    // The first row goes in at once (a row larger than the bound is taken in alone) and sticks in
    // the held writer.
    queue.submit_session(
        session_row("SES-first", "CON1"), connection_row("CON1"),
        [&](utils::Result<void> outcome) { stored += outcome ? 1 : 0; }, [&] { ++admitted; });
    EXPECT_EQ(admitted.load(), 1);

    // Each producer waits for its row to be taken in before it makes the next one, as the
    // session-completion path does.
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kRowsEach; ++i) {
                std::mutex mutex;
                std::condition_variable room;
                bool in = false;
                queue.submit_session(
                    session_row(fmt::format("SES-{}-{}", p, i), "CON1"), connection_row("CON1"),
                    [&](utils::Result<void> outcome) {
                        stored += outcome ? 1 : 0;
                        ++finished;
                    },
                    [&] {
                        ++admitted;
                        const std::lock_guard lock(mutex);
                        in = true;
                        room.notify_one();
                    });
                std::unique_lock lock(mutex);
                room.wait(lock, [&] { return in; });
            }
        });
    }
    // While the writer is held, every producer is stuck on its first row: nothing more is taken in.
    while (queue.waiting_jobs() < kProducers)
        std::this_thread::yield();
    EXPECT_EQ(admitted.load(), 1);
    EXPECT_GT(queue.queued_bytes(), 0u);

    sessions->release_saves();
    for (auto& producer : producers)
        producer.join();
    while (finished.load() < kProducers * kRowsEach)
        std::this_thread::yield();
    EXPECT_EQ(admitted.load(), 1 + kProducers * kRowsEach);
    EXPECT_EQ(stored.load(), 1 + kProducers * kRowsEach);
    EXPECT_EQ(queue.waiting_jobs(), 0u);
    // Every row is stored, and each producer's rows in the order it made them.
    for (int p = 0; p < kProducers; ++p) {
        int last = -1;
        for (const auto& saved : sessions->saves()) {
            for (int i = 0; i < kRowsEach; ++i) {
                if (saved.id == fmt::format("SES-{}-{}", p, i)) {
                    EXPECT_EQ(i, last + 1);
                    last = i;
                }
            }
        }
        EXPECT_EQ(last, kRowsEach - 1) << "producer " << p;
    }
    EXPECT_TRUE(sessions->row("SES-first").has_value());
}

}  // namespace
}  // namespace kestrow::core

namespace kestrow::core {
namespace {

TEST(SessionWriteQueue, WaitingUntilWrittenCoversTheJobsQueuedBeforeTheCall) {
    Fixture fixture;
    ASSERT_TRUE(fixture.queue.save_connection(connection_row("CON1")));
    // The save's outcome is delivered from within its batch, before the writer counts the batch
    // written: the count may follow a moment later.
    EXPECT_TRUE(fixture.queue.wait_until_written(std::chrono::seconds(30)));

    fixture.sessions->hold_saves();
    std::atomic<int> stored{0};
    for (int i = 0; i < 3; ++i) {
        fixture.queue.submit_session(session_row(fmt::format("SES{}", i), "CON1"), connection_row("CON1"),
                                     [&](utils::Result<void> outcome) { stored += outcome ? 1 : 0; });
    }
    // The writer is held: the rows are not written within the limit.
    EXPECT_FALSE(fixture.queue.wait_until_written(std::chrono::milliseconds(50)));
    fixture.sessions->release_saves();
    EXPECT_TRUE(fixture.queue.wait_until_written(std::chrono::seconds(30)));
    EXPECT_EQ(stored.load(), 3);
}

}  // namespace
}  // namespace kestrow::core

namespace kestrow::core {
namespace {

// The queue's clock, moved on by the test.
class ManualClock {
  public:
    std::chrono::steady_clock::time_point now() const { return now_.load(); }
    void advance(std::chrono::milliseconds by) { now_.store(now_.load() + by); }
    SessionWriteQueue::Clock function() {
        return [this] { return now(); };
    }

  private:
    std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::time_point{}};
};

// Waits until `done` holds, up to a limit that only bounds a failing test.
template <class Done>
bool eventually(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(SessionWriteQueue, UnderASteadyStreamEveryRowIsWrittenOnceItHasWaitedTheCommitBound) {
    ManualClock clock;
    // No connection rows: the sessions need none here.
    const auto sessions = std::make_shared<FakeSessionRepository>();
    const auto connections = std::make_shared<FakeConnectionRepository>();
    SessionWriteQueue queue{sessions, connections, SessionWriteQueue::kDefaultMaxQueuedBytes,
                            clock.function()};
    // One session a millisecond by the queue's clock, never a pause: the stream gives the writer no
    // quiet moment to commit in, so only the bound makes it write.
    constexpr int kRows = 120;
    const int bound = static_cast<int>(SessionWriteQueue::kCommitWithin.count());
    for (int row = 0; row < kRows; ++row) {
        queue.submit_session(session_row(fmt::format("SES{}", row), "CON1"), connection_row("CON1"), {});
        clock.advance(std::chrono::milliseconds(1));
        // Row r was submitted at r ms; at (row + 1) ms every row up to row + 1 - bound is due.
        const auto due = static_cast<std::size_t>(std::max(0, row + 2 - bound));
        ASSERT_TRUE(eventually([&] { return sessions->row_count() >= due; }))
            << "row " << row << ": " << sessions->row_count() << " of " << due << " due rows written";
    }
    // The last rows go once they too have waited the bound.
    clock.advance(SessionWriteQueue::kCommitWithin);
    EXPECT_TRUE(queue.wait_until_written(std::chrono::seconds(30)));
    EXPECT_EQ(sessions->row_count(), static_cast<std::size_t>(kRows));
}

}  // namespace
}  // namespace kestrow::core
