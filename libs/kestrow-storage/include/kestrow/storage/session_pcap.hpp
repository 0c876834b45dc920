#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/core/body_type.hpp"
#include "kestrow/core/session.hpp"
#include "kestrow/storage/pcap.hpp"

namespace kestrow::storage {

// A stored session as the two plain HTTP/1.1 messages a capture file shows for it. Headers come in
// the map's order and bodies as stored (no coding undone); a "Host" line is added only when neither
// "Host" nor "host" is present. Each head frames the body written after it: "Transfer-Encoding"
// and "Content-Length" give way to one "Content-Length" of the bytes written (a stored body is
// de-chunked, and one that was not stored is written empty). The answer to HEAD, a 1xx, 204 or 304
// answer keeps its head as it was and has no body.
struct SessionPcapMessages {
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> response;
    // The URL's port, or 443 for "https" and 80 for every other scheme.
    std::uint16_t server_port{80};
};

// Gives the bytes of a body that the session keeps in a body file (empty when it cannot be read).
using SessionBodyFileReader = std::function<std::vector<std::uint8_t>(core::BodyType)>;

// Fails with the URL parser's text when the session's URL does not parse.
std::expected<SessionPcapMessages, std::string> session_pcap_messages(
    const core::Session& session, const SessionBodyFileReader& read_file_body);

// The first client port of an export; each exchange takes the next one (wrapping within the
// dynamic port range), so that every exchange is a TCP conversation of its own.
inline constexpr std::uint16_t kSessionPcapFirstClientPort = 49152;
// The client port of the exchange at `index` (0-based) of an export.
std::uint16_t session_pcap_client_port(std::size_t index);

// The frames of one exchange as a whole TCP conversation between 127.0.0.1 at `client_port` and
// 127.0.0.1 at the server port: handshake, the request, the answer (each split over consecutive
// frames when longer than one frame holds, with running sequence numbers), then both sides close.
// Analysers reassemble and decode each exchange by itself.
std::vector<PcapFrame> session_pcap_frames(const SessionPcapMessages& messages, std::uint16_t client_port);

// The reason phrase of a capture file's status line: a short fixed table, "Unknown" otherwise.
std::string_view pcap_reason_phrase(std::uint16_t status);

}  // namespace kestrow::storage
