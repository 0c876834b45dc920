#include "kestrow/storage/har.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "run_command.hpp"
#include "test_dir.hpp"

namespace kestrow::storage {
namespace {

using testing::TempDir;

core::Session sample_session() {
    core::Session s;
    s.id = "SES1";
    s.connection_id = "CON1";
    s.protocol = "https";
    s.method = "GET";
    s.url = "https://example.test/p?x=1&y&z=a=b&";
    s.status_code = 200;
    s.request_headers = {{"Host", "example.test"}};
    s.response_headers = {{"content-type", "text/html"}};
    s.created_at = 1'769'934'605'999;  // 2026-02-01T08:30:05.999Z
    s.timing.dns_ms = 1;
    s.timing.tcp_ms = 2;
    s.timing.tls_ms = 3;
    s.timing.ttfb_ms = 4;
    s.timing.download_ms = 5;
    s.timing.total_ms = 12;
    return s;
}

TEST(Har, QueryStringPieces) {
    const auto params = parse_query_string("/p?x=1&y&z=a=b&");
    ASSERT_EQ(params.size(), 4u);
    const std::pair<std::string, std::string> expected[] = {{"x", "1"}, {"y", ""}, {"z", "a=b"}, {"", ""}};
    for (std::size_t i = 0; i < params.size(); ++i) {
        EXPECT_EQ(params[i].name, expected[i].first);
        EXPECT_EQ(params[i].value, expected[i].second);
    }
    EXPECT_TRUE(parse_query_string("/no-query").empty());
    EXPECT_EQ(parse_query_string("/p?a=%20#frag")[0].value, "%20#frag");
}

TEST(Har, StatusTexts) {
    const std::pair<std::uint16_t, std::string_view> cases[] = {
        {200, "OK"},      {418, "I'm a teapot"}, {299, "Unknown"},
        {306, "Unknown"}, {509, "Unknown"},      {511, "Network Authentication Required"},
        {0, "Unknown"}};
    for (const auto& [code, text] : cases)
        EXPECT_EQ(status_code_to_text(code), text) << code;
}

TEST(Har, DateTimes) {
    EXPECT_EQ(har_date_time(1500), "1970-01-01T00:00:01+00:00");
    EXPECT_EQ(har_date_time(1'769'934'605'999), "2026-02-01T08:30:05+00:00");
    EXPECT_EQ(har_date_time(std::numeric_limits<std::uint64_t>::max()), "1970-01-01T00:00:00+00:00");
}

TEST(Har, EntryMapping) {
    auto s = sample_session();
    auto entry = session_to_har_entry(s);
    EXPECT_EQ(entry.request.http_version, "HTTP/1.1");
    EXPECT_EQ(entry.response.content.mime_type, "text/html");
    EXPECT_EQ(entry.response.content.size, -1);
    EXPECT_EQ(entry.request.headers_size, -1);
    EXPECT_EQ(entry.connection, "CON1");
    s.protocol = "http2";
    EXPECT_EQ(session_to_har_entry(s).response.http_version, "HTTP/2");
    s.response_headers = {{"CONTENT-TYPE", "text/plain"}};
    EXPECT_EQ(session_to_har_entry(s).response.content.mime_type, "application/octet-stream");
    s.response_headers = {{"Content-Type", "image/png"}};
    EXPECT_EQ(session_to_har_entry(s).response.content.mime_type, "image/png");
}

TEST(Har, ExactDocumentText) {
    Har har;
    EXPECT_EQ(har.to_json(),
              "{\n  \"log\": {\n    \"version\": \"1.2\",\n    \"creator\": {\n      \"name\": \"Kestrow\",\n"
              "      \"version\": \"1.0.0\"\n    },\n    \"entries\": []\n  }\n}");
    auto s = sample_session();
    s.url = "http://a.test/";
    s.request_headers.clear();
    s.response_headers.clear();
    s.timing = {};
    har.add_entry(session_to_har_entry(s));
    const std::string expected = R"({
  "log": {
    "version": "1.2",
    "creator": {
      "name": "Kestrow",
      "version": "1.0.0"
    },
    "entries": [
      {
        "startedDateTime": "2026-02-01T08:30:05+00:00",
        "time": 0.0,
        "request": {
          "method": "GET",
          "url": "http://a.test/",
          "httpVersion": "HTTP/1.1",
          "cookies": [],
          "headers": [],
          "queryString": [],
          "headersSize": -1,
          "bodySize": -1
        },
        "response": {
          "status": 200,
          "statusText": "OK",
          "httpVersion": "HTTP/1.1",
          "cookies": [],
          "headers": [],
          "content": {
            "size": -1,
            "mimeType": "application/octet-stream",
            "comment": "Body content not included. Use get_session_body to retrieve."
          },
          "redirectURL": "",
          "headersSize": -1,
          "bodySize": -1
        },
        "cache": {},
        "timings": {
          "dns": 0.0,
          "connect": 0.0,
          "ssl": 0.0,
          "send": 0.0,
          "wait": 0.0,
          "receive": 0.0,
          "blocked": 0.0
        },
        "connection": "CON1"
      }
    ]
  }
})";
    EXPECT_EQ(har.to_json(), expected);
}

