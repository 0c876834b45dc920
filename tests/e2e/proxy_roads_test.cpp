// Drives a started `kestrow` through its proxy port with real clients (curl, raw sockets) against
// origins served from inside the test, and checks what it stored in its database.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

using namespace kestrow::e2e;

// A keep-alive HTTP/1.1 origin on loopback: answers every request with "hello <target>".
class Origin {
  public:
    Origin() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~Origin() {
        stopping_ = true;
        boost::system::error_code ignored;
        tcp::socket poke(io_);
        poke.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
        for (auto& worker : workers_)
            worker.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    int connections() const { return connections_; }

  private:
    void serve() {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(io_);
            boost::system::error_code error;
            acceptor_.accept(*socket, error);
            if (stopping_ || error)
                return;
            ++connections_;
            workers_.emplace_back([socket] {
                std::string buffer;
                for (;;) {
                    boost::system::error_code read_error;
                    const auto end =
                        asio::read_until(*socket, asio::dynamic_buffer(buffer), "\r\n\r\n", read_error);
                    if (read_error)
                        return;
                    const std::string head = buffer.substr(0, end);
                    buffer.erase(0, end);
                    const auto first_space = head.find(' ');
                    const auto target =
                        head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
                    const std::string body = "hello " + target;
                    const std::string answer =
                        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Origin: yes\r\n"
                        "Content-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
                    asio::write(*socket, asio::buffer(answer), read_error);
                    if (read_error)
                        return;
                }
            });
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
};

// A keep-alive HTTPS origin for "localhost" with a self-signed certificate made by the openssl tool.
class TlsOrigin {
  public:
    explicit TlsOrigin(const std::filesystem::path& dir)
        : cert_(dir / "origin.crt"),
          key_(dir / "origin.key"),
          context_(asio::ssl::context::tls_server),
          acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        capture(
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
            "subjectAltName=DNS:localhost -keyout '" +
            key_.string() + "' -out '" + cert_.string() + "' 2>/dev/null");
        context_.use_certificate_chain_file(cert_.string());
        context_.use_private_key_file(key_.string(), asio::ssl::context::pem);
        thread_ = std::thread([this] { serve(); });
    }
    ~TlsOrigin() {
        stopping_ = true;
        boost::system::error_code ignored;
        tcp::socket poke(io_);
        poke.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
        for (auto& worker : workers_)
            worker.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    int connections() const { return connections_; }
    const std::filesystem::path& certificate() const { return cert_; }

  private:
    void serve() {
        for (;;) {
            auto stream = std::make_shared<asio::ssl::stream<tcp::socket>>(io_, context_);
            boost::system::error_code error;
            acceptor_.accept(stream->next_layer(), error);
            if (stopping_ || error)
                return;
            ++connections_;
            workers_.emplace_back([stream] {
                boost::system::error_code failure;
                stream->handshake(asio::ssl::stream_base::server, failure);
                if (failure)
                    return;
                std::string buffer;
                for (;;) {
                    const auto end =
                        asio::read_until(*stream, asio::dynamic_buffer(buffer), "\r\n\r\n", failure);
                    if (failure)
                        return;
                    const std::string head = buffer.substr(0, end);
                    buffer.erase(0, end);
                    const auto first_space = head.find(' ');
                    const auto target =
                        head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
                    const std::string body = "secure " + target;
                    const std::string answer =
                        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
                    asio::write(*stream, asio::buffer(answer), failure);
                    if (failure)
                        return;
                }
            });
        }
    }

    std::filesystem::path cert_;
    std::filesystem::path key_;
    asio::io_context io_;
    asio::ssl::context context_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
};

TEST(ProxyRoads, RootCertificateDownload) {
    TempHome home;
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto body =
        capture("curl -s --max-time 20 http://127.0.0.1:" + std::to_string(program.port()) + "/ssl");
    const auto pem = read_file(program.root_certificate());
    ASSERT_FALSE(pem.empty());
    EXPECT_EQ(body, pem);
    const auto headers =
        capture("curl -s -D - -o /dev/null --max-time 20 http://127.0.0.1:" + std::to_string(program.port()) +
                "/ssl/x");
    EXPECT_NE(headers.find("Content-Type: application/x-x509-ca-cert"), std::string::npos) << headers;
    EXPECT_NE(headers.find("attachment; filename=\"Kestrow-RootCA-"), std::string::npos) << headers;
}

TEST(ProxyRoads, PlainHttpIsForwardedWithKeepAliveAndRecorded) {
    TempHome home;
    Origin origin;
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string base = "http://127.0.0.1:" + std::to_string(origin.port());
    const auto out = capture("curl -s --max-time 20 -x http://127.0.0.1:" + std::to_string(program.port()) +
                             " " + base + "/first " + base + "/second");
    EXPECT_EQ(out, "hello /firsthello /second") << program.log();
    EXPECT_EQ(origin.connections(), 2) << "each plain request opens its own upstream connection";
    const auto rows =
        wait_for_rows(program.database(),
                      "SELECT method, url, status_code FROM sessions WHERE url LIKE '%/second' AND "
                      "status_code = 200");
    EXPECT_EQ(rows, "GET|" + base + "/second|200\n") << program.log();
}

TEST(ProxyRoads, BlindTunnelIsRecordedAsOneConnectSession) {
    TempHome home;
    Origin origin;
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
    const std::string target = "127.0.0.1:" + std::to_string(origin.port());
    asio::write(socket, asio::buffer("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
    std::string answer(39, '\0');
    asio::read(socket, asio::buffer(answer));
    EXPECT_EQ(answer, "HTTP/1.1 200 Connection Established\r\n\r\n");
    asio::write(socket, asio::buffer(std::string("GET /inside HTTP/1.1\r\nHost: x\r\n\r\n")));
    std::string reply;
    asio::read_until(socket, asio::dynamic_buffer(reply), "hello /inside");
    socket.shutdown(tcp::socket::shutdown_send);
    boost::system::error_code ignored;
    asio::read(socket, asio::dynamic_buffer(reply), ignored);
    socket.close();
    const auto rows = wait_for_rows(
        program.database(), "SELECT method, url, status_code, error FROM sessions WHERE method = 'CONNECT'");
    EXPECT_EQ(rows, "CONNECT|https://" + target + "|200|0\n") << program.log();
}

TEST(ProxyRoads, BypassListedHostIsRelayedWithoutSession) {
    TempHome home;
    Origin origin;
    Program program(home.path(), true, {}, true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/bypassed";
    const auto out =
        capture("curl -s --max-time 20 -x http://127.0.0.1:" + std::to_string(program.port()) + " " + url);
    EXPECT_EQ(out, "hello /bypassed");
    ASSERT_TRUE(program.wait_for_log("HTTP bypassed")) << program.log();
    EXPECT_EQ(capture("sqlite3 -readonly '" + program.database().string() +
                      "' \"SELECT count(*) FROM sessions\" 2>/dev/null"),
              "0\n");
}

TEST(ProxyRoads, HttpsIsInterceptedUnderTheConnectSession) {
    TempHome home;
    TlsOrigin origin(home.path());
    const auto trusted = home.path() / "trusted.pem";
    Program program(home.path(), true, trusted);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    // The program trusts its own root and the origin's certificate, as an installed root would be.
    std::ofstream(trusted) << read_file(program.root_certificate()) << read_file(origin.certificate());

    const std::string base = "https://localhost:" + std::to_string(origin.port());
    const auto out = capture("curl -s --max-time 20 --cacert '" + program.root_certificate().string() +
                             "' -x http://127.0.0.1:" + std::to_string(program.port()) + " " + base +
                             "/one " + base + "/two");
    EXPECT_EQ(out, "secure /onesecure /two") << program.log();
    EXPECT_EQ(origin.connections(), 1) << "both requests share one upstream TLS connection";
    const auto rows = wait_for_rows(
        program.database(),
        "SELECT child.method, child.url, child.status_code, parent.connection_id = child.connection_id "
        "FROM sessions AS child JOIN sessions AS parent ON child.parent_session_id = parent.id "
        "WHERE child.url LIKE '%/two'");
    // The tunnel's session is carried on into the first request; the later ones name it as parent.
    EXPECT_EQ(rows, "GET|" + base + "/two|200|1\n") << program.log();
}

}  // namespace
