#include "kestrow/storage/session_pcap.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "run_command.hpp"
#include "test_dir.hpp"

namespace kestrow::storage {
namespace {

std::string pcap_text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> pcap_bytes_from(std::string_view text) {
    return {text.begin(), text.end()};
}

core::Session pcap_session(std::string url, core::HeaderMap request_headers = {}) {
    core::Session s;
    s.id = "SES1";
    s.method = "GET";
    s.url = std::move(url);
    s.status_code = 200;
    s.request_headers = std::move(request_headers);
    return s;
}

struct MessageCase {
    const char* what;
    core::Session session;
    std::string request;
    std::uint16_t port;
};

TEST(SessionPcap, RequestLinesHostsAndPorts) {
    const MessageCase cases[] = {
        {"path without query, host without port", pcap_session("http://H.test:8080/a?b=1#f"),
         "GET /a HTTP/1.1\r\nHost: h.test\r\n\r\n", 8080},
        {"https without a port", pcap_session("https://h.test/x"), "GET /x HTTP/1.1\r\nHost: h.test\r\n\r\n",
         443},
        {"https on its default port", pcap_session("https://h.test:443/x"),
         "GET /x HTTP/1.1\r\nHost: h.test\r\n\r\n", 443},
        {"ws and wss count as 80", pcap_session("wss://h.test/s"), "GET /s HTTP/1.1\r\nHost: h.test\r\n\r\n",
         80},
        {"IPv6 host in brackets", pcap_session("http://[::1]:9000/"), "GET / HTTP/1.1\r\nHost: [::1]\r\n\r\n",
         9000},
        {"a lower-case host header is kept alone", pcap_session("http://h.test/", {{"host", "other"}}),
         "GET / HTTP/1.1\r\nhost: other\r\n\r\n", 80},
        {"a capitalised one gets the added line too", pcap_session("http://h.test/", {{"HOST", "other"}}),
         "GET / HTTP/1.1\r\nHOST: other\r\nHost: h.test\r\n\r\n", 80},
    };
    for (const auto& c : cases) {
        const auto messages = session_pcap_messages(c.session, {});
        ASSERT_TRUE(messages.has_value()) << c.what;
        EXPECT_EQ(pcap_text_of(messages->request), c.request) << c.what;
        EXPECT_EQ(messages->server_port, c.port) << c.what;
    }
    EXPECT_FALSE(session_pcap_messages(pcap_session("not a url"), {}).has_value());
}

TEST(SessionPcap, StatusLinesAndBodiesAsStored) {
    for (const auto& [status, line] :
         std::initializer_list<std::pair<std::uint16_t, std::string>>{{404, "HTTP/1.1 404 Not Found\r\n"},
                                                                      {402, "HTTP/1.1 402 Unknown\r\n"},
                                                                      {418, "HTTP/1.1 418 Unknown\r\n"},
                                                                      {204, "HTTP/1.1 204 No Content\r\n"}}) {
        auto s = pcap_session("http://h.test/");
        s.status_code = status;
        EXPECT_EQ(pcap_text_of(session_pcap_messages(s, {})->response), line + "\r\n") << status;
    }
    auto s = pcap_session("http://h.test/");
    s.request_body = core::BodyStorage::memory(pcap_bytes_from("abc"));
    s.response_body = core::BodyStorage::file("/stored/body");
    s.response_headers = {{"Content-Encoding", "gzip"}};
    std::vector<core::BodyType> asked;
    const auto messages = session_pcap_messages(s, [&](core::BodyType which) {
        asked.push_back(which);
        return pcap_bytes_from("\x1f\x8b zipped");
    });
    ASSERT_TRUE(messages.has_value());
    EXPECT_EQ(pcap_text_of(messages->request),
              "GET / HTTP/1.1\r\nContent-Length: 3\r\nHost: h.test\r\n\r\nabc");
    EXPECT_EQ(pcap_text_of(messages->response),
              "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 9\r\n\r\n\x1f\x8b zipped");
    EXPECT_EQ(asked, std::vector<core::BodyType>{core::BodyType::Response});
    // A body file that cannot be read gives no bytes.
    const auto unread = session_pcap_messages(s, [](core::BodyType) { return std::vector<std::uint8_t>{}; });
    EXPECT_EQ(pcap_text_of(unread->response), "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n");
}

// Each exchange is a whole TCP conversation of its own: handshake, request, answer (split when long)
// and close, with sequence and acknowledgement numbers that follow the bytes sent.
TEST(SessionPcap, EachExchangeIsAWholeConversationOnItsOwnClientPort) {
    SessionPcapMessages messages;
    messages.request = pcap_bytes_from("GET / HTTP/1.1\r\n\r\n");
    messages.response.assign(PcapWriter::kMaxPayload + 10, 'x');
    messages.server_port = 8080;
    const std::uint16_t client = session_pcap_client_port(3);
    EXPECT_EQ(client, kSessionPcapFirstClientPort + 3);
    EXPECT_EQ(session_pcap_client_port(16384), kSessionPcapFirstClientPort);
    const auto frames = session_pcap_frames(messages, client);
    auto u16 = [](const PcapFrame& frame, std::size_t at) {
        return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
    };
    auto u32 = [](const PcapFrame& frame, std::size_t at) {
        return static_cast<std::uint32_t>(frame[at] << 24 | frame[at + 1] << 16 | frame[at + 2] << 8 |
                                          frame[at + 3]);
    };
    struct Expected {
        bool from_client;
        std::uint8_t flags;
        std::size_t payload;
    };
    const Expected expected[] = {
        {true, 0x02, 0},
        {false, 0x12, 0},
        {true, 0x10, 0},
        {true, 0x18, messages.request.size()},
        {false, 0x18, PcapWriter::kMaxPayload},
        {false, 0x18, 10},
        {false, 0x11, 0},
        {true, 0x11, 0},
        {false, 0x10, 0},
    };
    ASSERT_EQ(frames.size(), std::size(expected));
    // Next sequence number expected from each side, once the handshake has set it.
    std::uint32_t next_client = u32(frames[0], 38) + 1;
    std::uint32_t next_server = u32(frames[1], 38) + 1;
    EXPECT_EQ(u32(frames[1], 42), next_client);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& frame = frames[i];
        const auto& want = expected[i];
        EXPECT_EQ(u16(frame, 34), want.from_client ? client : 8080) << i;
        EXPECT_EQ(u16(frame, 36), want.from_client ? 8080 : client) << i;
        EXPECT_EQ(frame[47], want.flags) << i;
        EXPECT_EQ(frame.size() - PcapWriter::kHeaderBytes, want.payload) << i;
        EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 26, frame.begin() + 34),
                  (std::vector<std::uint8_t>{127, 0, 0, 1, 127, 0, 0, 1}));
        if (i < 2)
            continue;
        auto& own = want.from_client ? next_client : next_server;
        const auto other = want.from_client ? next_server : next_client;
        EXPECT_EQ(u32(frame, 38), own) << i;
        EXPECT_EQ(u32(frame, 42), other) << i;
        own += static_cast<std::uint32_t>(want.payload) + ((want.flags & 0x01) != 0 ? 1 : 0);
    }
}

