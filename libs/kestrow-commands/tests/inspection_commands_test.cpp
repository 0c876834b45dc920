// The inspection commands through the router over a real SQLite store: sessions, bodies, marks,
// deletion, statistics, connections, body export and the file exports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "inspection_fixture.hpp"
#include "kestrow/core/session_summary.hpp"
#include "kestrow/storage/pcap.hpp"
#include "kestrow/test_support/har_check.hpp"
#include "kestrow/utils/url.hpp"

namespace kestrow::commands {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using ::testing::HasSubstr;
using testing::InspectionRouter;
using ::testing::StartsWith;
using testing::value_of;
using Json = utils::Json;

Json parse_json_text(std::string_view text) {
    return Json::parse(text);
}

std::vector<std::uint8_t> bytes_of_text(std::string_view text) {
    return {text.begin(), text.end()};
}

// Bytes that are not text, of the given length (a body file once 64 KiB or more).
std::vector<std::uint8_t> patterned_bytes(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>((i * 131 + seed) & 0xff);
    }
    return out;
}

std::string exported_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned permission_bits_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

core::Connection seed_connection(InspectionRouter& f, std::string id, std::string address, std::uint16_t port,
                                 std::string protocol = "HTTP",
                                 core::ConnectionState state = core::ConnectionState::Active,
                                 std::int64_t created_at = 1'000'000) {
    core::Connection c;
    c.id = std::move(id);
    c.client_addr = {boost::asio::ip::make_address(address), port};
    c.protocol = std::move(protocol);
    c.state = state;
    c.created_at = created_at;
    if (state == core::ConnectionState::Completed) {
        c.closed_at = created_at + 10;
    }
    EXPECT_TRUE(f.connections->save(c).has_value());
    return c;
}

struct SessionSeed {
    std::string id;
    std::string connection_id;
    std::string method = "GET";
    std::string url = "http://alpha.test/";
    std::uint16_t status = 200;
    std::uint64_t created_seconds = 1'700'000'000;
    core::BodyStorage request_body{};
    core::BodyStorage response_body{};
    core::HeaderMap request_headers{};
    core::HeaderMap response_headers{};
    std::optional<std::string> client_ip{};
    std::optional<std::string> process_name{};
};

core::Session seed_session(InspectionRouter& f, SessionSeed seed) {
    core::Session s;
    s.id = std::move(seed.id);
    s.connection_id = std::move(seed.connection_id);
    s.protocol = "http";
    s.method = std::move(seed.method);
    s.url = std::move(seed.url);
    s.status_code = seed.status;
    if (auto parsed = utils::Url::parse(s.url)) {
        s.domain = parsed->host();
    }
    s.request_headers = std::move(seed.request_headers);
    s.response_headers = std::move(seed.response_headers);
    s.request_body = std::move(seed.request_body);
    s.response_body = std::move(seed.response_body);
    s.client_ip = std::move(seed.client_ip);
    s.process_name = std::move(seed.process_name);
    s.created_at = seed.created_seconds * 1000;
    s.completed_at = s.created_at + 5;
    s.state = core::SessionState::Completed;
    const auto saved = f.sessions->save(s);
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().to_string());
    return s;
}

// --- answers of the Part's table: error texts and plain answers -----------------------------------

struct AnswerRow {
    const char* what;
    const char* command;
    const char* payload;  // "{dir}" stands for a fresh directory of the test
    const char* value;    // the JSON answer, or nullptr when an error is expected
    const char* error;    // the error text (or its start when `prefix_only`)
    bool prefix_only = false;
};

