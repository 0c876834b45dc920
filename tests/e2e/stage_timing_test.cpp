// The stage times a session records, seen from outside: the stored row and the live event say the
// same, and on an intercepted connection the TLS stage of a request lies within that request's own
// time, however long the client took over its handshake before it asked.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "bridge_client.hpp"
#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;
namespace asio = boost::asio;
using asio::ip::tcp;

std::string timed_origin_says(const ReceivedRequest& request) {
    return http_answer(200, "OK", "timed " + request.target, {{"Content-Type", "text/plain"}});
}

// The program, trusting its own root and a TLS origin's certificate as installed roots would be.
struct TimedSetup {
    TempHome home;
    CertificateFiles certificate = make_localhost_certificate(home.path(), "origin");
    std::filesystem::path trusted = home.path() / "trusted.pem";
    std::optional<Program> program;

    bool start() {
        program.emplace(home.path(), true, trusted);
        if (!program->wait_for_log("Setup: end"))
            return false;
        std::ofstream(trusted) << read_file(program->root_certificate())
                               << read_file(certificate.certificate);
        return true;
    }
    // The stored timing of the completed session of `url`.
    Json row_timing(const std::string& url) const {
        const auto text = wait_for_rows(
            program->database(),
            "SELECT timing_json FROM sessions WHERE state = 'completed' AND url = '" + url + "'");
        return Json::parse(text, nullptr, false);
    }
};

// ----- a client slow over its handshake -----------------------------------------------------------

struct SslContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Speaks TLS for "localhost" over `socket` (trusting `root`), holding its last handshake flight back
// for `hold`, so that the proxy's handshake with it lasts at least that long; then sends `request`
// and reads until the proxy closes. The answer, or empty when the handshake failed.
std::string ask_after_slow_handshake(tcp::socket& socket, const std::filesystem::path& root,
                                     std::chrono::milliseconds hold, const std::string& request) {
    const std::unique_ptr<SSL_CTX, SslContextFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context || SSL_CTX_load_verify_locations(context.get(), root.c_str(), nullptr) != 1)
        return {};
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    static constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_CTX_set_alpn_protos(context.get(), kHttp11, sizeof kHttp11);
    const std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
    SSL_set_tlsext_host_name(ssl.get(), "localhost");
    SSL_set1_host(ssl.get(), "localhost");
    BIO* incoming = BIO_new(BIO_s_mem());
    BIO* outgoing = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), incoming, outgoing);
    SSL_set_connect_state(ssl.get());

    char buffer[16384];
    const auto send_pending = [&] {
        int size = 0;
        while ((size = BIO_read(outgoing, buffer, sizeof buffer)) > 0)
            asio::write(socket, asio::buffer(buffer, static_cast<std::size_t>(size)));
    };
    const auto take_more = [&] {
        boost::system::error_code error;
        const auto size = socket.read_some(asio::buffer(buffer), error);
        if (error)
            return false;
        BIO_write(incoming, buffer, static_cast<int>(size));
        return true;
    };
    for (;;) {
        const int done = SSL_do_handshake(ssl.get());
        if (done == 1)
            break;
        if (SSL_get_error(ssl.get(), done) != SSL_ERROR_WANT_READ)
            return {};
        send_pending();
        if (!take_more())
            return {};
    }
    // The client's Finished is ready: the proxy's handshake ends only when it arrives.
    std::this_thread::sleep_for(hold);
    send_pending();

    SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
    send_pending();
    std::string answer;
    for (;;) {
        const int size = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (size > 0) {
            answer.append(buffer, static_cast<std::size_t>(size));
            continue;
        }
        if (SSL_get_error(ssl.get(), size) != SSL_ERROR_WANT_READ)
            break;
        send_pending();
        if (!take_more())
            break;
    }
    return answer;
}

struct SlowHandshakeCase {
    std::string name;
    // Through a CONNECT tunnel; otherwise TLS is spoken to the proxy port at once.
    bool connect;
};

void PrintTo(const SlowHandshakeCase& c, std::ostream* out) {
    *out << c.name;
}

class SlowClientHandshake : public testing::TestWithParam<SlowHandshakeCase> {};

