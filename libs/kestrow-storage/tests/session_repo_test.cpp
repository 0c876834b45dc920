#include "kestrow/storage/session_repo.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "kestrow/utils/base64.hpp"
#include "repo_fixture.hpp"

namespace kestrow::storage {
namespace {

using testing::RepoFixture;
using utils::HttpError;

class SessionRecordRepo : public RepoFixture {
  protected:
    std::vector<std::string> listed_ids(const std::optional<SessionQueryFilter>& filter) {
        auto page = sessions_->list_sessions(filter);
        EXPECT_TRUE(page.has_value());
        std::vector<std::string> ids;
        for (const auto& record : page->records)
            ids.push_back(record.id);
        return ids;
    }

    void write_file(const std::filesystem::path& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
};

TEST_F(SessionRecordRepo, SaveFindAndRoundTripEveryField) {
    auto record = session_record("SES1", "CON1", 4'102'444'800);  // year 2100: past 32 bits
    record.status_message = "OK";
    record.request_body = "aGVsbG8=";
    record.request_body_type = "memory";
    record.request_body_size = 5;
    record.response_body_size = 7'000'000'000;
    record.completed_at = 4'102'444'801;
    record.stream_id = 3;
    record.tls_info = R"({"alpn":"h2"})";
    record.proxy_protocol = "socks5";
    record.response_ssl_reason = "unknown";
    store(record);
    auto found = sessions_->find_by_id("SES1");
    ASSERT_TRUE(found.has_value());
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(**found, record);
    auto missing = sessions_->find_by_id("SES-unknown");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
}

TEST_F(SessionRecordRepo, AbsentOptionalsTakeTheColumnDefaults) {
    store(session_record("SES1", "CON1"));
    auto found = **sessions_->find_by_id("SES1");
    EXPECT_EQ(found.proxy_protocol, "http");
    EXPECT_FALSE(found.status_message.has_value());
}

TEST_F(SessionRecordRepo, MissingConnectionRowFailsWithTheForeignKeyText) {
    auto saved = sessions_->save(session_record("SES1", "CON-missing"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), HttpError::Kind::DatabaseError);
    EXPECT_EQ(saved.error().message(), "Failed to save session: FOREIGN KEY constraint failed");
    ASSERT_TRUE(connections_->save(connection_record("CON-missing")).has_value());
    EXPECT_TRUE(sessions_->save(session_record("SES1", "CON-missing")).has_value());
}

TEST_F(SessionRecordRepo, UpsertKeepsTheUsersMarksAndReplacesResults) {
    store(session_record("SES1", "CON1", 1000));
    ASSERT_TRUE(
        sessions_
            ->update_session_info("SES1", SessionMarks{.is_pinned = true, .note = "keep", .colors = "red"})
            .has_value());
    auto changed = session_record("SES1", "CON1", 2000);
    changed.url = "http://other.test/";
    changed.status_code = 404;
    changed.timing_json = R"({"total_ms":5})";
    changed.response_body_type = "memory";
    changed.response_body = "eA==";
    ASSERT_TRUE(sessions_->save(changed).has_value());

    auto page = sessions_->list_sessions(std::nullopt);
    ASSERT_EQ(page->total, 1);
    const auto row = **sessions_->find_by_id("SES1");
    EXPECT_TRUE(row.is_pinned);
    EXPECT_EQ(row.note, "keep");
    EXPECT_EQ(row.colors, "red");
    EXPECT_EQ(row.status_code, 404);
    EXPECT_EQ(row.timing_json, R"({"total_ms":5})");
    EXPECT_EQ(row.response_body, "eA==");
    EXPECT_EQ(row.created_at, 1000);
    EXPECT_EQ(row.url, "http://example.test/SES1");
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    EXPECT_NEAR(static_cast<double>(row.updated_at), static_cast<double>(now), 5.0);
}

TEST_F(SessionRecordRepo, PagingAndDefaults) {
    for (int i = 1; i <= 250; ++i)
        store(session_record(fmt::format("SES{:03}", i), "CON1", 1000 + i));
    auto page = sessions_->list_sessions(std::nullopt);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->total, 250);
    EXPECT_EQ(page->page, 1u);
    EXPECT_EQ(page->page_size, 200u);
    ASSERT_EQ(page->records.size(), 200u);
    EXPECT_EQ(page->records.front().id, "SES250");

    auto second = listed_ids(SessionQueryFilter{.page = 2, .page_size = 50});
    ASSERT_EQ(second.size(), 50u);
    EXPECT_EQ(second.front(), "SES200");
    EXPECT_EQ(listed_ids(SessionQueryFilter{.page = 0, .page_size = 10}),
              listed_ids(SessionQueryFilter{.page = 1, .page_size = 10}));
    auto empty = sessions_->list_sessions(SessionQueryFilter{.page_size = 0});
    EXPECT_TRUE(empty->records.empty());
    EXPECT_EQ(empty->total, 250);
    auto beyond = sessions_->list_sessions(SessionQueryFilter{.page = 100, .page_size = 50});
    EXPECT_TRUE(beyond->records.empty());
    EXPECT_EQ(beyond->total, 250);
    auto huge = sessions_->list_sessions(
        SessionQueryFilter{.page = std::numeric_limits<std::uint64_t>::max(), .page_size = 1u << 30});
    ASSERT_TRUE(huge.has_value());
    EXPECT_TRUE(huge->records.empty());
}

TEST_F(SessionRecordRepo, SortColumnsAndOrdersGoThroughAFixedTable) {
    auto a = session_record("A", "CON1", 10);
    a.status_code = 500;
    auto b = session_record("B", "CON1", 30);
    b.status_code = 100;
    auto c = session_record("C", "CON1", 20);
    c.status_code = 300;
    for (const auto& r : {a, b, c})
        store(r);
    struct Case {
        std::optional<std::string> sort_by;
        std::optional<std::string> sort_order;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, {"B", "C", "A"}},
        {"status_code", "asc", {"B", "C", "A"}},
        {"status_code", "desc", {"A", "C", "B"}},
        {"created_at", "ASC", {"A", "C", "B"}},
        {"created_at", "ascending", {"B", "C", "A"}},
        {"STATUS_CODE", "asc", {"A", "C", "B"}},
        {"method; DROP TABLE sessions", "asc", {"A", "C", "B"}},
        {"created_at", "asc; DROP TABLE sessions", {"B", "C", "A"}},
    };
    for (const auto& c2 : cases) {
        EXPECT_EQ(listed_ids(SessionQueryFilter{.sort_by = c2.sort_by, .sort_order = c2.sort_order}),
                  c2.expected)
            << c2.sort_by.value_or("-") << " " << c2.sort_order.value_or("-");
    }
    EXPECT_EQ(sessions_->list_sessions(std::nullopt)->total, 3);
}

TEST_F(SessionRecordRepo, FiltersAreBoundParameters) {
    auto a = session_record("A", "CON1", 100);
    a.url = "https://API.example.test/v1?q=1";
    a.method = "POST";
    auto b = session_record("B", "CON1", 200);
    b.url = "http://static.test/path/api";
    b.status_code = 404;
    auto c = session_record("C", "CON1", 300);
    c.url = "http://a_b.test/";
    auto d = session_record("D", "CON1", 400);
    d.url = "http://axb.test/'; DROP TABLE sessions; --";
    for (const auto& r : {a, b, c, d})
        store(r);
    ASSERT_TRUE(sessions_->update_session_info("B", SessionMarks{.is_pinned = true}).has_value());
    struct Case {
        SessionQueryFilter filter;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{.domain = "api"}, {"B", "A"}},
        {{.domain = "a_b"}, {"D", "C"}},  // underscore matches any one character
        {{.domain = "'; DROP TABLE sessions; --"}, {"D"}},
        {{.method = "POST"}, {"A"}},
        {{.method = "post"}, {}},
        {{.status_code = 404}, {"B"}},
        {{.time_range = std::pair<std::int64_t, std::int64_t>{200, 300}}, {"C", "B"}},
        {{.is_pinned = true}, {"B"}},
        {{.is_pinned = false, .is_important = false}, {"D", "C", "A"}},
        {{.domain = "test", .status_code = 200, .time_range = std::pair<std::int64_t, std::int64_t>{0, 350}},
         {"C", "A"}},
    };
    for (const auto& c2 : cases)
        EXPECT_EQ(listed_ids(c2.filter), c2.expected);
    EXPECT_EQ(sessions_->list_sessions(std::nullopt)->total, 4);
}

TEST_F(SessionRecordRepo, UpdateSessionInfoSetsOnlyWhatIsGiven) {
    store(session_record("SES1", "CON1"));
    ASSERT_TRUE(sessions_->update_session_info("SES1", SessionMarks{.is_important = true, .colors = "blue"})
                    .has_value());
    ASSERT_TRUE(sessions_->update_session_info("SES1", SessionMarks{.note = ""}).has_value());
    const auto row = **sessions_->find_by_id("SES1");
    EXPECT_TRUE(row.is_important);
    EXPECT_EQ(row.colors, "blue");
    EXPECT_EQ(row.note, "");
    auto nothing = sessions_->update_session_info("SES1", SessionMarks{});
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(nothing.error().message(),
              "Failed to update session: There are no changes to save. This query cannot be built");
    EXPECT_TRUE(sessions_->update_session_info("SES-unknown", SessionMarks{.is_pinned = true}).has_value());
}

TEST_F(SessionRecordRepo, BodiesInlineAndInFiles) {
    auto name = sessions_->write_body_to_file("file body bytes");
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->find('/'), std::string::npos);
    EXPECT_TRUE(name->ends_with(".body"));
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "body_cache" / *name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir_ / "body_cache").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto record = session_record("SES1", "CON1");
    record.request_body_type = "memory";
    record.request_body = utils::vec_to_base64(std::string_view("inline"));
    record.response_body_type = "file";
    record.response_body_path = *name;
    store(record);
    EXPECT_EQ(*sessions_->get_session_body("SES1", BodyPart::Request), "inline");
    EXPECT_EQ(*sessions_->get_session_body("SES1", BodyPart::Response), "file body bytes");

    // A full path inside the body directory is accepted too.
    record.response_body_path = (dir_ / "body_cache" / *name).string();
    ASSERT_TRUE(sessions_->save(record).has_value());
    EXPECT_EQ(*sessions_->get_session_body("SES1", BodyPart::Response), "file body bytes");
}

