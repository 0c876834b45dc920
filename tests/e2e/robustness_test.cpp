// Connections that give the program little or nothing to work with: silent and idle clients, a
// request line split across packets, broken chunked framing, credentials in a URL, a missing
// map-local file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;
namespace asio = boost::asio;
using asio::ip::tcp;

// Descriptors the process holds right now.
std::size_t open_descriptors(pid_t pid) {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

// Polls until the program holds at most `limit` descriptors; the count last seen.
std::size_t wait_for_descriptors_at_most(pid_t pid, std::size_t limit, std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::size_t now = open_descriptors(pid);
    while (now > limit && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        now = open_descriptors(pid);
    }
    return now;
}

tcp::socket connect_to(asio::io_context& io, std::uint16_t port) {
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket.set_option(tcp::no_delay(true));
    return socket;
}

void set_receive_limit(tcp::socket& socket, std::chrono::seconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count());
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Everything the peer sends until it closes, or until `limit` passes without a byte. `closed` tells
// which of the two ended the read.
std::string read_all(tcp::socket& socket, std::chrono::seconds limit, bool* closed = nullptr) {
    set_receive_limit(socket, limit);
    std::string out;
    char block[4096];
    for (;;) {
        const auto n = ::recv(socket.native_handle(), block, sizeof block, 0);
        if (n > 0) {
            out.append(block, static_cast<std::size_t>(n));
            continue;
        }
        if (closed != nullptr)
            *closed = n == 0 || errno == ECONNRESET;
        return out;
    }
}

// A settled baseline: the program has served one request, so its lazily opened files (database,
// logs, pools) are open already, and a round of silent clients has reached every connection runtime
// (each opens its own descriptors on first use).
std::size_t settled_descriptors(const Program& program, const ScriptedOrigin& origin) {
    EXPECT_EQ(curl(program, origin.base_url() + "/warm-up").status, 200) << program.log();
    asio::io_context io;
    for (int i = 0; i < 64; ++i) {
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
    }
    std::this_thread::sleep_for(3s);
    return open_descriptors(program.pid());
}

std::string robustness_origin_answer(const ReceivedRequest& request) {
    return http_answer(200, "OK", "answered " + request.target);
}

TEST(Robustness, SilentClientsLeaveNoDescriptorBehind) {
    raise_own_descriptor_limit();
    TempHome home;
    ScriptedOrigin origin(robustness_origin_answer);
    // A detection limit far beyond the wait below: a socket left to it would count as leaked.
    Program program(home.path(), false, {}, false, Json::array(), {{"KESTROW_DETECT_TIMEOUT_MS", "600000"}});
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::size_t before = settled_descriptors(program, origin);

    // Port checks and pre-connects: connect, send nothing, close.
    asio::io_context io;
    for (int round = 0; round < 3; ++round) {
        std::vector<tcp::socket> silent;
        for (int i = 0; i < 100; ++i)
            silent.push_back(connect_to(io, program.port()));
        std::this_thread::sleep_for(200ms);
        silent.clear();
    }
    const std::size_t after = wait_for_descriptors_at_most(program.pid(), before + 3, 30s);
    EXPECT_LE(after, before + 3) << "descriptors before: " << before << "\n" << program.log();
    EXPECT_EQ(curl(program, origin.base_url() + "/still-served").status, 200);
}

TEST(Robustness, IdleClientsAreClosedAfterTheDetectionLimit) {
    raise_own_descriptor_limit();
    TempHome home;
    ScriptedOrigin origin(robustness_origin_answer);
    Program program(home.path(), false, {}, false, Json::array(), {{"KESTROW_DETECT_TIMEOUT_MS", "300"}});
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::size_t before = settled_descriptors(program, origin);

    asio::io_context io;
    std::vector<tcp::socket> idle;
    for (int i = 0; i < 100; ++i)
        idle.push_back(connect_to(io, program.port()));
    // Every one of them is closed by the program; a "G" that never becomes a method is no better.
    idle.push_back(connect_to(io, program.port()));
    asio::write(idle.back(), asio::buffer(std::string("G")));
    int closed_by_program = 0;
    for (auto& socket : idle) {
        bool closed = false;
        read_all(socket, 20s, &closed);
        closed_by_program += closed ? 1 : 0;
    }
    EXPECT_EQ(closed_by_program, static_cast<int>(idle.size()));
    idle.clear();
    const std::size_t after = wait_for_descriptors_at_most(program.pid(), before + 3, 30s);
    EXPECT_LE(after, before + 3) << "descriptors before: " << before;
    EXPECT_TRUE(program.wait_for_log("Protocol detection timed out after 300 ms", 5s)) << program.log();
}

TEST(Robustness, RequestLineSplitAfterItsFirstByteIsServed) {
    TempHome home;
    ScriptedOrigin origin(robustness_origin_answer);
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    asio::io_context io;
    auto socket = connect_to(io, program.port());
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());
    const std::string request =
        "GET http://" + host + "/split HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    asio::write(socket, asio::buffer(request.substr(0, 1)));
    std::this_thread::sleep_for(300ms);
    asio::write(socket, asio::buffer(request.substr(1)));
    const auto reply = read_all(socket, 20s);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply << program.log();
    EXPECT_NE(reply.find("answered /split"), std::string::npos) << reply;
}

