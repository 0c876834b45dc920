// What the traffic counters of `get_metrics` hold after requests through the started program: the
// bytes of every road, and each request once, under the protocol its session is recorded with.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "h2_nginx_origin.hpp"

// A namespace of its own: the tests are compiled in batches, where file-local names would meet.
namespace kestrow::e2e::metrics_roads {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Json = nlohmann::ordered_json;

std::string hello_answer(const ReceivedRequest& request) {
    return http_answer(200, "OK", "hello " + request.target, {{"Content-Type", "text/plain"}});
}

// The metrics once `protocol` counts `requests` (sessions are counted as they complete).
Json metrics_once_counted(const Program& program, const std::string& protocol, std::uint64_t requests) {
    Json metrics;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    do {
        metrics = ipc(program, "get_metrics").body;
        if (metrics["protocol_counts"].value(protocol, std::uint64_t{0}) >= requests)
            break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return metrics;
}

// `answer_bytes`: what the client was sent at least (its answers' bodies).
void expect_counted_once(const Program& program, const std::string& protocol, std::uint64_t requests,
                         std::uint64_t answer_bytes = 1) {
    const auto metrics = metrics_once_counted(program, protocol, requests);
    const auto& counts = metrics["protocol_counts"];
    EXPECT_EQ(counts.value(protocol, std::uint64_t{0}), requests) << metrics.dump() << program.log();
    // The connection that carried them is not counted beside them.
    for (const char* connection_kind : {"http1", "https", "socks5", "unknown"})
        EXPECT_FALSE(counts.contains(connection_kind)) << metrics.dump();
    EXPECT_GT(metrics["total_bytes_sent"].get<std::uint64_t>(), 0u) << metrics.dump();
    EXPECT_GE(metrics["total_bytes_received"].get<std::uint64_t>(), answer_bytes) << metrics.dump();
}

enum class Road { Plain, Https11, Http2, Tunnel };

struct MetricsCase {
    const char* name;
    Road road;
    // The protocol each request's session is recorded with.
    const char* protocol;
    std::uint64_t requests;
};

class MetricsRoads : public ::testing::TestWithParam<MetricsCase> {};

TEST_P(MetricsRoads, BytesAreCountedAndEachRequestOnceUnderItsProtocol) {
    const auto& param = GetParam();
    TempHome home;
    switch (param.road) {
        case Road::Plain: {
            ScriptedOrigin origin(hello_answer);
            Program program(home.path(), true);
            ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
            const auto out = capture("curl -s --max-time 20 -x " + program.proxy_url() + " " +
                                     origin.base_url() + "/one " + origin.base_url() + "/two");
            ASSERT_EQ(out, "hello /onehello /two") << program.log();
            expect_counted_once(program, param.protocol, param.requests);
            return;
        }
        case Road::Https11: {
            const auto certificate = make_localhost_certificate(home.path(), "origin");
            ScriptedOrigin origin(hello_answer, certificate);
            const auto trusted = home.path() / "trusted.pem";
            Program program(home.path(), true, trusted);
            ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
            std::ofstream(trusted) << read_file(program.root_certificate())
                                   << read_file(certificate.certificate);
            const std::string base = "https://localhost:" + std::to_string(origin.port());
            const auto out =
                capture("curl -s --http1.1 --max-time 20 --cacert '" + program.root_certificate().string() +
                        "' -x " + program.proxy_url() + " " + base + "/one " + base + "/two");
            ASSERT_EQ(out, "hello /onehello /two") << program.log();
            expect_counted_once(program, param.protocol, param.requests);
            return;
        }
        case Road::Http2: {
            H2Setup setup;
            ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
            const auto out = setup.curl_h2(setup.origin.h2_base() + "/blob.txt");
            ASSERT_EQ(out, setup.origin.blob()) << setup.program.log();
            expect_counted_once(setup.program, param.protocol, param.requests, setup.origin.blob().size());
            return;
        }
        case Road::Tunnel: {
            ScriptedOrigin origin(hello_answer);
            // Inspection off: the CONNECT is relayed as it comes.
            Program program(home.path(), false);
            ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
            {
                asio::io_context io;
                tcp::socket socket(io);
                socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
                const std::string target = "127.0.0.1:" + std::to_string(origin.port());
                asio::write(socket,
                            asio::buffer("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
                std::string reply;
                asio::read_until(socket, asio::dynamic_buffer(reply), "\r\n\r\n");
                asio::write(socket, asio::buffer(std::string("GET /inside HTTP/1.1\r\nHost: x\r\n\r\n")));
                asio::read_until(socket, asio::dynamic_buffer(reply), "hello /inside");
            }
            expect_counted_once(program, param.protocol, param.requests);
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, MetricsRoads,
                         ::testing::Values(MetricsCase{"plain", Road::Plain, "HTTP", 2},
                                           MetricsCase{"https11_intercepted", Road::Https11, "HTTPS", 2},
                                           MetricsCase{"http2", Road::Http2, "HTTP/2", 1},
                                           MetricsCase{"tunnel", Road::Tunnel, "CONNECT", 1}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace kestrow::e2e::metrics_roads