TEST_F(SessionRecordRepo, BodyEdgeCases) {
    struct Case {
        std::string kind;
        std::optional<std::string> inline_text;
        std::optional<std::string> path;
        std::string expected;
    };
    const Case cases[] = {
        {"memory", std::nullopt, std::nullopt, ""},
        {"memory", "not base64!", std::nullopt, ""},
        {"memory", "aGk", std::nullopt, ""},  // unpadded is not canonical
        {"memory", "", std::nullopt, ""},
        {"file", std::nullopt, std::nullopt, ""},
        {"File", "aGk=", "x.body", ""},
        {"none", "aGk=", std::nullopt, ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        auto record = session_record(fmt::format("S{}", i++), "CON1");
        record.request_body_type = c.kind;
        record.request_body = c.inline_text;
        record.request_body_path = c.path;
        store(record);
        auto body = sessions_->get_session_body(record.id, BodyPart::Request);
        ASSERT_TRUE(body.has_value()) << c.kind;
        EXPECT_EQ(*body, c.expected) << c.kind;
    }
    auto missing = sessions_->get_session_body("nope", BodyPart::Request);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "Session not found: Record not found");
    EXPECT_EQ(missing.error().kind(), HttpError::Kind::DatabaseError);

    auto gone = session_record("GONE", "CON1");
    gone.response_body_type = "file";
    gone.response_body_path = "removed_1.body";
    store(gone);
    auto failed = sessions_->get_session_body("GONE", BodyPart::Response);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), HttpError::Kind::BodyFileReadFailed);
    EXPECT_NE(failed.error().message().find((dir_ / "body_cache" / "removed_1.body").string()),
              std::string::npos);
}

