// The program under a low descriptor limit: crowds of idle clients on the interface port and on the
// proxy port use up its descriptors, and it stays alive and answers again once they are gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;
namespace asio = boost::asio;
using asio::ip::tcp;

constexpr rlim_t kProgramDescriptorLimit = 256;
constexpr int kIdleClientsPerPort = 300;
constexpr auto kCrowdTime = 60s;

bool still_running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

std::uint16_t interface_port(const std::string& url) {
    const std::string prefix = "http://127.0.0.1:";
    return static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size())));
}

// Opens `count` connections to `port` and leaves them silent. The listen queue takes what the
// program does not accept, so every connect returns.
void open_idle_clients(asio::io_context& io, std::uint16_t port, int count, std::vector<tcp::socket>& into) {
    for (int i = 0; i < count; ++i) {
        tcp::socket socket(io);
        boost::system::error_code error;
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
        if (!error)
            into.push_back(std::move(socket));
    }
}

TEST(DescriptorLimit, IdleCrowdsOnBothPortsLeaveTheProgramAliveAndAnswering) {
    raise_own_descriptor_limit();
    TempHome home;
    ScriptedOrigin origin(
        [](const ReceivedRequest& request) { return http_answer(200, "OK", request.target); });
    // Idle proxy clients are dropped after the protocol detection limit; at 10 s the crowd is gone in
    // waves (each as large as the free descriptors) well within the minute.
    Program program(home.path(), false, {}, false, Json::array(), {{"KESTROW_DETECT_TIMEOUT_MS", "10000"}});
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto url = program.wait_for_interface_url();
    ASSERT_TRUE(url);
    // The limit of a desktop session that many programs share, set on the running program.
    const rlimit limit{kProgramDescriptorLimit, kProgramDescriptorLimit};
    ASSERT_EQ(::prlimit(program.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

    asio::io_context io;
    std::vector<tcp::socket> crowd;
    open_idle_clients(io, interface_port(*url), kIdleClientsPerPort, crowd);
    open_idle_clients(io, program.port(), kIdleClientsPerPort, crowd);

    // A request through the proxy every second while the crowds stay.
    int answered = 0;
    int asked = 0;
    int last_status = 0;
    const auto end = std::chrono::steady_clock::now() + kCrowdTime;
    while (std::chrono::steady_clock::now() < end) {
        const auto started = std::chrono::steady_clock::now();
        last_status =
            curl(program, origin.base_url() + "/tick-" + std::to_string(asked), "--max-time 5").status;
        ++asked;
        answered += last_status == 200 ? 1 : 0;
        ASSERT_TRUE(still_running(program.pid())) << program.log();
        std::this_thread::sleep_until(started + 1s);
    }
    EXPECT_TRUE(still_running(program.pid())) << program.log();
    EXPECT_GT(answered, 0) << asked << " asked, last status " << last_status << "\n" << program.log();

    // Once the crowds leave, both ports serve as before.
    crowd.clear();
    EXPECT_EQ(curl(program, origin.base_url() + "/after").status, 200) << program.log();
    EXPECT_EQ(ipc(program, "get_config").status, 200);
    EXPECT_EQ(program.log().find("terminate called"), std::string::npos) << program.log();
}

}  // namespace