// The head of each message frames exactly the bytes written after it, whatever framing the exchange
// had on the wire: a de-chunked answer, a body that was never stored, an HTTP/2 exchange.
TEST(SessionPcap, FramingMatchesTheBodyWritten) {
    struct FramingCase {
        const char* what;
        core::Session session;
        std::string request;
        std::string response;
    };
    auto chunked = pcap_session("http://h.test/chunked");
    chunked.response_headers = {{"Transfer-Encoding", "chunked"}, {"Content-Type", "text/plain"}};
    chunked.response_body = core::BodyStorage::memory(pcap_bytes_from("hello world"));
    auto empty_chunked = pcap_session("http://h.test/gone");
    empty_chunked.status_code = 404;
    empty_chunked.response_headers = {{"transfer-encoding", "chunked"}};
    auto failed_post = pcap_session("http://h.test/form", {{"Content-Length", "12"}});
    failed_post.method = "POST";
    failed_post.status_code = 502;
    failed_post.response_headers = {{"Content-Length", "40"}};
    auto unanswered = pcap_session("http://h.test/upload", {{"Transfer-Encoding", "chunked"}});
    unanswered.method = "POST";
    unanswered.status_code = 0;
    unanswered.error = true;
    unanswered.request_body = core::BodyStorage::memory(pcap_bytes_from("part"));
    auto too_large = pcap_session("http://h.test/big");
    too_large.response_headers = {{"Content-Length", "900000000"}, {"Content-Encoding", "gzip"}};
    too_large.response_body_truncated = true;
    auto h2 = pcap_session("https://h.test/h2", {{"content-length", "2"}});
    h2.method = "PUT";
    h2.protocol = "h2";
    h2.request_body = core::BodyStorage::memory(pcap_bytes_from("{}"));
    h2.response_headers = {{"content-type", "text/plain"}};
    h2.response_body = core::BodyStorage::memory(pcap_bytes_from("ok"));
    auto head = pcap_session("http://h.test/head");
    head.method = "HEAD";
    head.response_headers = {{"Content-Length", "1234"}};
    auto not_modified = pcap_session("http://h.test/cached");
    not_modified.status_code = 304;
    not_modified.response_headers = {{"Content-Length", "99"}};
    const FramingCase cases[] = {
        {"a de-chunked answer", chunked, "GET /chunked HTTP/1.1\r\nHost: h.test\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello world"},
        {"an empty chunked answer", empty_chunked, "GET /gone HTTP/1.1\r\nHost: h.test\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
        {"bodies that were not stored", failed_post,
         "POST /form HTTP/1.1\r\nContent-Length: 0\r\nHost: h.test\r\n\r\n",
         "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"},
        {"a de-chunked request that had no answer", unanswered,
         "POST /upload HTTP/1.1\r\nContent-Length: 4\r\nHost: h.test\r\n\r\npart",
         "HTTP/1.1 0 Unknown\r\n\r\n"},
        {"a body too large to store keeps its coding", too_large, "GET /big HTTP/1.1\r\nHost: h.test\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 0\r\n\r\n"},
        {"HTTP/2 bodies with and without a length", h2,
         "PUT /h2 HTTP/1.1\r\nContent-Length: 2\r\nHost: h.test\r\n\r\n{}",
         "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nContent-Length: 2\r\n\r\nok"},
        {"an answer to HEAD keeps the length it announces", head,
         "HEAD /head HTTP/1.1\r\nHost: h.test\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n"},
        {"so does a 304", not_modified, "GET /cached HTTP/1.1\r\nHost: h.test\r\n\r\n",
         "HTTP/1.1 304 Not Modified\r\nContent-Length: 99\r\n\r\n"},
    };
    testing::TempDir dir;
    PcapWriter writer;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto messages = session_pcap_messages(c.session, {});
        ASSERT_TRUE(messages.has_value()) << c.what;
        EXPECT_EQ(pcap_text_of(messages->request), c.request) << c.what;
        EXPECT_EQ(pcap_text_of(messages->response), c.response) << c.what;
        for (auto& frame : session_pcap_frames(*messages, session_pcap_client_port(i)))
            writer.add_frame(std::move(frame));
    }

    // A packet analyser with its default settings decodes every request and every answer.
    if (!testing::have_program("tshark"))
        GTEST_SKIP() << "tshark is not installed";
    const auto path = dir / "mixed.pcap";
    ASSERT_TRUE(writer.write_to_file(path).has_value());
    const auto decoded =
        testing::run_command("tshark -n -r " + path.string() +
                             " -Y http -T fields -E separator=/t -e tcp.stream "
                             "-e http.request.method -e http.response -e http.response.code");
    ASSERT_EQ(decoded.exit_code, 0) << decoded.output;
    // Per conversation: the methods of the requests and the codes of the answers it decoded.
    std::map<std::string, std::string> requests;
    std::map<std::string, std::string> responses;
    std::istringstream lines(decoded.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string stream;
        std::string method;
        std::string response;
        std::string code;
        std::getline(fields, stream, '\t');
        std::getline(fields, method, '\t');
        std::getline(fields, response, '\t');
        std::getline(fields, code, '\t');
        if (!method.empty())
            requests[stream] += method;
        if (!response.empty())
            responses[stream] += code.empty() ? "(no code)" : code;
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& session = cases[i].session;
        const auto stream = std::to_string(i);
        EXPECT_EQ(requests[stream], session.method) << cases[i].what << "\n" << decoded.output;
        // An exchange without an answer shows a status line the analyser finds no code in.
        EXPECT_EQ(responses[stream],
                  session.status_code == 0 ? "(no code)" : std::to_string(session.status_code))
            << cases[i].what << "\n"
            << decoded.output;
    }
}

TEST(SessionPcap, ATunnelNamesItsAuthority) {
    auto tunnel = pcap_session("https://h.test:8443");
    tunnel.method = "CONNECT";
    EXPECT_EQ(pcap_text_of(session_pcap_messages(tunnel, {})->request),
              "CONNECT h.test:8443 HTTP/1.1\r\nHost: h.test\r\n\r\n");
    EXPECT_EQ(pcap_text_of(session_pcap_messages(pcap_session("http://h.test"), {})->request),
              "GET / HTTP/1.1\r\nHost: h.test\r\n\r\n");
}

}  // namespace
}  // namespace kestrow::storage
