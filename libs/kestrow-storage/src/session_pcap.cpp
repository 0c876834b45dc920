#include "kestrow/storage/session_pcap.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>

#include "kestrow/utils/ascii.hpp"
#include "kestrow/utils/url.hpp"

namespace kestrow::storage {
namespace {

constexpr Ipv4Octets kSessionPcapLoopback{127, 0, 0, 1};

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

bool is_pcap_framing_header(std::string_view name) {
    return utils::equals_ignoring_ascii_case(name, "Content-Length") ||
           utils::equals_ignoring_ascii_case(name, "Transfer-Encoding");
}

// The stored body: its bytes in memory, or those of its body file.
std::vector<std::uint8_t> pcap_body_bytes(const core::BodyStorage& body, core::BodyType which,
                                          const SessionBodyFileReader& read_file_body) {
    if (const auto* memory = body.as_memory())
        return memory->bytes;
    if (body.as_file() != nullptr && read_file_body)
        return read_file_body(which);
    return {};
}

// The header lines, framed for `body` when one is given: the exchange's own framing (a chunked
// coding the stored body no longer has, a length of a body that was not stored) gives way to the
// length of the bytes written, so that a reader finds each message where it ends. A message with
// no body and no framing of its own is left without one.
void append_pcap_head(std::vector<std::uint8_t>& out, const core::HeaderMap& headers,
                      std::optional<std::span<const std::uint8_t>> body) {
    const bool framed =
        std::ranges::any_of(headers, [](const auto& header) { return is_pcap_framing_header(header.first); });
    const bool reframe = body.has_value() && (framed || !body->empty());
    const auto length_line = [&] { return fmt::format("Content-Length: {}\r\n", body->size()); };
    bool length_written = false;
    for (const auto& [name, value] : headers) {
        if (reframe && is_pcap_framing_header(name)) {
            // The length takes the place of the first framing header.
            if (!length_written)
                append_pcap_text(out, length_line());
            length_written = true;
            continue;
        }
        append_pcap_text(out, name);
        append_pcap_text(out, ": ");
        append_pcap_text(out, value);
        append_pcap_text(out, "\r\n");
    }
    if (reframe && !length_written)
        append_pcap_text(out, length_line());
}

// An answer that has no body whatever its head says (its length, if any, is that of another
// message): its head is written as it was, and no body.
bool pcap_answer_is_bodiless(const core::Session& session) {
    const auto status = session.status_code;
    return utils::equals_ignoring_ascii_case(session.method, "HEAD") || (status >= 100 && status < 200) ||
           status == 204 || status == 304;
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
    // A tunnel's request names its authority; any other names its path ("/" for none).
    const bool tunnel = utils::equals_ignoring_ascii_case(session.method, "CONNECT");
    const std::string target = tunnel                ? fmt::format("{}:{}", host, messages.server_port)
                               : url->path().empty() ? std::string("/")
                                                     : url->path();
    append_pcap_text(request, fmt::format("{} {} HTTP/1.1\r\n", session.method, target));
    const auto request_body = pcap_body_bytes(session.request_body, core::BodyType::Request, read_file_body);
    append_pcap_head(request, session.request_headers, request_body);
    if (!session.request_headers.contains("Host") && !session.request_headers.contains("host"))
        append_pcap_text(request, fmt::format("Host: {}\r\n", host));
    append_pcap_text(request, "\r\n");
    request.insert(request.end(), request_body.begin(), request_body.end());

    auto& response = messages.response;
    append_pcap_text(response, fmt::format("HTTP/1.1 {} {}\r\n", session.status_code,
                                           pcap_reason_phrase(session.status_code)));
    if (pcap_answer_is_bodiless(session)) {
        append_pcap_head(response, session.response_headers, std::nullopt);
        append_pcap_text(response, "\r\n");
    } else {
        const auto response_body =
            pcap_body_bytes(session.response_body, core::BodyType::Response, read_file_body);
        append_pcap_head(response, session.response_headers, response_body);
        append_pcap_text(response, "\r\n");
        response.insert(response.end(), response_body.begin(), response_body.end());
    }
    return messages;
}

std::uint16_t session_pcap_client_port(std::size_t index) {
    constexpr std::size_t span = 65536 - kSessionPcapFirstClientPort;
    return static_cast<std::uint16_t>(kSessionPcapFirstClientPort + index % span);
}

std::vector<PcapFrame> session_pcap_frames(const SessionPcapMessages& messages, std::uint16_t client_port) {
    // Initial sequence numbers of the two sides; analysers show numbers relative to them.
    constexpr std::uint32_t client_start = 1000;
    constexpr std::uint32_t server_start = 50000;
    constexpr std::uint8_t syn = 0x02;
    constexpr std::uint8_t ack = 0x10;
    constexpr std::uint8_t fin_ack = 0x11;
    constexpr std::uint8_t psh_ack = 0x18;
    const auto server_port = messages.server_port;
    const auto request_size = static_cast<std::uint32_t>(messages.request.size());
    const auto response_size = static_cast<std::uint32_t>(messages.response.size());
    std::vector<PcapFrame> frames;
    const auto to_server = [&](TcpSegmentFields fields, std::span<const std::uint8_t> payload) {
        frames.push_back(*PcapWriter::create_tcp_segment(kSessionPcapLoopback, kSessionPcapLoopback,
                                                         client_port, server_port, fields, payload));
    };
    const auto to_client = [&](TcpSegmentFields fields, std::span<const std::uint8_t> payload) {
        frames.push_back(*PcapWriter::create_tcp_segment(kSessionPcapLoopback, kSessionPcapLoopback,
                                                         server_port, client_port, fields, payload));
    };
    // Splits a message over frames of at most kMaxPayload bytes with running sequence numbers.
    const auto send_message = [](const std::vector<std::uint8_t>& message, std::uint32_t first_sequence,
                                 std::uint32_t acknowledgement, const auto& send) {
        const std::span<const std::uint8_t> bytes(message);
        for (std::size_t offset = 0; offset < bytes.size(); offset += PcapWriter::kMaxPayload) {
            const std::size_t piece = std::min(PcapWriter::kMaxPayload, bytes.size() - offset);
            send(TcpSegmentFields{static_cast<std::uint32_t>(first_sequence + offset), acknowledgement,
                                  psh_ack},
                 bytes.subspan(offset, piece));
        }
    };
    to_server({client_start, 0, syn}, {});
    to_client({server_start, client_start + 1, static_cast<std::uint8_t>(syn | ack)}, {});
    to_server({client_start + 1, server_start + 1, ack}, {});
    send_message(messages.request, client_start + 1, server_start + 1, to_server);
    const std::uint32_t client_next = client_start + 1 + request_size;
    send_message(messages.response, server_start + 1, client_next, to_client);
    const std::uint32_t server_next = server_start + 1 + response_size;
    to_client({server_next, client_next, fin_ack}, {});
    to_server({client_next, server_next + 1, fin_ack}, {});
    to_client({server_next + 1, client_next + 1, ack}, {});
    return frames;
}

}  // namespace kestrow::storage