constexpr AnswerRow kAnswerRows[] = {
    {"detail of an unknown id", "get_session_detail", R"({"sessionId":"nope"})", nullptr,
     "Session not found: nope"},
    {"detail keeps the id as received", "get_session_detail", R"({"sessionId":" SES_A"})", nullptr,
     "Session not found:  SES_A"},
    {"body type in lower case", "get_session_body", R"({"sessionId":"SES_A","bodyType":"response"})", nullptr,
     "invalid args `bodyType` for command `get_session_body`: ", true},
    {"body of an unknown id", "get_session_body", R"({"sessionId":"nope","bodyType":"Request"})", nullptr,
     "Failed to get session body: Database error: Session not found: Record not found"},
    {"update without a mark", "update_session", R"({"sessionId":"SES_A","update":{}})", nullptr,
     "Failed to update session: Database error: Failed to update session: There are no changes to save. This "
     "query cannot be built"},
    {"update of an unknown id", "update_session", R"({"sessionId":"nope","update":{"note":"x"}})", "null",
     nullptr},
    {"delete of an unknown id", "delete_session", R"({"sessionId":"nope"})", "null", nullptr},
    {"page 0", "list_sessions", R"({"filter":{"page":0}})", nullptr,
     "Failed to list sessions: page must be 1 or more (pages are counted from 1)"},
    {"page size 0", "list_sessions", R"({"filter":{"page_size":0}})", nullptr,
     "Failed to list sessions: page_size must be between 1 and 1000"},
    {"huge page size", "list_sessions", R"({"filter":{"page_size":18446744073709551615}})", nullptr,
     "Failed to list sessions: page_size must be between 1 and 1000"},
    {"negative page size", "list_sessions", R"({"filter":{"page_size":-1}})", nullptr,
     "invalid args `filter` for command `list_sessions`: ", true},
    {"negative page", "list_sessions", R"({"filter":{"page":-3}})", nullptr,
     "invalid args `filter` for command `list_sessions`: ", true},
    {"a far page is empty", "list_sessions", R"({"filter":{"page":18446744073709551615,"page_size":1000}})",
     R"({"sessions":[],"total":3,"page":18446744073709551615,"page_size":1000})", nullptr},
    {"unknown connection", "get_connection", R"({"connectionId":"con1"})", nullptr,
     "Connection not found: con1"},
    {"closing an unknown connection", "close_connection", R"({"connectionId":"nope"})", "null", nullptr},
    {"negative limit", "list_all_connections", R"({"filter":{"limit":-1}})", nullptr,
     "invalid args `filter` for command `list_all_connections`: ", true},
    {"fractional offset", "list_all_connections", R"({"filter":{"offset":1.5}})", nullptr,
     "invalid args `filter` for command `list_all_connections`: ", true},
    {"state as text of another case", "list_all_connections", R"({"filter":{"state":"Active"}})",
     R"({"connections":[],"total":0})", nullptr},
    {"export format in lower case", "export_logs", R"({"path":"{dir}/x.json","format":"json"})", nullptr,
     "invalid args `format` for command `export_logs`: ", true},
    {"body export of an unknown session", "export_session_body_to_directory",
     R"({"sessionId":"nope","bodyType":"Request","targetDir":"{dir}/out"})", nullptr,
     "Session not found: nope"},
    {"body export of an absent body", "export_session_body_to_directory",
     R"({"sessionId":"SES_C","bodyType":"Request","targetDir":"{dir}/out"})", nullptr,
     "No body data available for export"},
    {"body export without a directory", "export_session_body_to_directory",
     R"({"sessionId":"SES_A","bodyType":"Request"})", nullptr,
     "invalid args `targetDir` for command `export_session_body_to_directory`: ", true},
};

void PrintTo(const AnswerRow& row, std::ostream* out) {
    *out << row.what;
}

class InspectionAnswers : public ::testing::TestWithParam<AnswerRow> {
  protected:
    static void SetUpTestSuite() {
        fixture_ = new InspectionRouter();
        seed_connection(*fixture_, "CON1", "127.0.0.1", 50000);
        seed_connection(*fixture_, "CON2", "127.0.0.1", 50001);
        seed_session(*fixture_, {.id = "SES_A",
                                 .connection_id = "CON1",
                                 .request_body = core::BodyStorage::memory(bytes_of_text("hello"))});
        seed_session(*fixture_, {.id = "SES_B", .connection_id = "CON1", .method = "POST"});
        seed_session(*fixture_, {.id = "SES_C", .connection_id = "CON2"});
    }
    static void TearDownTestSuite() { delete fixture_; }
    static inline InspectionRouter* fixture_ = nullptr;
};

