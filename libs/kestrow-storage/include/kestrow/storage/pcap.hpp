#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kestrow::storage {

using PcapFrame = std::vector<std::uint8_t>;
using Ipv4Octets = std::array<std::uint8_t, 4>;

// The 24-byte header of a classic little-endian pcap file (microsecond timestamps, Ethernet).
struct PcapFileHeader {
    std::uint32_t magic_number{0xa1b2c3d4};
    std::uint16_t version_major{2};
    std::uint16_t version_minor{4};
    std::int32_t thiszone{0};
    std::uint32_t sigfigs{0};
    std::uint32_t snaplen{65535};
    std::uint32_t network{1};

    std::array<std::uint8_t, 24> to_bytes() const;
};

// The 16-byte record header written before each frame.
struct PcapPacketHeader {
    std::uint32_t ts_sec{0};
    std::uint32_t ts_usec{0};
    std::uint32_t incl_len{0};
    std::uint32_t orig_len{0};

    std::array<std::uint8_t, 16> to_bytes() const;
};

// Writes a classic pcap file record by record through a sink (a file, usually), so that a long
// capture never sits in memory whole. Each record is stamped with the clock as it is written.
class PcapStreamWriter {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // Takes bytes to append; answers the system's error text on failure.
    using Sink = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

    explicit PcapStreamWriter(
        Sink sink, Clock clock = [] { return std::chrono::system_clock::now(); })
        : sink_(std::move(sink)), clock_(std::move(clock)) {}

    // The 24-byte file header; fails with "Failed to write file header: {}".
    std::expected<void, std::string> write_header();
    // One record header and the frame; fails with "Failed to get timestamp: {}",
    // "Failed to write packet header: {}" or "Failed to write packet data: {}".
    std::expected<void, std::string> write_frame(std::span<const std::uint8_t> frame);

  private:
    Sink sink_;
    Clock clock_;
};

// The TCP header fields of one synthetic segment.
struct TcpSegmentFields {
    std::uint32_t sequence{1};
    std::uint32_t acknowledgement{0};
    // FIN 0x01, SYN 0x02, PSH 0x08, ACK 0x10.
    std::uint8_t flags{0x18};
};

// Builds synthetic Ethernet/IPv4/TCP frames around message bytes and writes them as a pcap
// file. No real packets are recorded: there is no handshake and no checksum.
class PcapWriter {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Ethernet (14) + IPv4 (20) + TCP (20) header bytes before the payload.
    static constexpr std::size_t kHeaderBytes = 54;
    // The most payload one frame can carry: the whole frame must fit the snapshot length
    // (65535), which also keeps the IPv4 total length within its 16 bits.
    static constexpr std::size_t kMaxPayload = 65535 - kHeaderBytes;

    PcapWriter() = default;
    // The clock stamps each record as it is written; tests pass a fixed one.
    explicit PcapWriter(Clock clock) : clock_(std::move(clock)) {}

    // One frame around `payload` with the given TCP sequence number. A payload larger than
    // kMaxPayload does not fit one frame and is refused; use create_tcp_packets for it.
    static std::expected<PcapFrame, std::string> create_tcp_packet(
        const Ipv4Octets& source, const Ipv4Octets& destination, std::uint16_t source_port,
        std::uint16_t destination_port, std::span<const std::uint8_t> payload, std::uint32_t sequence = 1);

    // One frame with the given TCP header fields; refuses a payload larger than kMaxPayload.
    static std::expected<PcapFrame, std::string> create_tcp_segment(const Ipv4Octets& source,
                                                                    const Ipv4Octets& destination,
                                                                    std::uint16_t source_port,
                                                                    std::uint16_t destination_port,
                                                                    const TcpSegmentFields& fields,
                                                                    std::span<const std::uint8_t> payload);

    // The frames that carry `payload`: one frame when it fits, otherwise consecutive pieces of
    // at most kMaxPayload bytes whose sequence numbers advance by the bytes before them, so an
    // analyser reassembles the message. An empty payload gives one frame.
    static std::vector<PcapFrame> create_tcp_packets(const Ipv4Octets& source, const Ipv4Octets& destination,
                                                     std::uint16_t source_port,
                                                     std::uint16_t destination_port,
                                                     std::span<const std::uint8_t> payload);

    // Appends a frame; frames are written in the order they were added.
    void add_frame(PcapFrame frame) { frames_.push_back(std::move(frame)); }
    // Appends the frames of create_tcp_packets.
    void add_tcp_payload(const Ipv4Octets& source, const Ipv4Octets& destination, std::uint16_t source_port,
                         std::uint16_t destination_port, std::span<const std::uint8_t> payload);

    const std::vector<PcapFrame>& frames() const { return frames_; }

    // Creates (or truncates) the file, readable by its owner only, and writes the header and
    // every frame. On failure the text names the step; what was written before stays.
    std::expected<void, std::string> write_to_file(const std::filesystem::path& path) const;

  private:
    Clock clock_{[] { return std::chrono::system_clock::now(); }};
    std::vector<PcapFrame> frames_;
};

}  // namespace kestrow::storage