TEST_F(SessionRecordRepo, StoredPathsCannotReachOutsideTheBodyDirectory) {
    write_file(dir_ / "secret.txt", "secret");
    const std::string outside[] = {"../secret.txt",
                                   (dir_ / "secret.txt").string(),
                                   "/etc/passwd",
                                   "..",
                                   ".",
                                   (dir_ / "body_cache" / ".." / "secret.txt").string()};
    int i = 0;
    for (const auto& path : outside) {
        auto record = session_record(fmt::format("S{}", i++), "CON1");
        record.request_body_type = "file";
        record.request_body_path = path;
        store(record);
        auto body = sessions_->get_session_body(record.id, BodyPart::Request);
        ASSERT_FALSE(body.has_value()) << path;
        EXPECT_EQ(body.error().kind(), HttpError::Kind::BodyFileReadFailed);
    }
    ASSERT_TRUE(sessions_->delete_all().has_value());
    EXPECT_TRUE(std::filesystem::exists(dir_ / "secret.txt"));
}

TEST_F(SessionRecordRepo, DeleteUnsavedKeepsMarkedSessionsAndRemovesTheirFiles) {
    auto file_body = [&](const std::string& id) {
        auto record = session_record(id, "CON1");
        record.response_body_type = "file";
        record.response_body_path = *sessions_->write_body_to_file(id);
        return record;
    };
    const auto pinned = file_body("PINNED");
    const auto plain = file_body("PLAIN");
    const auto noted = file_body("NOTED");
    for (const auto& r : {pinned, plain, noted})
        store(r);
    store(session_record("IMPORTANT", "CON2"));
    store(session_record("COLOURED", "CON2"));
    store(session_record("EMPTYNOTE", "CON3"));
    ASSERT_TRUE(sessions_->update_session_info("PINNED", SessionMarks{.is_pinned = true}).has_value());
    ASSERT_TRUE(sessions_->update_session_info("NOTED", SessionMarks{.note = "   "}).has_value());
    ASSERT_TRUE(sessions_->update_session_info("IMPORTANT", SessionMarks{.is_important = true}).has_value());
    ASSERT_TRUE(sessions_->update_session_info("COLOURED", SessionMarks{.colors = "red"}).has_value());
    ASSERT_TRUE(
        sessions_->update_session_info("EMPTYNOTE", SessionMarks{.note = "", .colors = ""}).has_value());

    auto unsaved_connections = sessions_->list_unsaved_connection_ids();
    ASSERT_TRUE(unsaved_connections.has_value());
    std::sort(unsaved_connections->begin(), unsaved_connections->end());
    EXPECT_EQ(*unsaved_connections, (std::vector<std::string>{"CON1", "CON3"}));
    auto all_connections = sessions_->list_all_connection_ids();
    EXPECT_EQ(all_connections->size(), 3u);

    auto deleted = sessions_->delete_unsaved();
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(*deleted, 3u);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "body_cache" / *pinned.response_body_path));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "body_cache" / *plain.response_body_path));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "body_cache" / *noted.response_body_path));
    EXPECT_EQ(sessions_->list_sessions(std::nullopt)->total, 3);
    EXPECT_EQ(*sessions_->delete_unsaved(), 0u);
}

