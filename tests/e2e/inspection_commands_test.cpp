// The inspection commands of the running program, called through its interface server after real
// traffic through the proxy: listing and filters against the database, details and bodies byte for
// byte, and the JSON, HAR and PCAP exports read back by independent readers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "kestrow/test_support/har_check.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr int kInspectionRequests = 300;

// "hello" compressed with gzip: the store keeps it exactly as the origin sent it.
const std::string kInspectionGzipBody(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36\x05\x00\x00\x00",
    25);

std::string inspection_large_body() {
    std::string body(200 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return body;
}

std::string inspection_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Json map_to(const std::string& target) {
    return Json::array({{{"type", "forward"}, {"subType", "service"}, {"target", target}}});
}

// What the test sent as request number `i`: host, method and path decide the filters' answers.
struct SentRequest {
    std::string url;
    std::string method;
    int status{200};
    std::string request_body;
};

SentRequest inspection_request(int i, std::uint16_t origin_port) {
    SentRequest r;
    const std::string host = i % 3 == 0   ? "alpha.test"
                             : i % 3 == 1 ? "beta.test"
                                          : "127.0.0.1:" + std::to_string(origin_port);
    r.method = i % 5 == 0 ? "POST" : "GET";
    r.status = i % 7 == 0 ? 404 : 200;
    r.url = "http://" + host + (r.status == 404 ? "/missing/" : "/small/") + std::to_string(i);
    if (r.method == "POST")
        r.request_body = "posted body " + std::to_string(i);
    return r;
}

TEST(InspectionCommands, ListFilterReadAndExportAfterRealTraffic) {
    TempHome home;
    const std::string large = inspection_large_body();
    ScriptedOrigin origin([&large](const ReceivedRequest& request) {
        if (request.target == "/large")
            return http_answer(200, "OK", large, {{"Content-Type", "application/octet-stream"}});
        if (request.target == "/gzip")
            return http_answer(200, "OK", kInspectionGzipBody,
                               {{"Content-Encoding", "gzip"}, {"Content-Type", "text/plain"}});
        if (request.target.starts_with("/missing/"))
            return http_answer(404, "Not Found", "nothing at " + request.target);
        return http_answer(200, "OK", "small " + request.target + " " + request.body,
                           {{"Content-Type", "text/plain"}});
    });
    const Json rules = Json::array({rule("alpha", "alpha.test", "/*", map_to(origin.base_url())),
                                    rule("beta", "beta.test", "/*", map_to(origin.base_url()))});
    Program program(home.path(), false, {}, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    // The large and the compressed body first: the oldest sessions, at the end of the exports.
    ASSERT_EQ(curl(program, origin.base_url() + "/large").body, large) << program.log();
    ASSERT_EQ(curl(program, origin.base_url() + "/gzip").body, kInspectionGzipBody);
    // The rest in batches: one curl runs many requests one after another (its "--next" separates them).
    std::vector<SentRequest> sent;
    constexpr int kBatch = 25;
    for (int start = 2; start < kInspectionRequests; start += kBatch) {
        std::string command = "curl";
        std::string expected;
        for (int i = start; i < std::min(start + kBatch, kInspectionRequests); ++i) {
            const auto r = inspection_request(i, origin.port());
            command += i == start ? " " : " --next ";
            command += "-s -o /dev/null -w '%{http_code}\\n' --max-time 20 -x " + program.proxy_url() + " ";
            if (r.method == "POST") {
                command += "-X POST -H 'Content-Type: text/plain' --data-binary '" + r.request_body + "' ";
            }
            command += "'" + r.url + "'";
            expected += std::to_string(r.status) + "\n";
            sent.push_back(r);
        }
        ASSERT_EQ(capture(command), expected) << command << program.log();
    }
    const auto db = program.database();
    ASSERT_EQ(
        wait_for_rows(db, "SELECT COUNT(*) FROM sessions WHERE state = 'completed' HAVING COUNT(*) >= 300"),
        "300\n")
        << program.log();

    // --- pages of 200 match the database ---
    std::map<std::string, std::string> stored;  // id -> "method url status"
    {
        std::istringstream rows(
            query(db, "SELECT id || '|' || method || ' ' || url || ' ' || status_code FROM sessions"));
        for (std::string line; std::getline(rows, line);)
            stored[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1);
    }
    ASSERT_EQ(stored.size(), 300u);
    std::set<std::string> listed;
    for (int page = 1; page <= 2; ++page) {
        const auto answer = ipc(program, "list_sessions", {{"filter", {{"page", page}, {"page_size", 200}}}});
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body.at("total"), 300);
        EXPECT_EQ(answer.body.at("sessions").size(), page == 1 ? 200u : 100u);
        std::uint64_t previous = UINT64_MAX;
        for (const auto& s : answer.body.at("sessions")) {
            const auto id = s.at("id").get<std::string>();
            listed.insert(id);
            EXPECT_LE(s.at("created_at").get<std::uint64_t>(), previous);  // newest first
            previous = s.at("created_at").get<std::uint64_t>();
            EXPECT_EQ(stored[id], s.at("method").get<std::string>() + " " + s.at("url").get<std::string>() +
                                      " " + std::to_string(s.at("status_code").get<int>()));
        }
    }
    EXPECT_EQ(listed.size(), 300u);
    const auto too_big = ipc(program, "list_sessions", {{"filter", {{"page_size", 5000}}}});
    EXPECT_EQ(too_big.status, 400);
    EXPECT_EQ(too_big.body, "Failed to list sessions: page_size must be between 1 and 1000");

    // --- filters by host, method and status find the right rows ---
    auto count_sent = [&](auto predicate) {
        return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), predicate));
    };
    struct FilterCase {
        Json filter;
        std::size_t expected;
        std::string sql;
    };
    const std::vector<FilterCase> filters = {
        {{{"domain", "alpha.test"}, {"page_size", 1000}},
         count_sent([](const SentRequest& r) { return r.url.find("alpha.test") != std::string::npos; }),
         "SELECT COUNT(*) FROM sessions WHERE url LIKE '%alpha.test%'"},
        {{{"method", "POST"}, {"page_size", 1000}},
         count_sent([](const SentRequest& r) { return r.method == "POST"; }),
         "SELECT COUNT(*) FROM sessions WHERE method = 'POST'"},
        {{{"status_code", 404}, {"page_size", 1000}},
         count_sent([](const SentRequest& r) { return r.status == 404; }),
         "SELECT COUNT(*) FROM sessions WHERE status_code = 404"},
        {{{"domain", "beta.test"}, {"method", "POST"}, {"status_code", 404}},
         count_sent([](const SentRequest& r) {
             return r.url.find("beta.test") != std::string::npos && r.method == "POST" && r.status == 404;
         }),
         "SELECT COUNT(*) FROM sessions WHERE url LIKE '%beta.test%' AND method = 'POST' AND status_code = "
         "404"},
    };
    for (const auto& c : filters) {
        const auto answer = ipc(program, "list_sessions", {{"filter", c.filter}});
        ASSERT_EQ(answer.status, 200) << c.filter << answer.body;
        EXPECT_EQ(answer.body.at("total"), c.expected) << c.filter;
        EXPECT_EQ(std::to_string(c.expected) + "\n", query(db, c.sql)) << c.filter;
        for (const auto& s : answer.body.at("sessions")) {
            if (c.filter.contains("method")) {
                EXPECT_EQ(s.at("method"), c.filter.at("method"));
            }
            if (c.filter.contains("status_code")) {
                EXPECT_EQ(s.at("status_code"), c.filter.at("status_code"));
            }
            if (c.filter.contains("domain")) {
                EXPECT_NE(s.at("url").get<std::string>().find(c.filter.at("domain").get<std::string>()),
                          std::string::npos);
            }
        }
    }

    // --- details and bodies, byte for byte ---
    auto session_id_of = [&](const std::string& url) {
        std::string id = query(db, "SELECT id FROM sessions WHERE url = '" + url + "'");
        if (!id.empty())
            id.pop_back();
        return id;
    };
    auto body_of = [&](const std::string& id, const char* type) {
        const auto answer = ipc(program, "get_session_body", {{"sessionId", id}, {"bodyType", type}});
        EXPECT_EQ(answer.status, 200) << answer.body;
        return bytes_text(answer.body);
    };
    const auto post = inspection_request(10, origin.port());
    const auto post_id = session_id_of(post.url);
    ASSERT_FALSE(post_id.empty());
    const auto detail = ipc(program, "get_session_detail", {{"sessionId", post_id}});
    ASSERT_EQ(detail.status, 200) << detail.body;
    EXPECT_EQ(detail.body.size(), 23u);
    EXPECT_EQ(detail.body.at("id"), post_id);
    EXPECT_EQ(detail.body.at("method"), "POST");
    EXPECT_EQ(detail.body.at("url"), post.url);
    EXPECT_EQ(detail.body.at("status_code"), 200);
    EXPECT_EQ(detail.body.at("has_request_body"), true);
    EXPECT_EQ(detail.body.at("has_response_body"), true);
    EXPECT_EQ(detail.body.at("request_headers").value("Content-Type", ""), "text/plain");
    EXPECT_EQ(detail.body.at("connection_id").get<std::string>() + "\n",
              query(db, "SELECT connection_id FROM sessions WHERE id = '" + post_id + "'"));
    // A small response body is kept in its row.
    EXPECT_EQ(query(db, "SELECT response_body_type FROM sessions WHERE id = '" + post_id + "'"), "memory\n");
    EXPECT_EQ(body_of(post_id, "Request"), post.request_body);
    EXPECT_EQ(body_of(post_id, "Response"), "small /small/10 " + post.request_body);

    const auto large_id = session_id_of(origin.base_url() + "/large");
    EXPECT_EQ(query(db, "SELECT response_body_type FROM sessions WHERE id = '" + large_id + "'"), "file\n");
    EXPECT_EQ(body_of(large_id, "Response"), large);
    const auto gzip_id = session_id_of(origin.base_url() + "/gzip");
    EXPECT_EQ(body_of(gzip_id, "Response"), kInspectionGzipBody);
    EXPECT_EQ(body_of(gzip_id, "Request"), "");

    // A body file exported into a new directory: private directory and file, the same bytes.
    const fs::path export_dir = home.path() / "exports";
    const auto exported = ipc(
        program, "export_session_body_to_directory",
        {{"sessionId", large_id}, {"bodyType", "Response"}, {"targetDir", (export_dir / "bodies").string()}});
    ASSERT_EQ(exported.status, 200) << exported.body;
    const fs::path exported_file(exported.body.get<std::string>());
    EXPECT_EQ(exported_file.parent_path(), export_dir / "bodies");
    EXPECT_EQ(inspection_file_text(exported_file), large);
    struct stat info {};
    ASSERT_EQ(::stat(exported_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((export_dir / "bodies").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // --- the exports hold every stored session, newest first, and answer how many ---
    Json all_sessions = Json::array();
    for (int page = 1; page <= 2; ++page) {
        const auto answer = ipc(program, "list_sessions", {{"filter", {{"page", page}, {"page_size", 200}}}});
        ASSERT_EQ(answer.status, 200) << answer.body;
        for (const auto& s : answer.body.at("sessions"))
            all_sessions.push_back(s);
    }
    ASSERT_EQ(all_sessions.size(), 300u);
    const Json all_written = {{"written", 300}};
    const fs::path json_file = export_dir / "sessions.json";
    const auto json_answer = ipc(program, "export_logs", {{"path", json_file.string()}, {"format", "Json"}});
    ASSERT_EQ(json_answer.status, 200) << json_answer.body;
    EXPECT_EQ(json_answer.body, all_written);
    // Sessions created in the same second may come in either order.
    const auto by_id = [](Json sessions) {
        std::map<std::string, Json> out;
        for (auto& s : sessions) {
            auto id = s.at("id").get<std::string>();
            out[std::move(id)] = std::move(s);
        }
        return out;
    };
    const auto exported_sessions = Json::parse(inspection_file_text(json_file));
    EXPECT_EQ(by_id(exported_sessions), by_id(all_sessions));
    for (std::size_t i = 0; i + 1 < exported_sessions.size(); ++i) {
        EXPECT_GE(exported_sessions[i].at("created_at").get<std::uint64_t>(),
                  exported_sessions[i + 1].at("created_at").get<std::uint64_t>());
    }

    // --- HAR export passes the schema check ---
    const fs::path har_file = export_dir / "sessions.har";
    const auto har_answer = ipc(program, "export_logs", {{"path", har_file.string()}, {"format", "Har"}});
    ASSERT_EQ(har_answer.status, 200) << har_answer.body;
    EXPECT_EQ(har_answer.body, all_written);
    const auto har = Json::parse(inspection_file_text(har_file));
    kestrow::test_support::HarChecker checker;
    EXPECT_EQ(checker.check(har), std::vector<std::string>{});
    ASSERT_EQ(har.at("log").at("entries").size(), 300u);
    for (std::size_t i = 0; i < 300; ++i) {
        EXPECT_EQ(har.at("log").at("entries")[i].at("request").at("url"), exported_sessions[i].at("url"));
    }
    // The npm validator of the HAR tests, when it was installed.
    const fs::path validator_dir = fs::path(__FILE__).parent_path().parent_path().parent_path() / "libs" /
                                   "kestrow-storage" / "tests" / "har";
    if (fs::exists(validator_dir / "node_modules" / "har-validator") && !capture("command -v node").empty()) {
        const auto verdict = capture("node '" + (validator_dir / "validate.js").string() + "' '" +
                                     har_file.string() + "' 2>&1; echo \"exit=$?\"");
        EXPECT_NE(verdict.find("exit=0"), std::string::npos) << verdict;
    }

    // --- PCAP export read by tshark ---
    const fs::path pcap_file = export_dir / "sessions.pcap";
    const auto pcap_answer = ipc(program, "export_logs", {{"path", pcap_file.string()}, {"format", "Pcap"}});
    ASSERT_EQ(pcap_answer.status, 200) << pcap_answer.body;
    EXPECT_EQ(pcap_answer.body, all_written);
    if (capture("command -v tshark").empty()) {
        GTEST_SKIP() << "tshark is not installed: the PCAP export was not read back";
    }
    const std::string tshark =
        "tshark -n -r '" + pcap_file.string() +
        "' -o tcp.analyze_sequence_numbers:FALSE -d tcp.port==" + std::to_string(origin.port()) + ",http ";
    // One TCP conversation per exchange.
    const auto streams = capture(tshark + "-T fields -e tcp.stream 2>/dev/null | sort -u");
    EXPECT_EQ(std::count(streams.begin(), streams.end(), '\n'), 300) << streams;
    const auto requests = capture(
        tshark +
        "-Y http.request -T fields -e http.request.method -e http.host -e http.request.uri 2>/dev/null");
    const auto responses = capture(tshark + "-Y http.response -T fields -e http.response.code 2>/dev/null");
    EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 300) << requests;
    EXPECT_EQ(std::count(responses.begin(), responses.end(), '\n'), 300) << responses;
    // Newest first, in the order of the JSON export: its first session is the first frame (the host
    // there is the one the request went to, which a mapping rule may have changed).
    const auto& newest = exported_sessions.front();
    const auto newest_url = newest.at("url").get<std::string>();
    const std::string newest_path = newest_url.substr(newest_url.find('/', 7));
    const std::string first_request = requests.substr(0, requests.find('\n'));
    EXPECT_EQ(first_request.substr(0, first_request.find('\t')), newest.at("method").get<std::string>());
    EXPECT_EQ(first_request.substr(first_request.rfind('\t') + 1), newest_path);
    EXPECT_EQ(responses.substr(0, responses.find('\n') + 1),
              std::to_string(newest.at("status_code").get<int>()) + "\n");
}

}  // namespace