TEST_P(InspectionAnswers, AnswerAsTheRowSays) {
    const AnswerRow& row = GetParam();
    test_support::TempDir dir;
    std::string payload = row.payload;
    for (auto at = payload.find("{dir}"); at != std::string::npos; at = payload.find("{dir}")) {
        payload.replace(at, 5, dir.path().string());
    }
    const auto answer = fixture_->call(row.command, parse_json_text(payload));
    ASSERT_TRUE(answer.has_value());
    if (row.value != nullptr) {
        EXPECT_EQ(value_of(answer), parse_json_text(row.value)) << error_of(answer);
    } else if (row.prefix_only) {
        EXPECT_THAT(error_of(answer), StartsWith(row.error));
    } else {
        EXPECT_EQ(error_of(answer), row.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, InspectionAnswers, ::testing::ValuesIn(kAnswerRows));

// --- listing ----------------------------------------------------------------------------------------

TEST(SessionCommands, ListingPagesFiltersAndSortsOverTheStore) {
    InspectionRouter f;
    seed_connection(f, "CON1", "127.0.0.1", 50000);
    const char* methods[] = {"GET", "POST", "PUT"};
    const std::uint16_t statuses[] = {200, 404, 500, 302};
    for (int i = 0; i < 250; ++i) {
        seed_session(f, {.id = fmt::format("SES{:04}", i),
                         .connection_id = "CON1",
                         .method = methods[i % 3],
                         .url = fmt::format("http://host{}.test/p/{}", i % 5, i),
                         .status = statuses[i % 4],
                         .created_seconds = 1'700'000'000 + static_cast<std::uint64_t>(i)});
    }
    auto ids_of = [](const Json& page) {
        std::vector<std::string> ids;
        for (const auto& s : page.at("sessions"))
            ids.push_back(s.at("id").get<std::string>());
        return ids;
    };
    for (const char* payload : {"{}", R"({"filter":null})", R"({"filter":{}})"}) {
        const auto first = value_of(f.call("list_sessions", parse_json_text(payload)));
        ASSERT_TRUE(first.has_value()) << payload;
        EXPECT_EQ(first->at("total"), 250);
        EXPECT_EQ(first->at("page"), 1);
        EXPECT_EQ(first->at("page_size"), 200);
        const auto ids = ids_of(*first);
        ASSERT_EQ(ids.size(), 200u);
        EXPECT_EQ(ids.front(), "SES0249");  // newest first
        EXPECT_EQ(ids.back(), "SES0050");
    }
    const auto second = value_of(f.call("list_sessions", parse_json_text(R"({"filter":{"page":2}})")));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(ids_of(*second).size(), 50u);
    EXPECT_EQ(ids_of(*second).front(), "SES0049");

    struct FilterCase {
        const char* filter;
        std::size_t expected;
    };
    const FilterCase cases[] = {
        {R"({"method":"POST","page_size":1000})", 83},
        {R"({"status_code":404,"page_size":1000})", 63},
        {R"({"domain":"host3.test","page_size":1000})", 50},
        {R"({"domain":"host3.test","method":"GET","status_code":302,"page_size":1000})", 5},
        // Filter values are data, never SQL.
        {R"({"domain":"' OR 1=1 --","page_size":1000})", 0},
        {R"({"method":"GET' OR '1'='1","page_size":1000})", 0},
        {R"({"sort_by":"id; DROP TABLE sessions; --","page_size":1000})", 250},
        {R"({"sort_order":"asc, SELECT 1","page_size":1000})", 250},
    };
    for (const auto& c : cases) {
        const auto page =
            value_of(f.call("list_sessions", parse_json_text(std::string(R"({"filter":)") + c.filter + "}")));
        ASSERT_TRUE(page.has_value()) << c.filter;
        EXPECT_EQ(page->at("total"), c.expected) << c.filter;
        EXPECT_EQ(page->at("sessions").size(), c.expected) << c.filter;
    }
    const auto ascending = value_of(
        f.call("list_sessions", parse_json_text(R"({"filter":{"sort_order":"ASC","page_size":3}})")));
    ASSERT_TRUE(ascending.has_value());
    EXPECT_EQ(ids_of(*ascending), (std::vector<std::string>{"SES0000", "SES0001", "SES0002"}));
}

// --- detail and bodies --------------------------------------------------------------------------------

TEST(SessionCommands, DetailHasItsKeysInOrderAndBodiesComeBackByteForByte) {
    InspectionRouter f;
    seed_connection(f, "CON1", "127.0.0.1", 50000);
    const auto small = bytes_of_text("name=value&x=1");
    const auto large = patterned_bytes(300 * 1024, 7);
    // A gzip stream is kept as it came: the store never decodes.
    const std::vector<std::uint8_t> gzip = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x03, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00, 0x86,
                                            0xa6, 0x10, 0x36, 0x05, 0x00, 0x00, 0x00};
    seed_session(f, {.id = "SES_SMALL",
                     .connection_id = "CON1",
                     .method = "POST",
                     .url = "http://alpha.test/form",
                     .request_body = core::BodyStorage::memory(small),
                     .response_body = core::BodyStorage::memory(gzip),
                     .request_headers = {{"Host", "alpha.test"}, {"Content-Type", "text/plain"}},
                     .response_headers = {{"Content-Encoding", "gzip"}},
                     .client_ip = "127.0.0.1"});
    seed_session(
        f, {.id = "SES_LARGE", .connection_id = "CON1", .response_body = core::BodyStorage::memory(large)});

    const auto detail =
        value_of(f.call("get_session_detail", parse_json_text(R"({"sessionId":"SES_SMALL"})")));
    ASSERT_TRUE(detail.has_value());
    std::vector<std::string> keys;
    for (auto it = detail->begin(); it != detail->end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                              "connection_id",
                                              "protocol",
                                              "method",
                                              "url",
                                              "status_code",
                                              "request_headers",
                                              "response_headers",
                                              "timing",
                                              "timing_detail",
                                              "tls",
                                              "proxy",
                                              "request",
                                              "response",
                                              "dns",
                                              "created_at",
                                              "has_request_body",
                                              "has_response_body",
                                              "client_ip",
                                              "client_port",
                                              "process_id",
                                              "process_name",
                                              "user_agent"}));
    EXPECT_EQ(detail->at("method"), "POST");
    EXPECT_EQ(detail->at("request_headers"),
              parse_json_text(R"({"Content-Type":"text/plain","Host":"alpha.test"})"));
    EXPECT_EQ(detail->at("created_at"), 1'700'000'000'000ull);
    EXPECT_EQ(detail->at("has_request_body"), true);
    EXPECT_EQ(detail->at("client_ip"), "127.0.0.1");
    EXPECT_EQ(detail->at("client_port"), nullptr);
    for (const char* key : {"timing_detail", "tls", "proxy", "request", "response", "dns"})
        EXPECT_EQ(detail->at(key), nullptr) << key;
    const auto no_body =
        value_of(f.call("get_session_detail", parse_json_text(R"({"sessionId":"SES_LARGE"})")));
    ASSERT_TRUE(no_body.has_value());
    EXPECT_EQ(no_body->at("has_request_body"), false);
    EXPECT_EQ(no_body->at("has_response_body"), true);

    struct BodyCase {
        const char* id;
        const char* type;
        const std::vector<std::uint8_t>* bytes;
    };
    const std::vector<std::uint8_t> none;
    const BodyCase cases[] = {{"SES_SMALL", "Request", &small},
                              {"SES_SMALL", "Response", &gzip},
                              {"SES_LARGE", "Response", &large},
                              {"SES_LARGE", "Request", &none}};
    for (const auto& c : cases) {
        const auto body = value_of(
            f.call("get_session_body",
                   parse_json_text(fmt::format(R"({{"sessionId":"{}","bodyType":"{}"}})", c.id, c.type))));
        ASSERT_TRUE(body.has_value()) << c.id << c.type;
        EXPECT_EQ(body->get<std::vector<std::uint8_t>>(), *c.bytes) << c.id << c.type;
    }
    // The large body lives in a file of the body directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.body_dir), fs::directory_iterator()), 1);
}

// --- marks and deletion -------------------------------------------------------------------------------

std::size_t body_file_count(const InspectionRouter& f) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(f.body_dir), fs::directory_iterator()));
}

