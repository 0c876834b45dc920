#include "kestrow/storage/session_pcap.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "kestrow/utils/url.hpp"

namespace kestrow::storage {
namespace {

constexpr Ipv4Octets kSessionPcapLoopback{127, 0, 0, 1};
constexpr std::uint16_t kSessionPcapClientPort = 12345;

constexpr std::array<std::pair<std::uint16_t, std::string_view>, 13> kSessionPcapReasons{{
    {200, "OK"},
    {201, "Created"},
    {204, "No Content"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {500, "Internal Server Error"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
}};

void append_pcap_text(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

void append_pcap_header_lines(std::vector<std::uint8_t>& out, const core::HeaderMap& headers) {
    for (const auto& [name, value] : headers) {
        append_pcap_text(out, name);
        append_pcap_text(out, ": ");
        append_pcap_text(out, value);
        append_pcap_text(out, "\r\n");
    }
}

void append_pcap_body(std::vector<std::uint8_t>& out, const core::BodyStorage& body, core::BodyType which,
                      const SessionBodyFileReader& read_file_body) {
    if (const auto* memory = body.as_memory()) {
        out.insert(out.end(), memory->bytes.begin(), memory->bytes.end());
    } else if (body.as_file() != nullptr && read_file_body) {
        const auto bytes = read_file_body(which);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
}

}  // namespace

std::string_view pcap_reason_phrase(std::uint16_t status) {
    for (const auto& [code, text] : kSessionPcapReasons) {
        if (code == status)
            return text;
    }
    return "Unknown";
}

std::expected<SessionPcapMessages, std::string> session_pcap_messages(
    const core::Session& session, const SessionBodyFileReader& read_file_body) {
    auto url = utils::Url::parse(session.url);
    if (!url)
        return std::unexpected(std::move(url.error()));
    const std::string host = url->has_host() && !url->host().empty() ? url->host() : std::string("unknown");

    SessionPcapMessages messages;
    messages.server_port = url->port().value_or(url->scheme() == "https" ? 443 : 80);

    auto& request = messages.request;
    append_pcap_text(request, fmt::format("{} {} HTTP/1.1\r\n", session.method, url->path()));
    append_pcap_header_lines(request, session.request_headers);
    if (!session.request_headers.contains("Host") && !session.request_headers.contains("host"))
        append_pcap_text(request, fmt::format("Host: {}\r\n", host));
    append_pcap_text(request, "\r\n");
    append_pcap_body(request, session.request_body, core::BodyType::Request, read_file_body);

    auto& response = messages.response;
    append_pcap_text(response, fmt::format("HTTP/1.1 {} {}\r\n", session.status_code,
                                           pcap_reason_phrase(session.status_code)));
    append_pcap_header_lines(response, session.response_headers);
    append_pcap_text(response, "\r\n");
    append_pcap_body(response, session.response_body, core::BodyType::Response, read_file_body);
    return messages;
}

std::vector<PcapFrame> session_pcap_frames(const SessionPcapMessages& messages) {
    auto frames =
        PcapWriter::create_tcp_packets(kSessionPcapLoopback, kSessionPcapLoopback, kSessionPcapClientPort,
                                       messages.server_port, messages.request);
    for (auto& frame :
         PcapWriter::create_tcp_packets(kSessionPcapLoopback, kSessionPcapLoopback, messages.server_port,
                                        kSessionPcapClientPort, messages.response)) {
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace kestrow::storage