TEST_F(SessionRecordRepo, DeleteUnsavedHandlesMoreRowsThanOneStatementMayBind) {
    ASSERT_TRUE(connections_->save(connection_record("CON1")).has_value());
    for (int i = 0; i < 1300; ++i)
        ASSERT_TRUE(sessions_->save(session_record(fmt::format("S{}", i), "CON1")).has_value());
    auto deleted = sessions_->delete_unsaved();
    ASSERT_TRUE(deleted.has_value()) << deleted.error().to_string();
    EXPECT_EQ(*deleted, 1300u);
    EXPECT_EQ(sessions_->list_sessions(std::nullopt)->total, 0);
}

TEST_F(SessionRecordRepo, DeleteUnsavedWaitsForTheWriterInsteadOfFailingOnTheLock) {
    ASSERT_TRUE(connections_->save(connection_record("CON1")).has_value());
    for (int i = 0; i < 2500; ++i)
        ASSERT_TRUE(sessions_->save(session_record(fmt::format("S{}", i), "CON1")).has_value());
    auto kept = session_record("KEPT", "CON1");
    kept.note = "keep me";
    store(kept);
    // A batch of recorded sessions holds the write lock longer than SQLite's busy wait.
    auto writer = pool_->writer();
    ASSERT_TRUE(writer.has_value()) << writer.error();
    ASSERT_TRUE((*writer)->execute_batch("BEGIN IMMEDIATE;").has_value());
    std::thread cleanup_thread([&] {
        auto deleted = sessions_->delete_unsaved();
        ASSERT_TRUE(deleted.has_value()) << deleted.error().to_string();
        EXPECT_EQ(*deleted, 2500u);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    ASSERT_TRUE((*writer)->execute_batch("COMMIT;").has_value());
    writer = std::unexpected(std::string("given back"));
    cleanup_thread.join();
    EXPECT_EQ(listed_ids(std::nullopt), std::vector<std::string>{"KEPT"});
}

// Dropping most of the store in one step frees pages without overwriting them one by one; the file
// is rebuilt instead, so once the program has closed it (as at exit) what was deleted is found neither
// in the file nor in its log; and references are enforced again afterwards.
TEST_F(SessionRecordRepo, DroppingMostSessionsLeavesNoTraceOfThemAndKeepsReferencesChecked) {
    ASSERT_TRUE(connections_->save(connection_record("CON1")).has_value());
    ASSERT_TRUE(connections_->save(connection_record("CON2")).has_value());
    for (int i = 0; i < 3000; ++i) {
        auto record = session_record(fmt::format("S{}", i), "CON1");
        record.url = fmt::format("https://gone.test/secret-token-{}", i);
        ASSERT_TRUE(sessions_->save(record).has_value());
    }
    auto kept = session_record("KEPT", "CON2");
    kept.note = "keep me";
    store(kept);

    ASSERT_EQ(*sessions_->delete_unsaved(), 3000u);
    EXPECT_EQ(listed_ids(std::nullopt), std::vector<std::string>{"KEPT"});
    ASSERT_EQ(*connections_->delete_if_orphaned({}), 1u);
    ASSERT_TRUE(sessions_->reclaim_free_space().has_value());
    auto orphan = sessions_->save(session_record("ORPHAN", "CON1"));
    ASSERT_FALSE(orphan.has_value());
    EXPECT_EQ(orphan.error().message(), "Failed to save session: FOREIGN KEY constraint failed");

    sessions_.reset();
    connections_.reset();
    pool_.reset();
    const auto contents = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto db = dir_ / "db/kestrow.db";
    for (const auto& file : {db, std::filesystem::path(db.string() + "-wal")})
        EXPECT_EQ(contents(file).find("secret-token-"), std::string::npos) << file;
    EXPECT_NE(contents(db).find("keep me"), std::string::npos);
}

// The stored-session limit drops the oldest unmarked sessions and keeps the marked ones, whether most
// rows go (in one step) or a few (in batches).
TEST_F(SessionRecordRepo, TrimKeepsTheNewestUnmarkedAndEveryMarkedSession) {
    struct Case {
        int stored;
        std::uint64_t keep;
    };
    for (const auto [stored, keep] : {Case{1200, 10}, Case{1200, 1100}}) {
        SCOPED_TRACE(keep);
        ASSERT_TRUE(sessions_->delete_all().has_value());
        ASSERT_TRUE(connections_->save(connection_record("CON1")).has_value());
        for (int i = 0; i < stored; ++i)
            ASSERT_TRUE(
                sessions_->save(session_record(fmt::format("S{:04}", i), "CON1", 1000 + i)).has_value());
        ASSERT_TRUE(sessions_->update_session_info("S0000", SessionMarks{.is_important = true}).has_value());

        auto trimmed = sessions_->trim_unsaved_to(keep);
        ASSERT_TRUE(trimmed.has_value()) << trimmed.error().to_string();
        EXPECT_EQ(*trimmed, stored - 1 - keep);
        const auto stored_id = [&](int i) {
            return sessions_->find_by_id(fmt::format("S{:04}", i))->has_value();
        };
        EXPECT_EQ(sessions_->list_sessions(std::nullopt)->total, static_cast<std::int64_t>(keep + 1));
        EXPECT_TRUE(stored_id(0));
        EXPECT_FALSE(stored_id(stored - static_cast<int>(keep) - 1));
        EXPECT_TRUE(stored_id(stored - static_cast<int>(keep)));
        EXPECT_TRUE(stored_id(stored - 1));
    }
}

TEST_F(SessionRecordRepo, BodyFilesNoRowNamesAreRemovedAndNamedOrNewOnesKept) {
    const auto dir = dir_ / "body_cache";
    auto named = session_record("SES1", "CON1");
    named.request_body_type = "file";
    named.request_body_path = *sessions_->write_body_to_file("request");
    named.response_body_type = "file";
    named.response_body_path = (dir / *sessions_->write_body_to_file("response")).string();
    store(named);
    std::vector<std::string> orphans;
    for (int i = 0; i < 3; ++i)
        orphans.push_back(*sessions_->write_body_to_file("left by a killed run"));
    write_file(dir / "notes.txt", "not a body file");
    const auto cutoff = std::filesystem::file_time_type::clock::now() + std::chrono::seconds(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Written by an exchange of this run, after the cut-off: not touched although no row names it.
    const auto in_flight = *sessions_->write_body_to_file("being captured");

    auto removed = sessions_->remove_unnamed_body_files(cutoff);
    ASSERT_TRUE(removed.has_value()) << removed.error().to_string();
    EXPECT_EQ(*removed, 3u);
    for (const auto& orphan : orphans)
        EXPECT_FALSE(std::filesystem::exists(dir / orphan)) << orphan;
    EXPECT_TRUE(std::filesystem::exists(dir / *named.request_body_path));
    EXPECT_TRUE(std::filesystem::exists(*named.response_body_path));
    EXPECT_TRUE(std::filesystem::exists(dir / in_flight));
    EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));
    EXPECT_EQ(*sessions_->remove_unnamed_body_files(cutoff), 0u);
}

TEST_F(SessionRecordRepo, DeleteAndDeleteAll) {
    auto record = session_record("SES1", "CON1");
    record.request_body_type = "file";
    record.request_body_path = *sessions_->write_body_to_file("x");
    store(record);
    store(session_record("SES2", "CON1"));
    ASSERT_TRUE(sessions_->delete_session("SES2").has_value());
    ASSERT_TRUE(sessions_->delete_session("unknown").has_value());
    EXPECT_EQ(sessions_->list_sessions(std::nullopt)->total, 1);
    auto deleted = sessions_->delete_all();
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(*deleted, 1u);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "body_cache" / *record.request_body_path));
}