TEST(SessionCommands, DeletingRemovesBodyFilesAndOrphanConnectionsButKeptSessionsStay) {
    InspectionRouter f;
    seed_connection(f, "CON1", "127.0.0.1", 50000);
    seed_connection(f, "CON2", "127.0.0.1", 50001);
    seed_connection(f, "CON3", "127.0.0.1", 50002);  // no session at all
    const auto big = patterned_bytes(70 * 1024, 1);
    for (const char* id :
         {"SES_KEEP_IMPORTANT", "SES_KEEP_NOTE", "SES_KEEP_COLOR", "SES_GONE1", "SES_GONE2"}) {
        seed_session(f, {.id = id,
                         .connection_id = std::string(id).starts_with("SES_KEEP") ? "CON1" : "CON2",
                         .response_body = core::BodyStorage::memory(big)});
    }
    ASSERT_EQ(body_file_count(f), 5u);
    const char* marks[][2] = {{"SES_KEEP_IMPORTANT", R"({"is_important":true})"},
                              {"SES_KEEP_NOTE", R"({"note":"look at this"})"},
                              {"SES_KEEP_COLOR", R"({"colors":"red"})"},
                              {"SES_GONE1", R"({"is_pinned":true})"}};
    for (const auto& [id, update] : marks) {
        EXPECT_EQ(value_of(f.call("update_session", parse_json_text(fmt::format(
                                                        R"({{"sessionId":"{}","update":{}}})", id, update)))),
                  Json(nullptr));
    }
    EXPECT_EQ(value_of(f.call("clear_unsaved_sessions", Json::object())), Json(nullptr));
    const auto left = value_of(f.call("list_sessions", Json::object()));
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->at("total"), 3);
    EXPECT_EQ(body_file_count(f), 3u);  // the kept sessions' files stay, the others' are gone
    const auto connections = value_of(f.call("list_connections", Json::object()));
    ASSERT_TRUE(connections.has_value());
    ASSERT_EQ(connections->size(), 1u);
    EXPECT_EQ(connections->at(0).at("id"), "CON1");
    for (const char* id : {"SES_KEEP_IMPORTANT", "SES_KEEP_NOTE", "SES_KEEP_COLOR"}) {
        const auto body = value_of(
            f.call("get_session_body",
                   parse_json_text(fmt::format(R"({{"sessionId":"{}","bodyType":"Response"}})", id))));
        ASSERT_TRUE(body.has_value()) << id;
        EXPECT_EQ(body->get<std::vector<std::uint8_t>>(), big) << id;
    }

    // Deleting one session removes its body file; the connection stays while another session uses it.
    EXPECT_EQ(value_of(f.call("delete_session", parse_json_text(R"({"sessionId":"SES_KEEP_NOTE"})"))),
              Json(nullptr));
    EXPECT_EQ(body_file_count(f), 2u);
    EXPECT_EQ(value_of(f.call("get_connection", parse_json_text(R"({"connectionId":"CON1"})")))->at("id"),
              "CON1");

    EXPECT_EQ(value_of(f.call("clear_sessions", Json::object())), Json(nullptr));
    EXPECT_EQ(value_of(f.call("list_sessions", Json::object()))->at("total"), 0);
    EXPECT_EQ(body_file_count(f), 0u);
    EXPECT_EQ(value_of(f.call("list_connections", Json::object())), Json::array());
}

// --- statistics ---------------------------------------------------------------------------------------

