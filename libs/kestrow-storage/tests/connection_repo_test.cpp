#include "kestrow/storage/connection_repo.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "repo_fixture.hpp"

namespace kestrow::storage {
namespace {

using testing::RepoFixture;

class ConnectionRecordRepo : public RepoFixture {};

TEST_F(ConnectionRecordRepo, SaveInsertsThenUpdatesOnlyTheClosingColumns) {
    auto first = connection_record("CON1", 4'102'444'800);
    first.client_process_info = R"({"pid":1})";
    first.close_reason = "\"Timeout\"";
    ASSERT_TRUE(connections_->save(first).has_value());
    EXPECT_EQ(**connections_->find_by_id("CON1"), first);

    auto second = connection_record("CON1", 5);
    second.client_addr = "10.9.9.9:1";
    second.protocol = "socks5";
    second.client_process_info = "null";
    second.state = "completed";
    second.closed_at = 4'102'444'900;
    second.server_addr = "[::1]:443";
    second.close_reason_message = "bye";
    ASSERT_TRUE(connections_->save(second).has_value());
    const auto row = **connections_->find_by_id("CON1");
    EXPECT_EQ(row.client_addr, first.client_addr);
    EXPECT_EQ(row.protocol, first.protocol);
    EXPECT_EQ(row.created_at, first.created_at);
    EXPECT_EQ(row.client_process_info, first.client_process_info);
    EXPECT_EQ(row.state, "completed");
    EXPECT_EQ(row.closed_at, 4'102'444'900);
    EXPECT_EQ(row.server_addr, "[::1]:443");
    EXPECT_FALSE(row.close_reason.has_value());  // an absent reason clears the stored one
    EXPECT_EQ(row.close_reason_message, "bye");
}

TEST_F(ConnectionRecordRepo, AProcessFoundAfterTheFirstSaveIsFilledInByTheNext) {
    auto opened = connection_record("CON1", 100);
    opened.client_process_info = "null";
    ASSERT_TRUE(connections_->save(opened).has_value());

    auto closed = opened;
    closed.state = "completed";
    closed.closed_at = 200;
    closed.client_process_info = R"({"command":"curl","pid":7})";
    ASSERT_TRUE(connections_->save(closed).has_value());
    EXPECT_EQ((**connections_->find_by_id("CON1")).client_process_info, closed.client_process_info);
}

TEST_F(ConnectionRecordRepo, SaveAllStoresEveryRecordOfTheBatchInOrder) {
    auto opened = connection_record("CON1", 100);
    auto closed = opened;
    closed.state = "completed";
    closed.closed_at = 200;
    closed.close_reason_message = "done";
    const auto other = connection_record("CON2", 150);
    const std::vector<ConnectionRecord> batch = {opened, other, closed};

    const auto outcomes = connections_->save_all(batch);

    ASSERT_EQ(outcomes.size(), 3U);
    for (const auto& outcome : outcomes)
        EXPECT_TRUE(outcome.has_value());
    // The later record of the same id wins, as when saved one by one.
    EXPECT_EQ(**connections_->find_by_id("CON1"), closed);
    EXPECT_EQ(**connections_->find_by_id("CON2"), other);
    EXPECT_TRUE(connections_->save_all({}).empty());
}

TEST_F(ConnectionRecordRepo, UnknownIdsAreNoErrors) {
    auto found = connections_->find_by_id("nope");
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->has_value());
    EXPECT_TRUE(connections_->close("nope", std::nullopt, std::nullopt).has_value());
    EXPECT_TRUE(connections_->update_state("nope", "completed").has_value());
    EXPECT_TRUE(connections_->update_server_addr("nope", "1.2.3.4:5").has_value());
    EXPECT_TRUE(connections_->list_all()->empty());
}

TEST_F(ConnectionRecordRepo, CloseUpdateStateAndServerAddr) {
    ASSERT_TRUE(connections_->save(connection_record("CON1")).has_value());
    ASSERT_TRUE(connections_->update_server_addr("CON1", "1.2.3.4:80").has_value());
    ASSERT_TRUE(connections_->close("CON1", R"({"Error":"boom"})", "msg").has_value());
    auto row = **connections_->find_by_id("CON1");
    EXPECT_EQ(row.state, "completed");
    EXPECT_EQ(row.server_addr, "1.2.3.4:80");
    EXPECT_EQ(row.close_reason, R"({"Error":"boom"})");
    EXPECT_EQ(row.close_reason_message, "msg");
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    ASSERT_TRUE(row.closed_at.has_value());
    EXPECT_NEAR(static_cast<double>(*row.closed_at), static_cast<double>(now), 5.0);
    ASSERT_TRUE(connections_->close("CON1", std::nullopt, std::nullopt).has_value());
    row = **connections_->find_by_id("CON1");
    EXPECT_FALSE(row.close_reason.has_value());
    ASSERT_TRUE(connections_->update_state("CON1", "active").has_value());
    EXPECT_EQ(connections_->list_active("active")->size(), 1u);
}

TEST_F(ConnectionRecordRepo, ListAllIsNewestFirst) {
    ASSERT_TRUE(connections_->save(connection_record("OLD", 1)).has_value());
    ASSERT_TRUE(connections_->save(connection_record("NEW", 3)).has_value());
    ASSERT_TRUE(connections_->save(connection_record("MID", 2)).has_value());
    auto rows = connections_->list_all();
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].id, "NEW");
    EXPECT_EQ((*rows)[1].id, "MID");
    EXPECT_EQ((*rows)[2].id, "OLD");
}

TEST_F(ConnectionRecordRepo, DeleteIfOrphanedKeepsReferencedConnections) {
    EXPECT_EQ(*connections_->delete_if_orphaned({}), 0u);
    store(session_record("S1", "USED"));
    ASSERT_TRUE(connections_->save(connection_record("FREE1")).has_value());
    ASSERT_TRUE(connections_->save(connection_record("FREE2")).has_value());
    auto listed = connections_->delete_if_orphaned({"FREE1", "FREE1", "USED", "UNKNOWN"});
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, 1u);
    EXPECT_TRUE(connections_->find_by_id("FREE2")->has_value());
    auto all = connections_->delete_if_orphaned({});
    EXPECT_EQ(*all, 1u);
    EXPECT_TRUE(connections_->find_by_id("USED")->has_value());
}

TEST_F(ConnectionRecordRepo, DeleteIfOrphanedOverTheWholeTableTakesSeveralBatches) {
    std::vector<ConnectionRecord> rows;
    for (int i = 0; i < 4500; ++i)
        rows.push_back(connection_record(fmt::format("FREE{}", i)));
    for (const auto& outcome : connections_->save_all(rows))
        ASSERT_TRUE(outcome.has_value());
    store(session_record("SES1", "USED"));
    auto deleted = connections_->delete_if_orphaned({});
    ASSERT_TRUE(deleted.has_value()) << deleted.error().to_string();
    EXPECT_EQ(*deleted, 4500u);
    const auto left = connections_->list_all();
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front().id, "USED");
}

TEST_F(ConnectionRecordRepo, DeletingAReferencedConnectionRowFailsWithTheForeignKeyText) {
    store(session_record("S1", "USED"));
    auto connection = pool_->get();
    auto failed = (*connection)->execute_batch("DELETE FROM connections WHERE id = 'USED'");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace kestrow::storage
