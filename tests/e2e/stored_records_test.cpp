// Stored records as the interface and the exports give them: connection times in the unit of the
// live events, and a capture file whose every exchange a packet analyser decodes by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

std::int64_t unix_ms_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Opens a relayed tunnel to `authority`, sends a few bytes through it and leaves.
void open_tunnel(const Program& program, const std::string& authority) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), program.port()});
    boost::asio::write(
        socket, boost::asio::buffer("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
    std::string answer;
    boost::system::error_code error;
    boost::asio::read_until(socket, boost::asio::dynamic_buffer(answer), "\r\n\r\n", error);
    boost::asio::write(socket, boost::asio::buffer(std::string_view("ping")), error);
    socket.close();
}

TEST(StoredRecords, ConnectionTimesAreMillisecondsLikeTheLiveEvents) {
    TempHome home;
    ScriptedOrigin origin([](const ReceivedRequest&) { return http_answer(200, "OK", "ok"); });
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto before = unix_ms_now() - 1000;  // rows keep whole seconds
    ASSERT_EQ(curl(program, origin.base_url() + "/one").status, 200);
    wait_for_rows(program.database(), "SELECT id FROM connections WHERE closed_at IS NOT NULL");
    const auto after = unix_ms_now() + 1000;

    const auto listed = ipc(program, "list_connections");
    ASSERT_EQ(listed.status, 200) << listed.body.dump();
    ASSERT_FALSE(listed.body.empty());
    for (const auto& connection : listed.body) {
        const auto created = connection.at("created_at").get<std::int64_t>();
        EXPECT_GE(created, before) << connection.dump();
        EXPECT_LE(created, after) << connection.dump();
        if (!connection.at("closed_at").is_null()) {
            EXPECT_GE(connection.at("closed_at").get<std::int64_t>(), created - 1000) << connection.dump();
            EXPECT_LE(connection.at("closed_at").get<std::int64_t>(), after) << connection.dump();
        }
        const auto one = ipc(program, "get_connection", {{"connectionId", connection.at("id")}});
        ASSERT_EQ(one.status, 200) << one.body.dump();
        EXPECT_EQ(one.body.at("created_at"), connection.at("created_at"));
        EXPECT_EQ(one.body.at("closed_at"), connection.at("closed_at"));
    }
}

TEST(StoredRecords, EveryExportedExchangeDecodesInAPacketAnalyser) {
    if (capture("command -v tshark").empty()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    TempHome home;
    ScriptedOrigin origin([](const ReceivedRequest& request) {
        if (request.target.starts_with("/missing"))
            return http_answer(404, "Not Found", "no " + request.target);
        if (request.target.starts_with("/moved"))
            return http_answer(302, "Found", "", {{"Location", "/elsewhere"}});
        return http_answer(200, "OK", "page " + request.target);
    });
    ScriptedOrigin tunnel_origin([](const ReceivedRequest&) { return http_answer(200, "OK", "tunnelled"); });
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::vector<std::string> paths = {"/a", "/missing/1", "/moved", "/b", "/missing/2", "/c"};
    for (int round = 0; round < 2; ++round) {
        for (const auto& path : paths) {
            curl(program, origin.base_url() + path + std::to_string(round));
        }
        open_tunnel(program, "127.0.0.1:" + std::to_string(tunnel_origin.port()));
    }
    const std::size_t expected_sessions = 2 * (paths.size() + 1);
    wait_for_rows(program.database(),
                  "SELECT COUNT(*) FROM sessions HAVING COUNT(*) >= " + std::to_string(expected_sessions));
    // The tunnels' rows come once they have closed.
    wait_for_rows(
        program.database(),
        "SELECT COUNT(*) FROM sessions WHERE method = 'CONNECT' AND status_code = 200 HAVING COUNT(*) = 2");
    const auto listed = ipc(program, "list_sessions", {{"filter", {{"page_size", 1000}}}});
    ASSERT_EQ(listed.status, 200) << listed.body.dump();
    const auto& sessions = listed.body.at("sessions");
    ASSERT_EQ(sessions.size(), expected_sessions) << sessions.dump();

    const auto pcap_file = home.path() / "sessions.pcap";
    const auto exported = ipc(program, "export_logs", {{"path", pcap_file.string()}, {"format", "Pcap"}});
    ASSERT_EQ(exported.status, 200) << exported.body.dump();

    // Default analyser settings: no "decode as", sequence analysis on.
    const auto decoded = capture("tshark -n -r '" + pcap_file.string() +
                                 "' -Y http -T fields -E separator=/t -e tcp.stream -e http.request.method "
                                 "-e http.host -e http.request.uri -e http.response.code 2>/dev/null");
    struct Exchange {
        std::string method, host, uri, status;
    };
    std::map<std::string, Exchange> streams;
    std::istringstream lines(decoded);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');)
            fields.push_back(field);
        fields.resize(5);
        auto& exchange = streams[fields[0]];
        if (!fields[1].empty()) {
            exchange.method = fields[1];
            exchange.host = fields[2];
            exchange.uri = fields[3];
        }
        if (!fields[4].empty())
            exchange.status = fields[4];
    }
    std::multiset<std::string> seen;
    for (const auto& [stream, exchange] : streams) {
        const std::string url = exchange.method == "CONNECT" ? "https://" + exchange.uri
                                                             : "http://" + exchange.host + exchange.uri;
        seen.insert(exchange.method + " " + url + " " + exchange.status);
    }
    std::multiset<std::string> stored;
    for (const auto& session : sessions) {
        stored.insert(session.at("method").get<std::string>() + " " + session.at("url").get<std::string>() +
                      " " + std::to_string(session.at("status_code").get<int>()));
    }
    EXPECT_EQ(seen, stored) << decoded;
}

}  // namespace
