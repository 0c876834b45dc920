// How CONNECT tunnels are recorded, seen from outside: a relayed tunnel that carried its traffic and
// closed is a success, in its stored row and in the live events alike; an intercepted tunnel whose
// origin refuses the TLS handshake is a failure without a success status.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "bridge_client.hpp"
#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

std::string refused_answer(const ReceivedRequest& request) {
    return http_answer(200, "OK", "never sent " + request.target);
}

// An origin that reads until its client has ended, then has a last word (as a TLS server's closing
// alert) and closes: that word reaches a client that is gone already.
class LastWordOrigin {
  public:
    LastWordOrigin()
        : server_(
              [](boost::asio::ip::tcp::socket socket) {
                  std::string request;
                  boost::system::error_code error;
                  boost::asio::read(socket, boost::asio::dynamic_buffer(request), error);
                  boost::asio::write(socket, boost::asio::buffer(std::string_view("bye")), error);
                  std::this_thread::sleep_for(50ms);
              },
              nullptr, std::nullopt) {}

    std::string authority() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  private:
    LoopbackServer server_;
};

// A client that opens a tunnel, sends its request and closes its socket whole, as one does once it
// has what it wanted. Returns the proxy's answer to the CONNECT.
std::string tunnel_and_leave(const Program& program, const std::string& authority) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), program.port()});
    boost::asio::write(
        socket, boost::asio::buffer("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
    std::string answer;
    boost::system::error_code error;
    boost::asio::read_until(socket, boost::asio::dynamic_buffer(answer), "\r\n\r\n", error);
    boost::asio::write(socket, boost::asio::buffer(std::string_view("request")), error);
    socket.close();
    return answer;
}

constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

// Once the program serves: `times` tunnels, each left by its client as soon as its request is out.
void tunnel_and_leave_times(const Program& program, const LastWordOrigin& origin, int times) {
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    for (int i = 0; i < times; ++i)
        ASSERT_EQ(tunnel_and_leave(program, origin.authority()), kEstablished) << program.log();
}

// ----- relayed tunnels that end normally ------------------------------------------------------------

TEST(RelayedConnects, ATunnelThatCarriedItsTrafficAndClosedIsASuccess) {
    TempHome home;
    LastWordOrigin origin;
    // Inspection switched off: every CONNECT is relayed and recorded as one session.
    Program program(home.path(), false);
    constexpr int kTunnels = 3;
    ASSERT_NO_FATAL_FAILURE(tunnel_and_leave_times(program, origin, kTunnels));
    const std::string tunnels = "FROM sessions WHERE method = 'CONNECT' AND state = 'completed'";
    (void)wait_for_rows(program.database(),
                        "SELECT count(*) " + tunnels + " HAVING count(*) = " + std::to_string(kTunnels));
    const auto rows =
        query(program.database(),
              "SELECT status_code, error, coalesce(error_msg, '-'), response_body_size, count(*) " + tunnels +
                  " GROUP BY 1, 2, 3, 4");
    // Seven bytes out, three back.
    EXPECT_EQ(rows, "200|0|-|10|" + std::to_string(kTunnels) + "\n") << program.log();
}

TEST(RelayedConnects, ABypassedTunnelThatClosedEndsItsConnectionNormally) {
    TempHome home;
    LastWordOrigin origin;
    // The built-in bypass list holds the loopback hosts: the tunnel is relayed without a session.
    Program program(home.path(), true, {}, true);
    constexpr int kTunnels = 3;
    ASSERT_NO_FATAL_FAILURE(tunnel_and_leave_times(program, origin, kTunnels));
    const std::string closed = "FROM connections WHERE state = 'completed'";
    (void)wait_for_rows(program.database(),
                        "SELECT count(*) " + closed + " HAVING count(*) = " + std::to_string(kTunnels));
    const auto reasons =
        query(program.database(), "SELECT close_reason_message, count(*) " + closed + " GROUP BY 1");
    EXPECT_EQ(reasons, "Normal|" + std::to_string(kTunnels) + "\n") << program.log();
    EXPECT_EQ(query(program.database(), "SELECT count(*) FROM sessions"), "0\n");
}

TEST(RelayedConnects, TheLiveEventsCarryWhatTheStoredRowHolds) {
    TempHome home;
    LastWordOrigin origin;
    Program program(home.path(), false);
    const auto bridge = subscribed_bridge(program);
    ASSERT_NE(bridge, nullptr) << program.log();
    std::optional<Json> completed;
    bool requested = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!completed && std::chrono::steady_clock::now() < deadline) {
        for (const auto& message : bridge->next_messages(std::chrono::seconds(10))) {
            if (message.contains("id") && !requested) {
                requested = true;
                ASSERT_EQ(tunnel_and_leave(program, origin.authority()), kEstablished) << program.log();
            } else if (message.value("chan", 0) == 1 && message.contains("value")) {
                const auto& event = message["value"];
                if (event.value("type", "") == "SessionCompleted" &&
                    event["data"].value("method", "") == "CONNECT")
                    completed = event["data"];
            }
        }
    }
    ASSERT_TRUE(completed) << program.log();
    const auto& live = *completed;
    EXPECT_EQ(live["status_code"], 200) << live.dump();
    EXPECT_EQ(live["error"], false) << live.dump();
    ASSERT_TRUE(live["response"].is_object()) << live.dump();
    const auto& live_ssl = live["response"]["ssl"];
    ASSERT_TRUE(live_ssl.is_object())
        << "the live event says why the tunnel was not decrypted: " << live.dump();

    const auto session_id = live["session_id"].get<std::string>();
    EXPECT_EQ(wait_for_rows(program.database(),
                            "SELECT status_code, error FROM sessions WHERE id = '" + session_id + "'"),
              "200|0\n");
    // The stored row as the page reads it back.
    const auto listed = ipc(program, "list_sessions");
    ASSERT_EQ(listed.status, 200) << listed.body.dump();
    Json stored;
    for (const auto& summary : listed.body["sessions"]) {
        if (summary["id"] == session_id)
            stored = summary;
    }
    ASSERT_TRUE(stored.is_object()) << listed.body.dump();
    EXPECT_EQ(live_ssl.dump(), stored["response"]["ssl"].dump());
}

