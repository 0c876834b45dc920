#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

using kestrow::e2e::TempHome;

using kestrow::e2e::free_port;

// A started `kestrow` with its console log in a file. Killed if the test forgets it.
class HeadlessProgram {
  public:
    HeadlessProgram(const std::filesystem::path& home, const std::filesystem::path& log) : log_(log) {
        // No config.yaml in `home`: the defaults. The interface's files go under HOME as well.
        pid_ = kestrow::e2e::start_program(home, log,
                                           {{"HOME", home.string()},
                                            {"KESTROW_SOURCE_DIR", std::nullopt},
                                            {"KESTROW_LOG", std::nullopt},
                                            {"XDG_DATA_HOME", std::nullopt},
                                            {"XDG_CACHE_HOME", std::nullopt},
                                            {"KESTROW_SYSTEM_ROOT", (home / "system-root").string()}});
    }
    ~HeadlessProgram() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            (void)wait_exit();
        }
    }
    pid_t pid() const { return pid_; }

    std::string log() const { return kestrow::e2e::read_file(log_); }

    bool wait_for_log(std::string_view needle, std::chrono::seconds limit = 60s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (log().find(needle) != std::string::npos)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The exit status, or -1 when it did not end normally.
    int wait_exit() {
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_)
            return -1;
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The same, waiting at most `limit`; -2 when the program is still running then.
    int wait_exit_within(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (ended < 0)
                return -1;
            std::this_thread::sleep_for(50ms);
        }
        return -2;
    }

  private:
    std::filesystem::path log_;
    pid_t pid_{-1};
    bool reaped_{false};
};

// The data file of a user who left the proxy on, pointed at a free port so tests never meet 8800.
void write_data_file(const std::filesystem::path& home, std::uint16_t port) {
    std::filesystem::create_directories(home / ".kestrow");
    const auto document = kestrow::e2e::proxy_data_file(port, true);
    std::ofstream(home / ".kestrow" / "kestrow.dat") << document.dump(2);
}

std::string fetch_status_page(std::uint16_t port) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code error;
    asio::read(socket, asio::dynamic_buffer(answer), error);
    return answer;
}

constexpr std::string_view kStatusPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
    "Content-Length: 18\r\n\r\nKestrow is running";

