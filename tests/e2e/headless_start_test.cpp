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
        pid_ = ::fork();
        if (pid_ == 0) {
            ::chdir(home.c_str());  // no config.yaml there: the defaults
            ::setenv("HOME", home.c_str(), 1);
            ::unsetenv("KESTROW_SOURCE_DIR");
            ::unsetenv("KESTROW_LOG");
            std::FILE* out = std::fopen(log.c_str(), "w");
            ::dup2(::fileno(out), 1);
            ::dup2(::fileno(out), 2);
            ::execl(KESTROW_EXECUTABLE, "kestrow", static_cast<char*>(nullptr));
            ::_exit(127);
        }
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

  private:
    std::filesystem::path log_;
    pid_t pid_{-1};
    bool reaped_{false};
};

// The data file a fresh install would write, pointed at a free port so tests never meet 8800.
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

TEST(HeadlessProgram, SecondProcessReusesTheFirstAndItsStopEndsTheFirst) {
    TempHome home;
    const auto port = free_port();
    write_data_file(home.path(), port);
    HeadlessProgram first(home.path(), home.path() / "first.log");
    ASSERT_TRUE(first.wait_for_log("Setup: end")) << first.log();
    const auto started = kestrow::e2e::started_port(first.log());
    ASSERT_TRUE(started) << first.log();

    HeadlessProgram second(home.path(), home.path() / "second.log");
    ASSERT_TRUE(second.wait_for_log("Setup: end")) << second.log();
    EXPECT_NE(second.log().find("Reusing existing ProxyManager instance on port " + std::to_string(*started)),
              std::string::npos)
        << second.log();
    EXPECT_EQ(fetch_status_page(*started), kStatusPage);

    // The first process must be reaped while the second waits for it to end.
    int first_status = -2;
    std::thread reaper([&] { first_status = first.wait_exit(); });
    ::kill(second.pid(), SIGTERM);
    EXPECT_EQ(second.wait_exit(), 0);
    reaper.join();
    EXPECT_EQ(first_status, 0);
    EXPECT_NE(second.log().find("Forwarding stop request to external instance"), std::string::npos)
        << second.log();
    EXPECT_NE(first.log().find("捕获到退出信号: 15"), std::string::npos) << first.log();
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".kestrow" / "kestrow.lock"));
}

}  // namespace