// ----- the server a connection reached -----------------------------------------------------------------

struct ReachedServerCase {
    std::string name;
    // curl options besides the proxy.
    std::string options;
};

void PrintTo(const ReachedServerCase& c, std::ostream* out) {
    *out << c.name;
}

class ReachedServer : public testing::TestWithParam<ReachedServerCase> {};

TEST_P(ReachedServer, IsStoredWithTheConnection) {
    TempHome home;
    ScriptedOrigin origin(
        [](const ReceivedRequest& request) { return http_answer(200, "OK", request.target); });
    // Inspection off: a tunnel is relayed as it came.
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto reply = curl(program, origin.base_url() + "/reached", GetParam().options);
    EXPECT_EQ(reply.exit_code, 0) << program.log();
    const auto row = wait_for_rows(
        program.database(), "SELECT coalesce(server_addr, '-') FROM connections WHERE state = 'completed'");
    EXPECT_EQ(row, "127.0.0.1:" + std::to_string(origin.port()) + "\n") << program.log();
}

INSTANTIATE_TEST_SUITE_P(Roads, ReachedServer,
                         testing::Values(ReachedServerCase{"PlainRequest", ""},
                                         ReachedServerCase{"RelayedTunnel", "--proxytunnel"}),
                         [](const testing::TestParamInfo<ReachedServerCase>& case_info) {
                             return case_info.param.name;
                         });

// ----- the timing of the first request of a connection --------------------------------------------------

TEST(SessionTiming, TheFirstByteTimeOfANewConnectionsRequestFitsInItsTotal) {
    TempHome home;
    ScriptedOrigin origin(
        [](const ReceivedRequest& request) { return http_answer(200, "OK", request.target); });
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    // Each curl opens a connection of its own: every request is the first of its connection.
    constexpr int kRequests = 5;
    for (int i = 0; i < kRequests; ++i)
        ASSERT_EQ(curl(program, origin.base_url() + "/timed").status, 200) << program.log();
    const std::string rows = "FROM sessions WHERE state = 'completed'";
    (void)wait_for_rows(program.database(),
                        "SELECT count(*) " + rows + " HAVING count(*) = " + std::to_string(kRequests));
    EXPECT_EQ(
        query(program.database(),
              "SELECT count(*) " + rows +
                  " AND json_extract(timing_json, '$.ttfb_ms') > json_extract(timing_json, '$.total_ms')"),
        "0\n")
        << query(program.database(), "SELECT timing_json " + rows);
}

// ----- an intercepted tunnel whose origin refuses the TLS handshake ------------------------------------

class InterceptedConnects : public testing::TestWithParam<ReachedServerCase> {};

// Whichever protocol the client speaks inside the tunnel, the request is answered 502 with the
// handshake's error and recorded so, and the tunnel's own row is a failure without a success status.
TEST_P(InterceptedConnects, AnOriginThatFailsTheTlsHandshakeLeavesTheTunnelFailedWithoutAStatus) {
    TempHome home;
    // The origin's certificate is trusted by nobody: the program's own handshake with it fails.
    const auto certificate = make_localhost_certificate(home.path(), "untrusted");
    ScriptedOrigin origin(refused_answer, certificate);
    const auto trusted = home.path() / "trusted.pem";
    Program program(home.path(), true, trusted);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    std::ofstream(trusted) << read_file(program.root_certificate());

    const std::string url = origin.base_url() + "/refused";
    const auto reply = curl(program, url,
                            GetParam().options + " --suppress-connect-headers --cacert '" +
                                program.root_certificate().string() + "'");
    EXPECT_EQ(reply.status, 502) << reply.head << reply.body << program.log();
    EXPECT_EQ(wait_for_rows(program.database(),
                            "SELECT status_code, error, error_msg <> '' FROM sessions WHERE state = "
                            "'completed' AND url = '" +
                                url + "'"),
              "502|1|1\n")
        << program.log();
    const auto row =
        wait_for_rows(program.database(),
                      "SELECT coalesce(status_code, 0), error, error_msg <> '' FROM sessions WHERE "
                      "method = 'CONNECT' AND parent_session_id IS NULL AND state = 'completed'");
    EXPECT_EQ(row, "0|1|1\n") << program.log();
}

INSTANTIATE_TEST_SUITE_P(Roads, InterceptedConnects,
                         testing::Values(ReachedServerCase{"Https11", "--http1.1"},
                                         ReachedServerCase{"Http2", "--http2"}),
                         [](const testing::TestParamInfo<ReachedServerCase>& case_info) {
                             return case_info.param.name;
                         });

}  // namespace
