#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestrow/storage/connection_repo.hpp"
#include "kestrow/storage/pool.hpp"
#include "kestrow/storage/session_repo.hpp"
#include "test_dir.hpp"

namespace kestrow::storage::testing {

// A fresh database file with the whole schema and both record repositories over it.
class RepoFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        auto pool = init_db_pool_with_config(dir_ / "db/kestrow.db", DbPoolSettings{.pool_max_size = 4});
        ASSERT_TRUE(pool.has_value()) << pool.error();
        pool_ = *pool;
        sessions_ = std::make_unique<SqliteSessionRecordRepository>(pool_, dir_ / "body_cache");
        connections_ = std::make_unique<SqliteConnectionRecordRepository>(pool_);
    }

    static ConnectionRecord connection_record(const std::string& id, std::int64_t created_at = 100) {
        ConnectionRecord r;
        r.id = id;
        r.client_addr = "127.0.0.1:50000";
        r.protocol = "http";
        r.state = "active";
        r.created_at = created_at;
        r.client_process_info = "null";
        return r;
    }

    static SessionRecord session_record(const std::string& id, const std::string& connection_id,
                                        std::int64_t created_at = 1000) {
        SessionRecord r;
        r.id = id;
        r.connection_id = connection_id;
        r.protocol = "http";
        r.method = "GET";
        r.url = "http://example.test/" + id;
        r.status_code = 200;
        r.request_headers = "{}";
        r.request_body_type = "none";
        r.response_headers = "{}";
        r.response_body_type = "none";
        r.response_set_cookies = "[]";
        r.matched_rules = "[]";
        r.timing_json = "{}";
        r.created_at = created_at;
        r.updated_at = created_at;
        r.state = "completed";
        return r;
    }

    // Saves a connection row (once) and the session.
    void store(const SessionRecord& record) {
        ASSERT_TRUE(connections_->save(connection_record(record.connection_id)).has_value());
        auto saved = sessions_->save(record);
        ASSERT_TRUE(saved.has_value()) << saved.error().to_string();
    }

    TempDir dir_;
    std::shared_ptr<DbPool> pool_;
    std::unique_ptr<SqliteSessionRecordRepository> sessions_;
    std::unique_ptr<SqliteConnectionRecordRepository> connections_;
};

}  // namespace kestrow::storage::testing