TEST(SessionCommands, StatisticsCountTheStoredSessions) {
    InspectionRouter f;
    for (const char* payload : {"get_domain_stats", "get_process_stats", "get_device_stats",
                                "get_matched_rule_stats", "get_dns_source_stats"}) {
        EXPECT_EQ(value_of(f.call(payload, Json::object())), Json::array()) << payload;
    }
    seed_connection(f, "CON1", "192.168.1.5", 53120);
    seed_connection(f, "CON2", "::1", 8080);
    int n = 0;
    auto add = [&](const char* connection, const char* url, std::optional<std::string> ip,
                   std::optional<std::string> process) {
        seed_session(f, {.id = fmt::format("SES{}", n++),
                         .connection_id = connection,
                         .url = url,
                         .client_ip = std::move(ip),
                         .process_name = std::move(process)});
    };
    add("CON1", "http://a.test/", std::nullopt, "curl");
    add("CON1", "http://a.test/x", "192.168.1.5", "curl");
    add("CON2", "http://a.test/y", std::nullopt, "wget");
    add("CON2", "http://b.test/", "10.0.0.9", std::nullopt);
    EXPECT_EQ(
        value_of(f.call("get_domain_stats", Json::object())),
        parse_json_text(
            R"([{"value":"a.test","label":"a.test","count":3},{"value":"b.test","label":"b.test","count":1}])"));
    EXPECT_EQ(
        value_of(f.call("get_process_stats", Json::object())),
        parse_json_text(
            R"([{"value":"curl","label":"curl","count":2},{"value":"wget","label":"wget","count":1}])"));
    EXPECT_EQ(value_of(f.call("get_device_stats", Json::object())),
              parse_json_text(R"([{"value":"192.168.1.5","label":"192.168.1.5","count":2},)"
                              R"({"value":"10.0.0.9","label":"10.0.0.9","count":1},)"
                              R"({"value":"::1","label":"::1","count":1}])"));
}

// --- connections ----------------------------------------------------------------------------------------

TEST(ConnectionCommands, FilterPageCloseAndCount) {
    InspectionRouter f;
    EXPECT_EQ(value_of(f.call("list_all_connections", Json::object())),
              parse_json_text(R"({"connections":[],"total":0})"));
    EXPECT_EQ(value_of(f.call("get_active_connections_count", Json::object())), Json(0));
    EXPECT_EQ(value_of(f.call("get_connection_stats", Json::object())),
              parse_json_text(R"({"total":0,"active":0,"completed":0,"by_protocol":{}})"));

    // Twenty connections, newest last created; the store lists newest first.
    for (int i = 0; i < 20; ++i) {
        const bool v6 = i % 4 == 3;
        seed_connection(f, fmt::format("CON{:02}", i), v6 ? "::1" : "127.0.0.1",
                        static_cast<std::uint16_t>(i == 0 ? 5432 : 54320 + i), i % 2 == 0 ? "HTTPS" : "HTTP",
                        i % 5 == 0 ? core::ConnectionState::Completed : core::ConnectionState::Active,
                        1'000'000 + i * 1000);
    }
    auto ids = [](const Json& answer) {
        std::vector<std::string> out;
        for (const auto& c : answer.at("connections"))
            out.push_back(c.at("id").get<std::string>());
        return out;
    };
    struct FilterCase {
        const char* filter;
        std::size_t total;
        std::vector<std::string> first_ids;  // the first ids of the answer (all of them when short)
        std::size_t returned;
    };
    const FilterCase cases[] = {
        {"null", 20, {"CON19", "CON18"}, 20},
        {"{}", 20, {"CON19"}, 20},
        {R"({"state":"active"})", 16, {"CON19", "CON18", "CON17", "CON16"}, 16},
        {R"({"state":"completed"})", 4, {"CON15", "CON10", "CON05", "CON00"}, 4},
        {R"({"state":"ACTIVE"})", 0, {}, 0},
        {R"({"protocol":"https"})", 10, {"CON18"}, 10},
        {R"({"protocol":"HTTP"})", 10, {"CON19"}, 10},
        {R"({"protocol":"HTT"})", 0, {}, 0},
        {R"({"client_addr":"::1"})", 5, {"CON19", "CON15"}, 5},
        {R"({"client_addr":":5432"})", 10, {"CON09", "CON08"}, 10},
        {R"({"offset":10,"limit":5})", 20, {"CON09", "CON08", "CON07", "CON06", "CON05"}, 5},
        {R"({"offset":25})", 20, {}, 0},
        {R"({"limit":0})", 20, {}, 0},
        {R"({"limit":18446744073709551615,"offset":18446744073709551615})", 20, {}, 0},
        {R"({"state":"active","protocol":"http","limit":2,"unknown":true})", 8, {"CON19", "CON17"}, 2},
    };
    for (const auto& c : cases) {
        const auto answer = value_of(
            f.call("list_all_connections", parse_json_text(std::string(R"({"filter":)") + c.filter + "}")));
        ASSERT_TRUE(answer.has_value()) << c.filter;
        EXPECT_EQ(answer->at("total"), c.total) << c.filter;
        const auto got = ids(*answer);
        EXPECT_EQ(got.size(), c.returned) << c.filter;
        for (std::size_t i = 0; i < c.first_ids.size() && i < got.size(); ++i)
            EXPECT_EQ(got[i], c.first_ids[i]) << c.filter;
    }
    EXPECT_EQ(value_of(f.call("get_active_connections_count", Json::object())), Json(16));
    EXPECT_EQ(
        value_of(f.call("get_connection_stats", Json::object())),
        parse_json_text(R"({"total":20,"active":16,"completed":4,"by_protocol":{"HTTP":10,"HTTPS":10}})"));

    EXPECT_EQ(value_of(f.call("close_connection", parse_json_text(R"({"connectionId":"CON19"})"))),
              Json(nullptr));
    const auto closed = value_of(f.call("get_connection", parse_json_text(R"({"connectionId":"CON19"})")));
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->at("state"), "Completed");
    EXPECT_EQ(closed->at("close_reason_message"), "Closed by user via API");
    EXPECT_EQ(value_of(f.call("get_active_connections_count", Json::object())), Json(15));
    EXPECT_EQ(value_of(f.call("list_connections", Json::object()))->size(), 20u);
}