TEST_F(SessionRecordRepo, FindByConnectionIdIsOldestFirst) {
    store(session_record("B", "CON1", 20));
    store(session_record("A", "CON1", 10));
    store(session_record("C", "CON2", 5));
    auto rows = sessions_->find_by_connection_id("CON1");
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].id, "A");
    EXPECT_EQ((*rows)[1].id, "B");
}

TEST_F(SessionRecordRepo, Statistics) {
    auto with = [&](const std::string& id, std::optional<std::string> domain,
                    std::optional<std::string> process, std::optional<std::string> dns) {
        auto r = session_record(id, "CON1");
        r.domain = std::move(domain);
        r.process_name = std::move(process);
        r.dns_source = std::move(dns);
        store(r);
    };
    with("1", "a.test", "curl", "rule");
    with("2", "a.test", "curl", " ");
    with("3", "b.test", "", "system_resolver");
    with("4", std::nullopt, std::nullopt, std::nullopt);
    auto domains = sessions_->run_stat_query(kDomainStatsSql, "Failed to get domain stats");
    ASSERT_TRUE(domains.has_value());
    ASSERT_EQ(domains->size(), 2u);
    EXPECT_EQ((*domains)[0], (StorageStatItem{"a.test", "a.test", 2}));
    auto processes = sessions_->run_stat_query(kProcessStatsSql, "Failed to get process stats");
    ASSERT_EQ(processes->size(), 2u);  // the empty name is a group of its own
    auto dns = sessions_->run_stat_query(kDnsSourceStatsSql, "Failed to get DNS source stats");
    ASSERT_EQ(dns->size(), 2u);
    auto bad = sessions_->run_stat_query("SELECT nope FROM nowhere", "Failed to get domain stats");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message().rfind("Failed to get domain stats: no such table", 0), 0u);
}