// The document written piece by piece is the document written whole, and both are nlohmann's own
// two-space layout of the same value.
TEST(Har, PiecesMakeTheWholeDocument) {
    for (std::size_t count : {0u, 1u, 3u}) {
        Har har;
        std::string pieces = har_text_head(har.log());
        for (std::size_t i = 0; i < count; ++i) {
            auto s = sample_session();
            s.url = "http://h.test/\u00e9?q=" + std::to_string(i);
            s.response_headers["X-Raw"] = "bad \xff byte";
            auto entry = session_to_har_entry(s);
            pieces += har_text_entry(entry, i == 0);
            har.add_entry(std::move(entry));
        }
        pieces += har_text_tail(count != 0);
        const std::string whole = har.to_json();
        EXPECT_EQ(pieces, whole) << count;
        EXPECT_EQ(nlohmann::ordered_json::parse(whole).dump(2), whole) << count;
    }
}

// The export is checked by a HAR 1.2 validator from the npm registry.
TEST(Har, ValidatorAcceptsTheExport) {
    const std::filesystem::path tool_dir = std::filesystem::path(KESTROW_TEST_DATA_DIR).parent_path() / "har";
    if (!std::filesystem::exists(tool_dir / "node_modules" / "har-validator") ||
        !testing::have_program("node")) {
        GTEST_SKIP() << "HAR validator not installed: run npm ci --prefix " << tool_dir.string();
    }
    TempDir dir;
    Har har;
    auto first = sample_session();
    har.add_entry(session_to_har_entry(first));
    auto second = sample_session();
    second.protocol = "http2";
    second.status_code = 299;
    second.method = "POST";
    second.url = "http://[::1]:8080/";
    second.response_headers = {{"Set-Cookie", "a=1"}, {"Content-Type", "application/json"}};
    har.add_entry(session_to_har_entry(second));
    const auto path = dir / "export.har";
    std::ofstream(path) << har.to_json();
    const auto result =
        testing::run_command("node " + (tool_dir / "validate.js").string() + " " + path.string());
    EXPECT_EQ(result.exit_code, 0) << result.output;

    // The validator really checks. A hand-made minimal entry passes; taking away the
    // required cookie lists, or writing a null where HAR wants a text (why absent optional
    // members are left out rather than written as null), makes it fail.
    const std::string request_head = R"({"method":"GET","url":"http://a/","httpVersion":"HTTP/1.1",)";
    const std::string request_tail = R"("headers":[],"queryString":[],"headersSize":-1,"bodySize":-1})";
    const std::string response_head = R"({"status":200,"statusText":"OK","httpVersion":"HTTP/1.1",)";
    const std::string response_tail =
        R"("headers":[],"content":{"size":-1,"mimeType":"x"},"redirectURL":"","headersSize":-1,"bodySize":-1})";
    auto document = [&](bool cookies, const std::string& extra) {
        const std::string lists = cookies ? R"("cookies":[],)" : "";
        return R"({"log":{"version":"1.2","creator":{"name":"x","version":"1"},"entries":[{)"
               R"("startedDateTime":"2026-02-01T08:30:05+00:00","time":0,"request":)" +
               request_head + lists + request_tail + R"(,"response":)" + response_head + lists +
               response_tail + R"(,"cache":{},"timings":{"send":0,"wait":0,"receive":0})" + extra + "}]}}";
    };
    const struct {
        const char* name;
        std::string text;
        bool valid;
    } cases[] = {
        {"minimal", document(true, ""), true},
        {"no-cookies", document(false, ""), false},
        {"null-comment", document(true, R"(,"comment":null)"), false},
        {"null-server-address", document(true, R"(,"serverIPAddress":null)"), false},
    };
    for (const auto& c : cases) {
        const auto file = dir / (std::string(c.name) + ".har");
        std::ofstream(file) << c.text;
        const auto checked =
            testing::run_command("node " + (tool_dir / "validate.js").string() + " " + file.string());
        EXPECT_EQ(checked.exit_code == 0, c.valid) << c.name << ": " << checked.output;
    }
}

}  // namespace
}  // namespace kestrow::storage