TEST_P(SlowClientHandshake, TheRequestsTlsStageLiesWithinItsOwnTime) {
    TimedSetup setup;
    ScriptedOrigin origin(timed_origin_says, setup.certificate);
    ASSERT_TRUE(setup.start()) << setup.program->log();
    const std::string authority = "localhost:" + std::to_string(origin.port());

    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), setup.program->port()));
    if (GetParam().connect) {
        asio::write(socket,
                    asio::buffer("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
        std::string established;
        asio::read_until(socket, asio::dynamic_buffer(established), "\r\n\r\n");
        ASSERT_TRUE(established.starts_with("HTTP/1.1 200")) << established;
    }
    const auto answer = ask_after_slow_handshake(
        socket, setup.program->root_certificate(), std::chrono::milliseconds(600),
        "GET /timed HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer << setup.program->log();

    const auto timing = setup.row_timing("https://" + authority + "/timed");
    ASSERT_TRUE(timing.is_object()) << setup.program->log();
    const auto number = [&timing](const char* key) { return timing.value(key, std::uint64_t{0}); };
    const auto accepted = number("timestamp_accepted_ms");
    const auto total = number("total_ms");
    EXPECT_LE(number("tls_ms"), total) << timing.dump();
    if (const auto start = number("timestamp_tls_handshake_start_ms"); start != 0) {
        EXPECT_GE(start, accepted) << timing.dump();
    }
    // Whole milliseconds on two clocks: one of slack.
    if (const auto end = number("timestamp_tls_handshake_end_ms"); end != 0) {
        EXPECT_LE(end, accepted + total + 1) << timing.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, SlowClientHandshake,
                         testing::Values(SlowHandshakeCase{"Https11", true},
                                         SlowHandshakeCase{"DirectTls", false}),
                         [](const auto& case_info) { return case_info.param.name; });

// ----- the live event and the stored row -----------------------------------------------------------

struct EventTimingCase {
    std::string name;
    bool tls;
};

void PrintTo(const EventTimingCase& c, std::ostream* out) {
    *out << c.name;
}

class CompletedEventTiming : public testing::TestWithParam<EventTimingCase> {};

TEST_P(CompletedEventTiming, IsTheStoredRowsTiming) {
    TimedSetup setup;
    ScriptedOrigin origin(timed_origin_says,
                          GetParam().tls ? std::optional(setup.certificate) : std::nullopt);
    ASSERT_TRUE(setup.start()) << setup.program->log();
    const auto bridge = subscribed_bridge(*setup.program);
    ASSERT_NE(bridge, nullptr) << setup.program->log();
    const std::string url = (GetParam().tls ? "https://localhost:" : "http://127.0.0.1:") +
                            std::to_string(origin.port()) + "/event";
    const std::string options =
        GetParam().tls ? "--http1.1 --cacert '" + setup.program->root_certificate().string() + "'" : "";

    std::optional<Json> completed;
    bool asked = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!completed && std::chrono::steady_clock::now() < deadline) {
        for (const auto& message : bridge->next_messages(std::chrono::seconds(10))) {
            if (message.contains("id") && !asked) {
                asked = true;
                ASSERT_EQ(curl(*setup.program, url, options).status, 200) << setup.program->log();
            } else if (message.value("chan", 0) == 1 && message.contains("value")) {
                const auto& event = message["value"];
                if (event.value("type", "") == "SessionCompleted" && event["data"].value("url", "") == url)
                    completed = event["data"]["timing"];
            }
        }
    }
    ASSERT_TRUE(completed) << setup.program->log();
    const auto stored = setup.row_timing(url);
    EXPECT_EQ(completed->dump(), stored.dump());
    if (!GetParam().tls) {
        // No certificate is made for plain HTTP.
        EXPECT_EQ(completed->value("timestamp_mitm_cert_ready_ms", std::uint64_t{1}), 0U)
            << completed->dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, CompletedEventTiming,
                         testing::Values(EventTimingCase{"Plain", false}, EventTimingCase{"Https11", true}),
                         [](const auto& case_info) { return case_info.param.name; });

}  // namespace