TEST_F(SessionRecordRepo, DeviceStatisticsFallBackToTheConnectionAddress) {
    auto connection_with = [&](const std::string& id, const std::string& addr) {
        auto c = connection_record(id);
        c.client_addr = addr;
        ASSERT_TRUE(connections_->save(c).has_value());
    };
    connection_with("C1", "10.0.0.2:5555");
    connection_with("C2", "not-an-address");
    connection_with("C3", "[::1]:443");
    connection_with("C4", " 192.168.1.9 ");
    auto session = [&](const std::string& id, const std::string& connection, std::optional<std::string> ip) {
        auto r = session_record(id, connection);
        r.client_ip = std::move(ip);
        ASSERT_TRUE(sessions_->save(r).has_value());
    };
    session("S1", "C1", "10.0.0.2");
    session("S2", "C1", std::nullopt);
    session("S3", "C2", std::nullopt);
    session("S4", "C3", "");
    session("S5", "C1", "   ");
    session("S6", "C4", std::nullopt);
    auto stats = sessions_->get_device_stats();
    ASSERT_TRUE(stats.has_value());
    const std::vector<StorageStatItem> expected = {
        {"10.0.0.2", "10.0.0.2", 2}, {"192.168.1.9", "192.168.1.9", 1}, {"::1", "::1", 1}};
    EXPECT_EQ(*stats, expected);
}

