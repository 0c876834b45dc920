#include "kestrow/storage/pcap.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "run_command.hpp"
#include "test_dir.hpp"

namespace kestrow::storage {
namespace {

using testing::TempDir;

constexpr Ipv4Octets kLoopback{127, 0, 0, 1};
constexpr Ipv4Octets kServer{10, 0, 0, 2};

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint16_t be16(const PcapFrame& frame, std::size_t offset) {
    return static_cast<std::uint16_t>(frame[offset] << 8 | frame[offset + 1]);
}

std::uint32_t be32(const PcapFrame& frame, std::size_t offset) {
    return static_cast<std::uint32_t>(frame[offset]) << 24 |
           static_cast<std::uint32_t>(frame[offset + 1]) << 16 |
           static_cast<std::uint32_t>(frame[offset + 2]) << 8 | frame[offset + 3];
}

std::uint32_t le32(const std::vector<std::uint8_t>& data, std::size_t offset) {
    return static_cast<std::uint32_t>(data[offset]) | static_cast<std::uint32_t>(data[offset + 1]) << 8 |
           static_cast<std::uint32_t>(data[offset + 2]) << 16 |
           static_cast<std::uint32_t>(data[offset + 3]) << 24;
}

TEST(Pcap, FrameSizesAndIpv4TotalLength) {
    struct Case {
        std::size_t payload;
        std::size_t frame;
        std::uint16_t total_length;
    };
    for (const Case c : {Case{0, 54, 40}, Case{100, 154, 140}, Case{PcapWriter::kMaxPayload, 65535, 65521}}) {
        const std::vector<std::uint8_t> payload(c.payload, 'x');
        auto frame = PcapWriter::create_tcp_packet(kLoopback, kServer, 54321, 80, payload);
        ASSERT_TRUE(frame.has_value()) << c.payload;
        EXPECT_EQ(frame->size(), c.frame);
        EXPECT_EQ(be16(*frame, 16), c.total_length);
    }
}

TEST(Pcap, HeaderFieldsOfAFrame) {
    const auto payload = bytes_of("GET / HTTP/1.1\r\n\r\n");
    auto frame = *PcapWriter::create_tcp_packet(kLoopback, kServer, 54321, 80, payload);
    const PcapFrame expected_head = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0,    0,
                                     0,    0,    0,    0,    0x08, 0x00, 0x45, 0x00};
    EXPECT_TRUE(std::equal(expected_head.begin(), expected_head.end(), frame.begin()));
    EXPECT_EQ(be16(frame, 18), 0);       // identification
    EXPECT_EQ(be16(frame, 20), 0x4000);  // don't fragment
    EXPECT_EQ(frame[22], 64);
    EXPECT_EQ(frame[23], 6);
    EXPECT_EQ(be16(frame, 24), 0);
    EXPECT_EQ(PcapFrame(frame.begin() + 26, frame.begin() + 30), (PcapFrame{0x7f, 0, 0, 1}));
    EXPECT_EQ(PcapFrame(frame.begin() + 30, frame.begin() + 34), (PcapFrame{0x0a, 0, 0, 2}));
    EXPECT_EQ(PcapFrame(frame.begin() + 34, frame.begin() + 38), (PcapFrame{0xd4, 0x31, 0x00, 0x50}));
    EXPECT_EQ(be32(frame, 38), 1u);
    EXPECT_EQ(be32(frame, 42), 0u);
    EXPECT_EQ(frame[46], 0x50);
    EXPECT_EQ(frame[47], 0x18);
    EXPECT_EQ(be16(frame, 48), 65535);
    EXPECT_EQ(be16(frame, 50), 0);
    EXPECT_EQ(be16(frame, 52), 0);
    EXPECT_EQ(PcapFrame(frame.begin() + 54, frame.end()), payload);
}

TEST(Pcap, OversizedPayloadIsRefusedForOneFrameAndSplitOtherwise) {
    const std::vector<std::uint8_t> payload(PcapWriter::kMaxPayload * 2 + 10, 'y');
    EXPECT_FALSE(PcapWriter::create_tcp_packet(kLoopback, kServer, 1, 2, payload).has_value());
    const auto frames = PcapWriter::create_tcp_packets(kLoopback, kServer, 1, 2, payload);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].size(), 65535u);
    EXPECT_EQ(frames[1].size(), 65535u);
    EXPECT_EQ(frames[2].size(), 54u + 10u);
    EXPECT_EQ(be32(frames[0], 38), 1u);
    EXPECT_EQ(be32(frames[1], 38), 1u + PcapWriter::kMaxPayload);
    EXPECT_EQ(be32(frames[2], 38), 1u + 2 * PcapWriter::kMaxPayload);
    std::size_t carried = 0;
    for (const auto& frame : frames)
        carried += frame.size() - PcapWriter::kHeaderBytes;
    EXPECT_EQ(carried, payload.size());
    EXPECT_EQ(PcapWriter::create_tcp_packets(kLoopback, kServer, 1, 2, {}).size(), 1u);
}