TEST(Program, ServesStatusPageAndCleansUpOnSigterm) {
    TempHome home;
    const auto port = free_port();
    write_data_file(home.path(), port);
    HeadlessProgram program(home.path(), home.path() / "kestrow.log");
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto started = kestrow::e2e::started_port(program.log());
    ASSERT_TRUE(started) << program.log();
    const auto lock = home.path() / ".kestrow" / "kestrow.lock";
    EXPECT_TRUE(std::filesystem::exists(lock));

    EXPECT_EQ(fetch_status_page(*started), kStatusPage);

    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
    const auto log = program.log();
    EXPECT_NE(log.find("捕获到退出信号: 15"), std::string::npos) << log;
    EXPECT_NE(log.find("执行退出前清理操作..."), std::string::npos);
    EXPECT_NE(log.find("✓ 代理服务器已停止"), std::string::npos) << log;
    EXPECT_NE(log.find("清理完成"), std::string::npos);
    EXPECT_EQ(log.find("清理操作已执行过"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(lock));
}

std::size_t count_of(const std::string& text, std::string_view needle) {
    std::size_t found = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++found;
    return found;
}

// Where `needle` first shows in `text`; npos fails the ordering checks below.
std::size_t first_of(const std::string& text, std::string_view needle) {
    return text.find(needle);
}

TEST(HeadlessProgram, LogLinesKeepTheirOrderAndAnUnreadableSystemProxyIsReportedOnce) {
    TempHome home;
    const auto port = free_port();
    write_data_file(home.path(), port);
    HeadlessProgram program(home.path(), home.path() / "kestrow.log");
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    // The system-proxy monitor reads every 5 seconds: three reads at least.
    std::this_thread::sleep_for(11s);
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
    const auto log = program.log();
    const auto started = first_of(log, "Proxy server started on port");
    const auto setup_end = first_of(log, "Setup: end");
    ASSERT_NE(started, std::string::npos) << log;
    EXPECT_LT(started, setup_end) << log;
    const auto caught = first_of(log, "捕获到退出信号: 15");
    const auto cleanup = first_of(log, "执行退出前清理操作...");
    const auto done = first_of(log, "清理完成");
    ASSERT_NE(caught, std::string::npos) << log;
    EXPECT_LT(caught, cleanup) << log;
    EXPECT_LT(cleanup, done) << log;
    // Without the tool the same failure repeats every read; it is said once.
    EXPECT_LE(count_of(log, "Failed to read system proxy status"), 1u) << log;
}

TEST(HeadlessProgram, WarningsAreWrittenAtOnce) {
    TempHome home;
    const auto port = free_port();
    write_data_file(home.path(), port);
    // A data file that does not parse once the program runs: the next rule refresh warns.
    HeadlessProgram program(home.path(), home.path() / "kestrow.log");
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    std::ofstream(home.path() / ".kestrow" / "kestrow.dat") << "{ not json";
    const auto logged = home.path() / ".kestrow" / "logs" / "kestrow.log";
    bool warned = false;
    for (int i = 0; i < 100 && !warned; ++i) {
        std::this_thread::sleep_for(50ms);
        warned = kestrow::e2e::read_file(logged).find("keeping the rules and settings in force") !=
                 std::string::npos;
    }
    EXPECT_TRUE(warned) << kestrow::e2e::read_file(logged);
    // Killed outright: what was logged before is in the file all the same.
    ::kill(program.pid(), SIGKILL);
    (void)program.wait_exit();
    const auto text = kestrow::e2e::read_file(logged);
    EXPECT_NE(text.find("Setup: end"), std::string::npos) << text;
}

// Nothing has switched the proxy on in a fresh HOME: the program starts without it, and the
// interface (or a script) starts it.
TEST(HeadlessProgram, FreshHomeStartsWithoutTheProxy) {
    TempHome home;
    HeadlessProgram program(home.path(), home.path() / "kestrow.log");
    ASSERT_TRUE(program.wait_for_log("Kestrow interface: ")) << program.log();
    const auto log = program.log();
    EXPECT_NE(log.find("Setup: end"), std::string::npos) << log;
    EXPECT_EQ(log.find("Proxy server started"), std::string::npos) << log;
    EXPECT_EQ(log.find("自动启动代理"), std::string::npos) << log;
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

// The stored switch decides the start: off stays off until `start_proxy`, which stores it on, and
// the next launch starts the proxy by itself.
TEST(HeadlessProgram, StoredProxySwitchDecidesTheStartAndStartProxyStoresIt) {
    TempHome home;
    kestrow::e2e::ScriptedOrigin origin(
        [](const kestrow::e2e::ReceivedRequest&) { return kestrow::e2e::http_answer(200, "OK", "through"); });
    const auto port = free_port();
    std::filesystem::create_directories(home.path() / ".kestrow");
    auto document = kestrow::e2e::proxy_data_file(port, false);
    document["proxyConfig"]["proxy_enabled"] = false;
    document["bypassRules"] = {{"mode", "Disabled"}};
    std::ofstream(home.path() / ".kestrow" / "kestrow.dat") << document.dump(2);
    {
        kestrow::e2e::Program program(home.path(), false, {}, false, nlohmann::ordered_json::array(), {},
                                      true);
        ASSERT_TRUE(program.wait_for_interface_url()) << program.log();
        ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
        EXPECT_EQ(program.log().find("Proxy server started"), std::string::npos) << program.log();
        EXPECT_NE(kestrow::e2e::curl(program, origin.base_url() + "/off").exit_code, 0);

        const auto started = kestrow::e2e::ipc(program, "start_proxy");
        ASSERT_EQ(started.status, 200) << started.body.dump();
        EXPECT_EQ(started.body, port);
        EXPECT_EQ(kestrow::e2e::curl(program, origin.base_url() + "/on").status, 200);
        const auto stored = nlohmann::ordered_json::parse(kestrow::e2e::read_file(program.data_file()));
        EXPECT_EQ(stored["proxyConfig"]["proxy_enabled"], true);
    }
    kestrow::e2e::Program again(home.path(), false, {}, false, nlohmann::ordered_json::array(), {}, true);
    ASSERT_TRUE(again.wait_for_log("Proxy server started on port")) << again.log();
    EXPECT_NE(again.log().find("配置中 enabled=true，自动启动代理..."), std::string::npos) << again.log();
    EXPECT_EQ(kestrow::e2e::curl(again, origin.base_url() + "/again").status, 200);
}

// A second launch for the same user finds the running instance, prints its interface address and
// ends; the first keeps running with its files, its log and its recorded sessions as they were.
TEST(HeadlessProgram, SecondLaunchPrintsTheRunningInterfaceAndLeavesTheFirstAlone) {
    TempHome home;
    kestrow::e2e::ScriptedOrigin origin([](const kestrow::e2e::ReceivedRequest&) {
        return kestrow::e2e::http_answer(200, "OK", "recorded");
    });
    kestrow::e2e::Program first(home.path(), false);
    const auto url = first.wait_for_interface_url();
    ASSERT_TRUE(url) << first.log();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kestrow::e2e::curl(first, origin.base_url() + "/" + std::to_string(i)).status, 200);
    ASSERT_FALSE(
        kestrow::e2e::wait_for_rows(first.database(), "SELECT COUNT(*) FROM sessions HAVING COUNT(*) >= 3")
            .empty());
    const auto sessions = kestrow::e2e::query(first.database(), "SELECT COUNT(*) FROM sessions");
    const auto url_file = kestrow::e2e::read_file(first.interface_url_file());
    const auto lock = home.path() / ".kestrow" / "kestrow.lock";
    const auto lock_text = kestrow::e2e::read_file(lock);
    const auto first_log = first.log();

    HeadlessProgram second(home.path(), home.path() / "second.log");
    EXPECT_EQ(second.wait_exit_within(30s), 0) << second.log();
    EXPECT_NE(second.log().find("Kestrow interface: " + *url + "\n"), std::string::npos) << second.log();
    EXPECT_EQ(second.log().find("Logger initialized"), std::string::npos) << second.log();

    EXPECT_EQ(::kill(first.pid(), 0), 0);
    EXPECT_EQ(kestrow::e2e::read_file(first.interface_url_file()), url_file);
    EXPECT_EQ(kestrow::e2e::read_file(lock), lock_text);
    EXPECT_EQ(kestrow::e2e::query(first.database(), "SELECT COUNT(*) FROM sessions"), sessions);
    const auto log_now = first.log();
    EXPECT_EQ(log_now.find("Stopping proxy server", first_log.size()), std::string::npos) << log_now;
    EXPECT_EQ(log_now.find("捕获到退出信号", first_log.size()), std::string::npos) << log_now;
    EXPECT_EQ(kestrow::e2e::curl(first, origin.base_url() + "/after").status, 200);
}

}  // namespace