// --- body export ---------------------------------------------------------------------------------------

TEST(SessionExport, BodiesGoIntoAPrivateDirectoryUnderSafeNames) {
    InspectionRouter f;
    test_support::TempDir out;
    seed_connection(f, "CON1", "127.0.0.1", 50000);
    const auto small = bytes_of_text("small body");
    const auto large = patterned_bytes(100 * 1024, 3);
    seed_session(
        f, {.id = "SES_MEM", .connection_id = "CON1", .response_body = core::BodyStorage::memory(small)});
    seed_session(
        f, {.id = "SES_FILE", .connection_id = "CON1", .response_body = core::BodyStorage::memory(large)});
    seed_session(
        f,
        {.id = "../../escape/..", .connection_id = "CON1", .request_body = core::BodyStorage::memory(small)});

    auto export_body = [&](const std::string& id, const char* type, const fs::path& dir) {
        Json payload = Json::object();
        payload["sessionId"] = id;
        payload["bodyType"] = type;
        payload["targetDir"] = dir.string();
        return f.call("export_session_body_to_directory", payload);
    };
    const fs::path target = out.path() / "new" / "nested";
    const auto written = value_of(export_body("SES_MEM", "Response", target));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->get<std::string>(), (target / "SES_MEM_response.body").string());
    EXPECT_EQ(exported_file_text(target / "SES_MEM_response.body"), "small body");
    EXPECT_EQ(permission_bits_of(target), 0700u);
    EXPECT_EQ(permission_bits_of(out.path() / "new"), 0700u);
    EXPECT_EQ(permission_bits_of(target / "SES_MEM_response.body"), 0600u);
    // Exporting again replaces the file (and only that file).
    std::ofstream(target / "SES_MEM_response.body") << "older content that is longer";
    EXPECT_EQ(value_of(export_body("SES_MEM", "Response", target)), *written);
    EXPECT_EQ(exported_file_text(target / "SES_MEM_response.body"), "small body");
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);

    // A body file is copied under its own name.
    const auto copied = value_of(export_body("SES_FILE", "Response", target));
    ASSERT_TRUE(copied.has_value());
    const fs::path copy(copied->get<std::string>());
    EXPECT_EQ(copy.parent_path(), target);
    EXPECT_THAT(copy.filename().string(), ::testing::EndsWith(".body"));
    EXPECT_NE(copy.filename().string(), "SES_FILE_response.body");
    EXPECT_TRUE(fs::exists(f.body_dir / copy.filename()));
    EXPECT_EQ(exported_file_text(copy), std::string(large.begin(), large.end()));
    EXPECT_EQ(permission_bits_of(copy), 0600u);

    // A name made from a session id stays inside the chosen directory.
    const auto escaped = value_of(export_body("../../escape/..", "Request", target));
    ASSERT_TRUE(escaped.has_value());
    EXPECT_EQ(fs::path(escaped->get<std::string>()).parent_path(), target);
    EXPECT_EQ(fs::path(escaped->get<std::string>()).filename(), "_._.._escape_.._request.body");
    EXPECT_FALSE(fs::exists(out.path() / "escape"));

    // The body file went missing.
    fs::remove(f.body_dir / copy.filename());
    EXPECT_EQ(error_of(export_body("SES_FILE", "Response", target)),
              "Body file not found: " + (f.body_dir / copy.filename()).string());

    // A directory below a regular file cannot be made.
    std::ofstream(out.path() / "plain") << "x";
    EXPECT_THAT(error_of(export_body("SES_MEM", "Response", out.path() / "plain" / "dir")),
                StartsWith("Failed to create target directory: "));
    // The directory is made even when there is no body to write.
    EXPECT_EQ(error_of(export_body("SES_MEM", "Request", out.path() / "empty")),
              "No body data available for export");
    EXPECT_TRUE(fs::is_directory(out.path() / "empty"));
}

// --- file exports ---------------------------------------------------------------------------------------