TEST(Pcap, FileHeaderAndRecordHeaders) {
    TempDir dir;
    const auto fixed =
        std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'456));
    PcapWriter writer([&] { return fixed; });
    writer.add_frame(
        *PcapWriter::create_tcp_packet(kLoopback, kServer, 54321, 80, std::vector<std::uint8_t>(100)));
    writer.add_frame(*PcapWriter::create_tcp_packet(kServer, kLoopback, 80, 54321, {}));
    const auto path = dir / "out.pcap";
    ASSERT_TRUE(writer.write_to_file(path).has_value());
    const auto data = read_file(path);
    const std::vector<std::uint8_t> header = {0xd4, 0xc3, 0xb2, 0xa1, 0x02, 0x00, 0x04, 0x00, 0, 0, 0, 0,
                                              0,    0,    0,    0,    0xff, 0xff, 0x00, 0x00, 1, 0, 0, 0};
    ASSERT_EQ(data.size(), 24u + 16u + 154u + 16u + 54u);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), data.begin()));
    EXPECT_EQ(le32(data, 24), 1'700'000'000u);
    EXPECT_EQ(le32(data, 28), 123'456u);
    EXPECT_EQ(le32(data, 32), 154u);
    EXPECT_EQ(le32(data, 36), 154u);
    // Same instant for both records.
    EXPECT_EQ(le32(data, 24 + 16 + 154), 1'700'000'000u);
    EXPECT_EQ(le32(data, 24 + 16 + 154 + 4), 123'456u);
    EXPECT_EQ(le32(data, 24 + 16 + 154 + 8), 54u);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Pcap, EmptyWriterGivesHeaderOnlyAndBadPathFails) {
    TempDir dir;
    PcapWriter writer;
    ASSERT_TRUE(writer.write_to_file(dir / "empty.pcap").has_value());
    EXPECT_EQ(read_file(dir / "empty.pcap").size(), 24u);
    auto failed = writer.write_to_file(dir / "missing-dir" / "x.pcap");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().rfind("Failed to create file: ", 0), 0u) << failed.error();
}

// A real packet reader opens the file: frames, addresses, ports and the split message.
TEST(Pcap, TsharkReadsTheFile) {
    if (!testing::have_program("tshark"))
        GTEST_SKIP() << "tshark is not installed";
    TempDir dir;
    PcapWriter writer;
    const std::string request = "GET /index.html HTTP/1.1\r\nHost: example.test\r\n\r\n";
    std::string body(150'000, 'a');
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    writer.add_tcp_payload(kLoopback, kServer, 54321, 80, bytes_of(request));
    writer.add_tcp_payload(kServer, kLoopback, 80, 54321, bytes_of(response));
    ASSERT_EQ(writer.frames().size(), 4u);
    const auto path = dir / "export.pcap";
    ASSERT_TRUE(writer.write_to_file(path).has_value());

    const auto listing = testing::run_command("tshark -n -r " + path.string() +
                                              " -T fields -E separator=, -e frame.len -e ip.src -e ip.dst "
                                              "-e tcp.srcport -e tcp.dstport -e tcp.len");
    ASSERT_EQ(listing.exit_code, 0) << listing.output;
    const std::string request_line = std::to_string(54 + request.size()) + ",127.0.0.1,10.0.0.2,54321,80," +
                                     std::to_string(request.size());
    EXPECT_NE(listing.output.find(request_line), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("65535,10.0.0.2,127.0.0.1,80,54321,65481"), std::string::npos)
        << listing.output;
    EXPECT_EQ(listing.output.find("cut short"), std::string::npos) << listing.output;
    EXPECT_EQ(listing.output.find("appears to be damaged"), std::string::npos) << listing.output;

    // The reader sees the request line on the first frame.
    const auto http =
        testing::run_command("tshark -n -r " + path.string() +
                             " -Y http.request -T fields -e http.request.method -e http.request.uri");
    ASSERT_EQ(http.exit_code, 0) << http.output;
    EXPECT_NE(http.output.find("GET\t/index.html"), std::string::npos) << http.output;
}

}  // namespace
}  // namespace kestrow::storage