// An origin that keeps every byte it receives.
class RecordingOrigin {
  public:
    RecordingOrigin()
        : server_(
              [this](tcp::socket socket) {
                  auto bytes = read_all(socket, 5s);
                  const std::lock_guard lock(mutex_);
                  received_ += bytes;
              },
              {}, std::nullopt) {}

    std::uint16_t port() const { return server_.port(); }
    int connections() const { return server_.connections(); }
    std::string received() const {
        const std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    mutable std::mutex mutex_;
    std::string received_;
    LoopbackServer server_;
};

TEST(Robustness, BrokenChunkFromTheClientIsARequestErrorAndIsNotPassedOn) {
    TempHome home;
    RecordingOrigin origin;
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    asio::io_context io;
    auto socket = connect_to(io, program.port());
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());
    // Two bytes that are not CR LF after the chunk's data: a peer reading them differently would
    // take what follows for another request.
    const std::string request = "POST http://" + host + "/upload HTTP/1.1\r\nHost: " + host +
                                "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                "5\r\nhelloXX0\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    read_all(socket, 20s);
    EXPECT_TRUE(program.wait_for_log("Invalid HTTP request: Invalid chunk framing", 20s)) << program.log();
    EXPECT_EQ(program.log().find("Invalid HTTP response: Invalid chunk framing"), std::string::npos);
    // Whatever reached the origin stops before the faulty bytes.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(origin.received().find("XX"), std::string::npos) << origin.received();
}

TEST(Robustness, PasswordInARequestUrlStaysOutOfTheLog) {
    TempHome home;
    ScriptedOrigin origin(robustness_origin_answer);
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    asio::io_context io;
    auto socket = connect_to(io, program.port());
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());
    const std::string request = "GET http://someone:s3cret-pw@" + host +
                                "/private HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    const auto reply = read_all(socket, 20s);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
    // The record keeps the URL the client sent; only the log hides its password.
    const auto url = wait_for_rows(program.database(), "SELECT url FROM sessions WHERE url LIKE '%/private'");
    EXPECT_EQ(url, "http://someone:s3cret-pw@" + host + "/private\n") << program.log();
    const auto log = program.log();
    EXPECT_EQ(log.find("s3cret-pw"), std::string::npos) << log;
}

TEST(Robustness, MissingMapLocalFileNamesOnlyTheRequestPath) {
    TempHome home;
    const auto missing = home.path() / "nowhere" / "page.txt";
    const Json rules = Json::array({rule(
        "local", "files.test", "/*",
        Json::array({{{"type", "forward"}, {"subType", "local_file"}, {"filePath", missing.string()}}}))});
    Program program(home.path(), false, {}, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto reply = curl(program, "http://files.test/wanted.txt?x=1");
    EXPECT_EQ(reply.status, 404) << reply.head << program.log();
    EXPECT_EQ(reply.body, "MapLocal文件不存在: /wanted.txt");
    EXPECT_EQ(reply.body.find(home.path().string()), std::string::npos);
}

}  // namespace
