#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kestrow/platform/procfs_process_lookup.hpp"
#include "kestrow/utils/unique_fd.hpp"
#include "test_support.hpp"

namespace kestrow::platform {
namespace {

namespace fs = std::filesystem;

std::uint16_t local_port(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

TEST(ProcfsProcessLookup, FindsThisProcessBehindARealLoopbackConnection) {
    if (!procfs_lookup_available())
        GTEST_SKIP() << "no /proc connection tables here";
    const utils::UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    address.sin_port = htons(local_port(listener.get()));
    const utils::UniqueFd client(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const utils::UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
    ASSERT_GE(accepted.get(), 0);

    const auto client_port = local_port(client.get());
    const auto server_port = local_port(listener.get());
    namespace ip = boost::asio::ip;
    const core::AcceptedEnds ends{ip::tcp::endpoint(ip::address_v4::loopback(), client_port),
                                  ip::tcp::endpoint(ip::address_v4::loopback(), server_port)};
    // Knowing only the port the tables are read; knowing both ends the kernel is asked directly.
    const std::optional<core::ProcessInfo> answers[] = {find_process_by_port_procfs(client_port),
                                                        find_client_process_procfs(ends)};
    for (const auto& found : answers) {
        ASSERT_TRUE(found);
        EXPECT_EQ(found->pid, static_cast<std::uint32_t>(::getpid()));
        // The client's own end, not the accepted end that has the port on its far side.
        EXPECT_EQ(found->fd, std::to_string(client.get()) + "u");
        EXPECT_EQ(found->name, "127.0.0.1:" + std::to_string(client_port) +
                                   "->127.0.0.1:" + std::to_string(server_port) + " (ESTABLISHED)");
        EXPECT_EQ(found->type, "IPv4");
        EXPECT_EQ(found->node, "TCP");
        EXPECT_EQ(found->size_off, "0t0");
        EXPECT_FALSE(found->command.empty());
        EXPECT_FALSE(found->user.empty());
    }

    const auto through_default = lookup_client_process(ends);
    ASSERT_TRUE(through_default);
    EXPECT_EQ(through_default->pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_FALSE(through_default->icon_path) << "a test binary lives in no application bundle";

    // Ends that name no connection find nothing; a client seen through a dual-stack listener is found.
    const core::AcceptedEnds wrong{ends.client, ip::tcp::endpoint(ip::address_v4::loopback(), 1)};
    EXPECT_FALSE(find_client_process_procfs(wrong));
    const auto mapped = [](const ip::tcp::endpoint& e) {
        return ip::tcp::endpoint(ip::make_address_v6(ip::v4_mapped, e.address().to_v4()), e.port());
    };
    const auto through_v6 =
        find_client_process_procfs(core::AcceptedEnds{mapped(ends.client), mapped(ends.proxy)});
    ASSERT_TRUE(through_v6);
    EXPECT_EQ(through_v6->fd, std::to_string(client.get()) + "u");
}

// A made-up /proc: the tables and one process holding the socket, to pin the decoding.
class FakeProc : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dir_.path() / "proc";
        fs::create_directories(root_ / "net");
        fs::create_directories(root_ / "77" / "fd");
        fs::create_directories(root_ / "self-not-a-pid" / "fd");
        std::ofstream(root_ / "77" / "comm") << "fetcher\n";
        fs::create_symlink("socket:[424242]", root_ / "77" / "fd" / "9");
        fs::create_symlink("/dev/null", root_ / "77" / "fd" / "0");
    }
    void write_table(const std::string& name, const std::string& rows) {
        std::ofstream(root_ / "net" / name)
            << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
               "inode\n"
            << rows;
    }

    testing::TempDir dir_;
    fs::path root_;
};

TEST_F(FakeProc, DecodesIpv4RowsAndSkipsOtherStatesAndEnds) {
    write_table(
        "tcp",
        // listening socket on the port: not established
        "   0: 0100007F:CF08 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        // the proxy's end: the port is the remote one
        "   1: 0100007F:2260 0100007F:CF08 01 00000000:00000000 00:00000000 00000000     0        0 2 1\n"
        // the client's end: 127.0.0.1:53000 -> 127.0.0.1:8800
        "   2: 0100007F:CF08 0100007F:2260 01 00000000:00000000 00:00000000 00000000     0        0 "
        "424242 1\n");
    write_table("tcp6", "");
    const auto found = find_process_by_port_procfs(53000, root_);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, 77u);
    EXPECT_EQ(found->command, "fetcher");
    EXPECT_EQ(found->fd, "9u");
    EXPECT_EQ(found->name, "127.0.0.1:53000->127.0.0.1:8800 (ESTABLISHED)");
    EXPECT_EQ(found->user, "root");

    EXPECT_FALSE(find_process_by_port_procfs(0, root_));
    EXPECT_FALSE(find_process_by_port_procfs(8801, root_)) << "no connection on that port";
}

TEST_F(FakeProc, DecodesIpv6RowsAndIgnoresSocketsNobodyHolds) {
    write_table("tcp", "");
    write_table("tcp6",
                // [::1]:53000 -> [::1]:8800, held by process 77
                "   0: 00000000000000000000000001000000:CF08 00000000000000000000000001000000:2260 01 "
                "00000000:00000000 00:00000000 00000000     0        0 424242 1\n"
                // an established socket that no process holds
                "   1: 00000000000000000000000001000000:CF09 00000000000000000000000001000000:2260 01 "
                "00000000:00000000 00:00000000 00000000     0        0 999 1\n");
    const auto found = find_process_by_port_procfs(53000, root_);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->type, "IPv6");
    EXPECT_EQ(found->name, "[::1]:53000->[::1]:8800 (ESTABLISHED)");
    EXPECT_FALSE(find_process_by_port_procfs(53001, root_));
}

// The process found last is searched first; a socket it does not hold is still found in another.
TEST_F(FakeProc, SocketMovedToAnotherProcessIsFoundAfterAnEarlierHolder) {
    const std::string row =
        "   0: 0100007F:CF08 0100007F:2260 01 00000000:00000000 00:00000000 00000000     0        0 "
        "424242 1\n";
    write_table("tcp", row);
    write_table("tcp6", "");
    ASSERT_EQ(find_process_by_port_procfs(53000, root_)->pid, 77u);

    // The same port now belongs to a new connection held by process 88 (77 still runs).
    fs::remove(root_ / "77" / "fd" / "9");
    fs::create_directories(root_ / "88" / "fd");
    std::ofstream(root_ / "88" / "comm") << "second\n";
    fs::create_symlink("socket:[424242]", root_ / "88" / "fd" / "4");
    const auto moved = find_process_by_port_procfs(53000, root_);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->pid, 88u);
    EXPECT_EQ(moved->command, "second");
    EXPECT_EQ(moved->fd, "4u");
    EXPECT_EQ(find_process_by_port_procfs(53000, root_)->pid, 88u) << "found again from the recent ones";
}

