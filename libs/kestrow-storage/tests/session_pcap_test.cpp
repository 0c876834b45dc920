#include "kestrow/storage/session_pcap.hpp"

#include <gtest/gtest.h>

#include <string>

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
    EXPECT_EQ(pcap_text_of(messages->request), "GET / HTTP/1.1\r\nHost: h.test\r\n\r\nabc");
    EXPECT_EQ(pcap_text_of(messages->response),
              "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n\x1f\x8b zipped");
    EXPECT_EQ(asked, std::vector<core::BodyType>{core::BodyType::Response});
    // A body file that cannot be read gives no bytes.
    const auto unread = session_pcap_messages(s, [](core::BodyType) { return std::vector<std::uint8_t>{}; });
    EXPECT_EQ(pcap_text_of(unread->response), "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n");
}

TEST(SessionPcap, FramesRunBetweenTheFixedAddressesAndSplitLongMessages) {
    SessionPcapMessages messages;
    messages.request = pcap_bytes_from("GET / HTTP/1.1\r\n\r\n");
    messages.response.assign(PcapWriter::kMaxPayload + 10, 'x');
    messages.server_port = 8080;
    const auto frames = session_pcap_frames(messages);
    ASSERT_EQ(frames.size(), 3u);
    auto port = [](const PcapFrame& frame, std::size_t at) {
        return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
    };
    EXPECT_EQ(port(frames[0], 34), 12345);
    EXPECT_EQ(port(frames[0], 36), 8080);
    EXPECT_EQ(port(frames[1], 34), 8080);
    EXPECT_EQ(port(frames[2], 36), 12345);
    for (const auto& frame : frames) {
        EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 26, frame.begin() + 34),
                  (std::vector<std::uint8_t>{127, 0, 0, 1, 127, 0, 0, 1}));
    }
    EXPECT_EQ(frames[1].size(), 65535u);
    EXPECT_EQ(frames[2].size(), PcapWriter::kHeaderBytes + 10);
}

}  // namespace
}  // namespace kestrow::storage
