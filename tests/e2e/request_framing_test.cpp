// A client whose request is framed wrongly, seen from outside: it is answered at once with the
// status that names its fault and the connection closes, on the proxy port and inside an intercepted
// HTTPS/1.1 connection alike. Nothing the client sent past the fault reaches the origin as a request
// of its own; a body found broken after its head went upstream ends that upstream connection too,
// and the session records the client's fault.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
namespace asio = boost::asio;
using asio::ip::tcp;
using TlsSocket = asio::ssl::stream<tcp::socket>;

// An origin that answers nothing: it keeps what each connection brought and whether the proxy has
// ended it. (An intercepted tunnel may open a connection ahead of its first request.)
class FramingOrigin {
  public:
    explicit FramingOrigin(std::optional<CertificateFiles> tls)
        : server_([this](tcp::socket socket) { record(socket); },
                  [this](TlsSocket stream) { record(stream); }, std::move(tls)) {}

    std::uint16_t port() const { return server_.port(); }
    // Everything every connection brought.
    std::string received() const {
        const std::lock_guard lock(mutex_);
        std::string all;
        for (const auto& connection : connections_)
            all += connection.bytes;
        return all;
    }
    // Waits (bounded) until the proxy has ended the connection whose bytes begin with `start`.
    bool wait_for_end_of(const std::string& start, std::chrono::seconds limit = 30s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                const std::lock_guard lock(mutex_);
                for (const auto& connection : connections_) {
                    if (connection.ended && connection.bytes.starts_with(start))
                        return true;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

  private:
    struct Connection {
        std::string bytes;
        bool ended = false;
    };

    template <class Stream>
    void record(Stream& stream) {
        std::size_t index = 0;
        {
            const std::lock_guard lock(mutex_);
            index = connections_.size();
            connections_.emplace_back();
        }
        char block[16384];
        for (;;) {
            boost::system::error_code error;
            const auto n = stream.read_some(asio::buffer(block), error);
            const std::lock_guard lock(mutex_);
            connections_[index].bytes.append(block, n);
            if (error) {
                connections_[index].ended = true;
                return;
            }
        }
    }

    mutable std::mutex mutex_;
    std::vector<Connection> connections_;
    LoopbackServer server_;
};

// What a client got for its bytes: the answer, and whether the proxy then ended the connection.
struct Answer {
    std::string text;
    bool closed = false;

    int status() const {
        if (!text.starts_with("HTTP/1.1 ") || text.size() < 12)
            return 0;
        return std::stoi(text.substr(9, 3));
    }
};

// Sends `bytes` on `stream` while reading what comes back, until the proxy ends the connection or
// `limit` has passed. The write may fail once the proxy has answered: it need not read the rest.
template <class Stream>
Answer exchange(asio::io_context& io, Stream& stream, const std::string& bytes,
                std::chrono::seconds limit = 60s) {
    Answer answer;
    asio::async_write(stream, asio::buffer(bytes), [](boost::system::error_code, std::size_t) {});
    std::array<char, 16384> block{};
    std::function<void()> read_more = [&] {
        stream.async_read_some(asio::buffer(block), [&](boost::system::error_code error, std::size_t n) {
            answer.text.append(block.data(), n);
            if (error) {
                answer.closed = true;
                return;
            }
            read_more();
        });
    };
    read_more();
    io.restart();
    io.run_for(limit);
    return answer;
}

struct FramingCase {
    std::string name;
    // The head's fields after the request line and Host, each with its CR LF.
    std::string fields;
    // What follows the head.
    std::string after_head;
    int status;
    // The head went to the origin before the fault was found.
    bool head_forwarded;
};

void PrintTo(const FramingCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string kSmuggled = "GET /smuggled HTTP/1.1\r\nHost: smuggled\r\n\r\n";

std::vector<FramingCase> framing_cases() {
    std::string many_fields;
    for (int i = 0; i < 70; ++i)
        many_fields += "X-Field-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    return {
        {"RequestLineTooLong", "", "", 414, false},
        {"HeadTooLarge", "X-Large: " + std::string(10000, 'a') + "\r\n", "", 431, false},
        {"TooManyFields", many_fields, "", 431, false},
        {"MalformedField", "Bad Field: x\r\n", "", 400, false},
        {"LengthAndChunked", "Content-Length: 5\r\n" + chunked, "0\r\n\r\n" + kSmuggled, 400, false},
        {"ChunkSizeOverflow", chunked, "FFFFFFFFFFFFFFFFFFFF\r\nhello\r\n0\r\n\r\n" + kSmuggled, 400, true},
        {"ChunkExtensionTooLong", chunked, "5;" + std::string(200 * 1024, 'e') + "\r\nhello\r\n0\r\n\r\n",
         400, true},
        {"LineFeedOnlyChunkLines", chunked, "5\nhello\n0\n\n", 400, true},
        {"LineFeedOnlyChunkLinesThenARequest", chunked, "5\nhello\n0\n\n" + kSmuggled, 400, true},
        {"BareCarriageReturn", chunked, "5\rhello\r\n0\r\n\r\n" + kSmuggled, 400, true},
    };
}

// The request of a case for the origin at `authority`; `absolute`: the request line names the URL.
std::string request_bytes(const FramingCase& c, const std::string& scheme, const std::string& authority,
                          bool absolute) {
    const std::string path =
        c.name == "RequestLineTooLong" ? "/framing/" + std::string(30 * 1024, 'p') : "/framing/" + c.name;
    const std::string target = absolute ? scheme + "://" + authority + path : path;
    return "POST " + target + " HTTP/1.1\r\nHost: " + authority + "\r\n" + c.fields + "\r\n" + c.after_head;
}

// What holds for every case once the client has its answer: the status, the closed connection,
// nothing smuggled, and for a body found broken upstream the dropped upstream and the session row.
void expect_refused(const FramingCase& c, const Answer& answer, const FramingOrigin& origin,
                    const Program& program, const std::string& url) {
    EXPECT_EQ(answer.status(), c.status) << answer.text.substr(0, 400) << program.log();
    EXPECT_TRUE(answer.closed) << "the connection is closed after the answer";
    if (!c.head_forwarded) {
        EXPECT_EQ(origin.received().find("/framing/"), std::string::npos) << origin.received();
        return;
    }
    EXPECT_TRUE(origin.wait_for_end_of("POST /framing/" + c.name + " HTTP/1.1\r\n"))
        << "the upstream connection is dropped, not kept: " << origin.received() << program.log();
    const auto received = origin.received();
    EXPECT_EQ(received.find("/smuggled"), std::string::npos) << received;
    EXPECT_EQ(received.find("hello"), std::string::npos) << "no data after the broken line: " << received;
    const auto row = wait_for_rows(program.database(),
                                   "SELECT status_code, error, error_msg LIKE 'The client''s request body is "
                                   "malformed:%' FROM sessions WHERE state = 'completed' AND url = '" +
                                       url + "'");
    EXPECT_EQ(row, std::to_string(c.status) + "|1|1\n") << program.log();
}

class PlainPortFraming : public testing::TestWithParam<FramingCase> {};

TEST_P(PlainPortFraming, IsAnsweredAtOnceAndClosed) {
    const auto& c = GetParam();
    TempHome home;
    FramingOrigin origin(std::nullopt);
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string authority = "127.0.0.1:" + std::to_string(origin.port());

    asio::io_context io;
    tcp::socket client(io);
    client.connect({asio::ip::make_address("127.0.0.1"), program.port()});
    const auto answer = exchange(io, client, request_bytes(c, "http", authority, true));
    expect_refused(c, answer, origin, program, "http://" + authority + "/framing/" + c.name);
}

INSTANTIATE_TEST_SUITE_P(Requests, PlainPortFraming, testing::ValuesIn(framing_cases()),
                         [](const testing::TestParamInfo<FramingCase>& case_info) {
                             return case_info.param.name;
                         });

class InterceptedFraming : public testing::TestWithParam<FramingCase> {};

TEST_P(InterceptedFraming, IsAnsweredAtOnceAndClosed) {
    const auto& c = GetParam();
    TempHome home;
    const auto certificate = make_localhost_certificate(home.path(), "origin");
    FramingOrigin origin(certificate);
    const auto trusted = home.path() / "trusted.pem";
    Program program(home.path(), true, trusted);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    std::ofstream(trusted) << read_file(program.root_certificate()) << read_file(certificate.certificate);
    const std::string authority = "127.0.0.1:" + std::to_string(origin.port());

    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.load_verify_file(program.root_certificate().string());
    context.set_verify_mode(asio::ssl::verify_peer);
    // Interception starts once the root is trusted; until then the tunnel is blind and the
    // handshake with the origin's own certificate fails the check above: try again.
    std::optional<TlsSocket> client;
    for (int attempt = 0; attempt < 50 && !client; ++attempt) {
        TlsSocket stream(io, context);
        stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), program.port()});
        asio::write(stream.next_layer(),
                    asio::buffer("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
        std::string head;
        boost::system::error_code error;
        asio::read_until(stream.next_layer(), asio::dynamic_buffer(head), "\r\n\r\n", error);
        ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head << program.log();
        stream.handshake(asio::ssl::stream_base::client, error);
        if (!error) {
            client.emplace(std::move(stream));
            break;
        }
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(client) << "the tunnel is intercepted: " << program.log();
    const auto answer = exchange(io, *client, request_bytes(c, "https", authority, false));
    expect_refused(c, answer, origin, program, "https://" + authority + "/framing/" + c.name);
}

INSTANTIATE_TEST_SUITE_P(Requests, InterceptedFraming, testing::ValuesIn(framing_cases()),
                         [](const testing::TestParamInfo<FramingCase>& case_info) {
                             return case_info.param.name;
                         });

}  // namespace
