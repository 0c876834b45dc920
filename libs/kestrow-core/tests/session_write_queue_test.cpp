#include "kestrow/core/layer/hooks/session_write_queue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fake_repositories.hpp"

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

}  // namespace
}  // namespace kestrow::core