struct PcapRecord {
    std::vector<std::uint8_t> frame;
};

std::vector<PcapRecord> read_pcap(const fs::path& path) {
    const std::string text = exported_file_text(path);
    std::vector<PcapRecord> records;
    EXPECT_GE(text.size(), 24u);
    std::size_t at = 24;
    auto le32 = [&](std::size_t offset) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[offset])) |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[offset + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[offset + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[offset + 3])) << 24;
    };
    while (at + 16 <= text.size()) {
        const auto length = le32(at + 8);
        at += 16;
        if (at + length > text.size()) {
            ADD_FAILURE() << "truncated record";
            break;
        }
        records.push_back(
            {std::vector<std::uint8_t>(text.begin() + static_cast<std::ptrdiff_t>(at),
                                       text.begin() + static_cast<std::ptrdiff_t>(at + length))});
        at += length;
    }
    EXPECT_EQ(at, text.size());
    return records;
}

std::string payload_of(const PcapRecord& record) {
    return std::string(record.frame.begin() + storage::PcapWriter::kHeaderBytes, record.frame.end());
}

std::uint16_t destination_port_of(const PcapRecord& record) {
    return static_cast<std::uint16_t>(record.frame[36] << 8 | record.frame[37]);
}

class FileExports : public ::testing::Test {
  protected:
    void SetUp() override {
        seed_connection(f, "CON1", "127.0.0.1", 50000);
        seed_session(f, {.id = "SES_OLD",
                         .connection_id = "CON1",
                         .method = "GET",
                         .url = "http://h.test:8080/a?b=1",
                         .status = 402,
                         .created_seconds = 1'700'000'001,
                         .request_headers = {{"Accept", "*/*"}}});
        seed_session(f, {.id = "SES_MID",
                         .connection_id = "CON1",
                         .method = "POST",
                         .url = "https://h.test/post",
                         .status = 404,
                         .created_seconds = 1'700'000'002,
                         .request_body = core::BodyStorage::memory(bytes_of_text("a=1")),
                         .request_headers = {{"host", "h.test"}, {"Content-Length", "3"}}});
        seed_session(f, {.id = "SES_NEW",
                         .connection_id = "CON1",
                         .url = "not a url",
                         .created_seconds = 1'700'000'003,
                         .response_body = core::BodyStorage::memory(patterned_bytes(80 * 1024, 9))});
    }
    Json export_to(const fs::path& path, const char* format) {
        Json payload = Json::object();
        payload["path"] = path.string();
        payload["format"] = format;
        const auto answer = f.call("export_logs", payload);
        return answer && answer->index() == 0 ? std::get<0>(*answer) : Json(error_of(answer));
    }

    InspectionRouter f;
    test_support::TempDir out;
};

TEST_F(FileExports, JsonRoundTripsTheListedSummaries) {
    const auto path = out.path() / "exports" / "sessions.json";
    EXPECT_EQ(export_to(path, "Json"), Json({{"written", 3}}));
    EXPECT_EQ(permission_bits_of(path), 0600u);
    EXPECT_EQ(permission_bits_of(path.parent_path()), 0700u);
    const std::string text = exported_file_text(path);
    const auto parsed = Json::parse(text);
    EXPECT_EQ(parsed.dump(2), text);  // two spaces per level, no line break at the end
    const auto read = utils::read_json<std::vector<core::SessionSummary>>(parsed);
    ASSERT_TRUE(read.has_value());
    const auto listed = f.sessions->list_sessions(std::nullopt);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*read, listed->sessions);
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ(read->front().id, "SES_NEW");

    // Nothing stored: an empty array.
    EXPECT_EQ(value_of(f.call("clear_sessions", Json::object())), Json(nullptr));
    EXPECT_EQ(export_to(path, "Json"), Json({{"written", 0}}));
    EXPECT_EQ(exported_file_text(path), "[]");
}

TEST_F(FileExports, HarPassesTheSchemaCheck) {
    const auto path = out.path() / "sessions.har";
    EXPECT_EQ(export_to(path, "Har"), Json({{"written", 3}}));
    const std::string text = exported_file_text(path);
    const auto document = Json::parse(text);
    EXPECT_EQ(document.dump(2), text);
    test_support::HarChecker checker;
    EXPECT_EQ(checker.check(document), std::vector<std::string>{});
    const auto& entries = document.at("log").at("entries");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].at("request").at("url"), "not a url");
    EXPECT_EQ(entries[1].at("request").at("method"), "POST");
    EXPECT_EQ(entries[2].at("response").at("status"), 402);
    EXPECT_EQ(document.at("log").at("creator").at("name"), "Kestrow");

    // The check is not a formality.
    auto broken = document;
    broken["log"]["entries"][0]["request"].erase("cookies");
    broken["log"]["entries"][1]["comment"] = nullptr;
    broken["log"]["entries"][2]["startedDateTime"] = "yesterday";
    EXPECT_EQ(checker.check(broken).size(), 3u);
}