// A recent holder's newest descriptors are read first, but a socket held at a low number, behind
// many other descriptors, is still found, in whichever recent holder holds it.
TEST_F(FakeProc, SocketBelowManyDescriptorsOfARecentHolderIsFound) {
    const std::string row =
        "   0: 0100007F:CF08 0100007F:2260 01 00000000:00000000 00:00000000 00000000     0        0 "
        "424242 1\n";
    write_table("tcp", row);
    write_table("tcp6", "");
    // Process 88 becomes a recent holder too, then the socket moves to a low descriptor of 77.
    fs::create_directories(root_ / "88" / "fd");
    std::ofstream(root_ / "88" / "comm") << "second\n";
    fs::remove(root_ / "77" / "fd" / "9");
    fs::create_symlink("socket:[424242]", root_ / "88" / "fd" / "4");
    ASSERT_EQ(find_process_by_port_procfs(53000, root_)->pid, 88u);
    fs::remove(root_ / "88" / "fd" / "4");
    for (int fd = 10; fd < 60; ++fd) {
        fs::create_symlink("socket:[" + std::to_string(1000 + fd) + "]",
                           root_ / "77" / "fd" / std::to_string(fd));
        fs::create_symlink("/dev/null", root_ / "88" / "fd" / std::to_string(fd));
    }
    fs::create_symlink("socket:[424242]", root_ / "77" / "fd" / "3");
    const auto found = find_process_by_port_procfs(53000, root_);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, 77u);
    EXPECT_EQ(found->fd, "3u");
}

// A client that closes its connections gives the next one a descriptor number it has just freed:
// the new socket is found there, behind newer descriptors of the same holder.
TEST_F(FakeProc, NextSocketAtANumberItsHolderUsedBeforeIsFound) {
    write_table("tcp",
                "   0: 0100007F:CF08 0100007F:2260 01 00000000:00000000 00:00000000 00000000     0        0 "
                "424242 1\n");
    write_table("tcp6", "");
    ASSERT_EQ(find_process_by_port_procfs(53000, root_)->fd, "9u");

    fs::remove(root_ / "77" / "fd" / "9");
    fs::create_symlink("socket:[424243]", root_ / "77" / "fd" / "9");
    for (int fd = 10; fd < 40; ++fd)
        fs::create_symlink("/dev/null", root_ / "77" / "fd" / std::to_string(fd));
    write_table("tcp",
                "   0: 0100007F:CF09 0100007F:2260 01 00000000:00000000 00:00000000 00000000     0        0 "
                "424243 1\n");
    const auto found = find_process_by_port_procfs(53001, root_);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, 77u);
    EXPECT_EQ(found->fd, "9u");
}

// The ids given out last are tried by number before every process is listed; one of them may be a
// thread (not listed, but open to look at), and a socket found through it is named after its process.
TEST_F(FakeProc, ASocketFoundThroughANewThreadIsNamedAfterItsProcess) {
    write_table("tcp",
                "   0: 0100007F:CF0A 0100007F:2260 01 00000000:00000000 00:00000000 00000000     0        0 "
                "525252 1\n");
    write_table("tcp6", "");
    std::ofstream(root_ / "loadavg") << "0.10 0.20 0.30 2/180 121\n";
    fs::create_directories(root_ / "120" / "fd");
    std::ofstream(root_ / "120" / "comm") << "newcomer\n";
    std::ofstream(root_ / "120" / "status") << "Name:\tnewcomer\nTgid:\t120\nPid:\t120\n";
    fs::create_directories(root_ / "121" / "fd");
    std::ofstream(root_ / "121" / "comm") << "worker\n";
    std::ofstream(root_ / "121" / "status") << "Name:\tworker\nTgid:\t120\nPid:\t121\n";
    fs::create_symlink("socket:[525252]", root_ / "121" / "fd" / "6");
    const auto found = find_process_by_port_procfs(53002, root_);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, 120u);
    EXPECT_EQ(found->command, "newcomer");
    EXPECT_EQ(found->fd, "6u");
}

}  // namespace
}  // namespace kestrow::platform
