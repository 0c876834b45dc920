#include "kestrow/storage/pcap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kestrow/utils/unique_fd.hpp"

namespace kestrow::storage {
namespace {

void put_le16(std::uint8_t* out, std::uint16_t v) {
    out[0] = static_cast<std::uint8_t>(v);
    out[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_le32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void push_be16(PcapFrame& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void push_be32(PcapFrame& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::expected<void, std::string> write_all(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::array<std::uint8_t, 24> PcapFileHeader::to_bytes() const {
    std::array<std::uint8_t, 24> out{};
    put_le32(&out[0], magic_number);
    put_le16(&out[4], version_major);
    put_le16(&out[6], version_minor);
    put_le32(&out[8], static_cast<std::uint32_t>(thiszone));
    put_le32(&out[12], sigfigs);
    put_le32(&out[16], snaplen);
    put_le32(&out[20], network);
    return out;
}

std::array<std::uint8_t, 16> PcapPacketHeader::to_bytes() const {
    std::array<std::uint8_t, 16> out{};
    put_le32(&out[0], ts_sec);
    put_le32(&out[4], ts_usec);
    put_le32(&out[8], incl_len);
    put_le32(&out[12], orig_len);
    return out;
}

std::expected<PcapFrame, std::string> PcapWriter::create_tcp_packet(
    const Ipv4Octets& source, const Ipv4Octets& destination, std::uint16_t source_port,
    std::uint16_t destination_port, std::span<const std::uint8_t> payload, std::uint32_t sequence) {
    return create_tcp_segment(source, destination, source_port, destination_port,
                              TcpSegmentFields{sequence, 0, 0x18}, payload);
}

std::expected<PcapFrame, std::string> PcapWriter::create_tcp_segment(
    const Ipv4Octets& source, const Ipv4Octets& destination, std::uint16_t source_port,
    std::uint16_t destination_port, const TcpSegmentFields& fields, std::span<const std::uint8_t> payload) {
    if (payload.size() > kMaxPayload) {
        return std::unexpected(fmt::format("Payload of {} bytes does not fit one frame (at most {})",
                                           payload.size(), kMaxPayload));
    }
    PcapFrame frame;
    frame.reserve(kHeaderBytes + payload.size());
    // Ethernet: broadcast destination, zero source, IPv4.
    frame.insert(frame.end(), 6, 0xff);
    frame.insert(frame.end(), 6, 0x00);
    push_be16(frame, 0x0800);
    // IPv4: no options, don't fragment, TTL 64, TCP; checksum left at 0.
    frame.push_back(0x45);
    frame.push_back(0x00);
    push_be16(frame, static_cast<std::uint16_t>(payload.size() + 40));
    push_be16(frame, 0);
    push_be16(frame, 0x4000);
    frame.push_back(64);
    frame.push_back(6);
    push_be16(frame, 0);
    frame.insert(frame.end(), source.begin(), source.end());
    frame.insert(frame.end(), destination.begin(), destination.end());
    // TCP: no options, full window; checksum left at 0.
    push_be16(frame, source_port);
    push_be16(frame, destination_port);
    push_be32(frame, fields.sequence);
    push_be32(frame, fields.acknowledgement);
    frame.push_back(0x50);
    frame.push_back(fields.flags);
    push_be16(frame, 65535);
    push_be16(frame, 0);
    push_be16(frame, 0);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::vector<PcapFrame> PcapWriter::create_tcp_packets(const Ipv4Octets& source, const Ipv4Octets& destination,
                                                      std::uint16_t source_port,
                                                      std::uint16_t destination_port,
                                                      std::span<const std::uint8_t> payload) {
    std::vector<PcapFrame> frames;
    std::size_t offset = 0;
    do {
        const std::size_t piece = std::min(kMaxPayload, payload.size() - offset);
        const auto sequence = static_cast<std::uint32_t>(1 + offset);
        frames.push_back(*create_tcp_packet(source, destination, source_port, destination_port,
                                            payload.subspan(offset, piece), sequence));
        offset += piece;
    } while (offset < payload.size());
    return frames;
}

void PcapWriter::add_tcp_payload(const Ipv4Octets& source, const Ipv4Octets& destination,
                                 std::uint16_t source_port, std::uint16_t destination_port,
                                 std::span<const std::uint8_t> payload) {
    for (auto& frame : create_tcp_packets(source, destination, source_port, destination_port, payload)) {
        frames_.push_back(std::move(frame));
    }
}

std::expected<void, std::string> PcapStreamWriter::write_header() {
    const auto header = PcapFileHeader{}.to_bytes();
    if (auto written = sink_(header); !written) {
        return std::unexpected(fmt::format("Failed to write file header: {}", written.error()));
    }
    return {};
}

std::expected<void, std::string> PcapStreamWriter::write_frame(std::span<const std::uint8_t> frame) {
    const auto since_epoch = clock_().time_since_epoch();
    if (since_epoch.count() < 0) {
        return std::unexpected(std::string("Failed to get timestamp: clock is before the Unix epoch"));
    }
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
    PcapPacketHeader record;
    record.ts_sec = static_cast<std::uint32_t>(micros / 1'000'000);
    record.ts_usec = static_cast<std::uint32_t>(micros % 1'000'000);
    record.incl_len = static_cast<std::uint32_t>(frame.size());
    record.orig_len = record.incl_len;
    if (auto written = sink_(record.to_bytes()); !written) {
        return std::unexpected(fmt::format("Failed to write packet header: {}", written.error()));
    }
    if (auto written = sink_(frame); !written) {
        return std::unexpected(fmt::format("Failed to write packet data: {}", written.error()));
    }
    return {};
}

std::expected<void, std::string> PcapWriter::write_to_file(const std::filesystem::path& path) const {
    utils::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.get() < 0 || ::fchmod(file.get(), 0600) != 0) {
        return std::unexpected(fmt::format("Failed to create file: {}", std::strerror(errno)));
    }
    PcapStreamWriter stream(
        [fd = file.get()](std::span<const std::uint8_t> bytes) {
            return write_all(fd, bytes.data(), bytes.size());
        },
        clock_);
    if (auto written = stream.write_header(); !written)
        return written;
    for (const auto& frame : frames_) {
        if (auto written = stream.write_frame(frame); !written)
            return written;
    }
    return {};
}

}  // namespace kestrow::storage