TEST_F(FileExports, PcapHoldsARequestAndAResponseFramePerSession) {
    const auto path = out.path() / "sessions.pcap";
    // "not a url" is left out of the file and of the count.
    EXPECT_EQ(export_to(path, "Pcap"), Json({{"written", 2}}));
    EXPECT_EQ(permission_bits_of(path), 0600u);
    auto records = read_pcap(path);
    // Each exchange is a conversation of its own; the frames that carry bytes are the messages.
    std::erase_if(records, [](const auto& record) { return payload_of(record).empty(); });
    // "not a url" is left out; newest first.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(payload_of(records[0]), "POST /post HTTP/1.1\r\nContent-Length: 3\r\nhost: h.test\r\n\r\na=1");
    EXPECT_EQ(destination_port_of(records[0]), 443);
    EXPECT_EQ(payload_of(records[1]), "HTTP/1.1 404 Not Found\r\n\r\n");
    EXPECT_EQ(payload_of(records[2]), "GET /a HTTP/1.1\r\nAccept: */*\r\nHost: h.test\r\n\r\n");
    EXPECT_EQ(destination_port_of(records[2]), 8080);
    EXPECT_EQ(payload_of(records[3]), "HTTP/1.1 402 Unknown\r\n\r\n");
    EXPECT_EQ(destination_port_of(records[3]), 49153);  // the second exchange's own client port
}

// More sessions than one page of the store, many of them created in the same second: every one is in
// each export once, newest first.
TEST_F(FileExports, EveryStoredSessionIsExportedWhateverTheirNumber) {
    constexpr int kStored = 450;
    for (int i = 0; i < kStored; ++i) {
        seed_session(f, {.id = fmt::format("SES_MANY_{:03}", i),
                         .connection_id = "CON1",
                         .url = fmt::format("http://h.test/many/{}", i),
                         .created_seconds = 1'700'000'100 + static_cast<std::uint64_t>(i / 7)});
    }
    const Json all = {{"written", kStored + 3}};
    const auto json_path = out.path() / "sessions.json";
    EXPECT_EQ(export_to(json_path, "Json"), all);
    const auto summaries = Json::parse(exported_file_text(json_path));
    ASSERT_EQ(summaries.size(), static_cast<std::size_t>(kStored + 3));
    std::set<std::string> ids;
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        ids.insert(summaries[i].at("id").get<std::string>());
        if (i > 0) {
            EXPECT_LE(summaries[i].at("created_at").get<std::uint64_t>(),
                      summaries[i - 1].at("created_at").get<std::uint64_t>());
        }
    }
    EXPECT_EQ(ids.size(), summaries.size());
    EXPECT_EQ(summaries.back().at("id"), "SES_OLD");

    const auto har_path = out.path() / "sessions.har";
    EXPECT_EQ(export_to(har_path, "Har"), all);
    const auto entries = Json::parse(exported_file_text(har_path)).at("log").at("entries");
    ASSERT_EQ(entries.size(), summaries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].at("request").at("url"), summaries[i].at("url"));

    // "not a url" has no frames.
    EXPECT_EQ(export_to(out.path() / "sessions.pcap", "Pcap"), Json({{"written", kStored + 2}}));
}

TEST_F(FileExports, AFailureMidwayLeavesNoPartialFileAndTheOldOneIntact) {
    seed_session(f, {.id = "SES_BIG",
                     .connection_id = "CON1",
                     .url = "http://h.test/big",
                     .created_seconds = 1'700'000'004,
                     .response_body = core::BodyStorage::memory(patterned_bytes(80 * 1024, 5))});
    const auto path = out.path() / "sessions.json";
    std::ofstream(path) << "previous export";
    // Writes past 1 KiB fail (the 80 KiB body of the newest session does not fit), as on a full disk.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto json = export_to(path, "Json");
    const auto pcap = export_to(out.path() / "sessions.pcap", "Pcap");
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    ASSERT_EQ(::sigaction(SIGXFSZ, &previous, nullptr), 0);

    EXPECT_EQ(json, Json(std::string("Failed to write JSON file: ") + std::strerror(EFBIG)));
    EXPECT_EQ(pcap, Json(std::string("Failed to write PCAP file: Failed to write packet data: ") +
                         std::strerror(EFBIG)));
    EXPECT_EQ(exported_file_text(path), "previous export");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"sessions.json"});
}

TEST_F(FileExports, AnExistingFileIsReplacedAndADirectoryIsNot) {
    const auto path = out.path() / "sessions.har";
    std::ofstream(path) << "old";
    EXPECT_EQ(export_to(path, "Har"), Json({{"written", 3}}));
    EXPECT_NE(exported_file_text(path), "old");
    EXPECT_EQ(permission_bits_of(path), 0600u);
    fs::create_directory(out.path() / "taken");
    EXPECT_THAT(export_to(out.path() / "taken", "Json").get<std::string>(),
                StartsWith("Failed to write JSON file: "));
    EXPECT_TRUE(fs::is_directory(out.path() / "taken"));
}

}  // namespace
}  // namespace kestrow::commands