TEST_F(SessionRecordRepo, MatchedRuleStatistics) {
    auto with_rules = [&](const std::string& id, const std::string& json) {
        auto r = session_record(id, "CON1");
        r.matched_rules = json;
        store(r);
    };
    with_rules("1", R"([{"rule_id":" r1 ","rule_name":null,"matched_conditions":[],"action_type":"x"},
                        {"rule_id":"r1","rule_name":"dup","matched_conditions":[],"action_type":"x"}])");
    const std::string two_rules =
        R"([{"rule_id":"r1","rule_name":" Rule One ","matched_conditions":[],"action_type":"x"},
            {"rule_id":"r2","rule_name":"Two","matched_conditions":[],"action_type":"x"},
            {"rule_id":"  ","rule_name":"blank","matched_conditions":[],"action_type":"x"}])";
    with_rules("2", two_rules);
    with_rules("3", "[]");
    with_rules("4", "not json");
    // The same list stored again counts once per session; a later name does not replace the first.
    with_rules("5", two_rules);
    with_rules("6", R"([{"rule_id":"r2","rule_name":"Renamed","matched_conditions":[],"action_type":"x"}])");
    auto stats = sessions_->get_matched_rule_stats();
    ASSERT_TRUE(stats.has_value());
    const std::vector<StorageStatItem> expected = {{"r1", "Rule One", 3}, {"r2", "Two", 3}};
    EXPECT_EQ(*stats, expected);
}

TEST_F(SessionRecordRepo, CleanupOfBodyFiles) {
    const auto dir = dir_ / "body_cache";
    auto old_name = *sessions_->write_body_to_file("old");
    auto new_name = *sessions_->write_body_to_file("new");
    std::filesystem::create_directory(dir / "folder.body");
    write_file(dir / "notes.txt", "keep");
    std::filesystem::last_write_time(dir / old_name,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    EXPECT_EQ(sessions_->cleanup_orphaned_body_files(3600), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / old_name));
    EXPECT_TRUE(std::filesystem::exists(dir / new_name));

    std::filesystem::last_write_time(dir / new_name,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(3));
    EXPECT_EQ(sessions_->cleanup_orphaned_body_files(0), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.body"));

    auto another = *sessions_->write_body_to_file("x");
    sessions_->cleanup_on_shutdown();
    EXPECT_FALSE(std::filesystem::exists(dir / another));
    EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.body"));
}

TEST_F(SessionRecordRepo, UnwritableBodyDirectoryOnlyFailsTheWrites) {
    write_file(dir_ / "blocker", "a file where a directory should be");
    SqliteSessionRecordRepository repo(pool_, dir_ / "blocker" / "body_cache");
    auto written = repo.write_body_to_file("x");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), HttpError::Kind::BodyFileWriteFailed);
    EXPECT_EQ(written.error().message().rfind("Failed to write body to ", 0), 0u);
}

TEST_F(SessionRecordRepo, ConcurrentSavesFromManyThreads) {
    ASSERT_TRUE(connections_->save(connection_record("CON1")).has_value());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                if (!sessions_->save(session_record(fmt::format("T{}-{}", t, i), "CON1")).has_value())
                    ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(sessions_->list_sessions(std::nullopt)->total, 200);
}

}  // namespace
}  // namespace kestrow::storage
