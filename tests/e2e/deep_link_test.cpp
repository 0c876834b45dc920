// Links of the program's own scheme ("kestrow://"): registered for the user at start, taken from the
// arguments of the launch that started the program, and handed over by a later launch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bridge_client.hpp"
#include "e2e_support.hpp"

namespace {

using namespace std::chrono_literals;
using kestrow::e2e::read_file;

// A stand-in for `xdg-mime` that writes its arguments to a file, on a PATH of its own.
struct FakeXdgMime {
    explicit FakeXdgMime(const std::filesystem::path& home)
        : tools(home / "tools"), calls(home / "xdg-mime-calls") {
        std::filesystem::create_directories(tools);
        std::ofstream(tools / "xdg-mime") << "#!/bin/sh\necho \"$@\" >> '" << calls.string() << "'\n";
        std::filesystem::permissions(tools / "xdg-mime", std::filesystem::perms::owner_all);
    }
    std::pair<std::string, std::string> path() const {
        return {"PATH", tools.string() + ":" + std::getenv("PATH")};
    }
    std::filesystem::path tools;
    std::filesystem::path calls;
};

// The first shell event `name` a window receives within the limit; null when none came.
nlohmann::ordered_json event_payload(kestrow::e2e::BridgeClient& window, std::string_view name) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& message : window.next_messages(5s)) {
            if (message.contains("event") && message["event"] == name)
                return message["payload"];
        }
    }
    return nullptr;
}

TEST(DeepLink, StartRegistersTheSchemeForTheUser) {
    kestrow::e2e::TempHome home;
    std::filesystem::create_directories(home.path() / ".local" / "share");
    const FakeXdgMime xdg_mime(home.path());
    const kestrow::e2e::Program program(home.path(), false, {}, false, nlohmann::ordered_json::array(),
                                        {xdg_mime.path()});
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto entry = read_file(home.path() / ".local/share/applications/kestrow.desktop");
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/kestrow;\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Exec=\"" + std::filesystem::canonical(KESTROW_EXECUTABLE).string() + "\" %u\n"),
              std::string::npos)
        << entry;
    EXPECT_EQ(read_file(xdg_mime.calls), "default kestrow.desktop x-scheme-handler/kestrow\n");
}

TEST(DeepLink, TheLinkThatStartedTheProgramIsLoggedAndGivenToThePage) {
    kestrow::e2e::TempHome home;
    const std::string link = "kestrow://open?session=1";
    const auto port = kestrow::e2e::free_port();
    std::filesystem::create_directories(home.path() / ".kestrow");
    std::ofstream(home.path() / ".kestrow" / "kestrow.dat")
        << kestrow::e2e::proxy_data_file(port, false).dump();
    const auto log = home.path() / "kestrow.log";
    const pid_t pid = kestrow::e2e::start_program(home.path(), log,
                                                  {{"HOME", home.path().string()},
                                                   {"XDG_DATA_HOME", std::nullopt},
                                                   {"KESTROW_INTERFACE_PORT", std::nullopt}},
                                                  {link});
    ASSERT_GT(pid, 0);
    const auto url_file = home.path() / ".local/share/dev.kestrow.desktop/interface-url";
    std::string url;
    for (int i = 0; i < 600 && url.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        url = read_file(url_file);
    }
    ASSERT_TRUE(url.ends_with('\n')) << read_file(log);
    url.pop_back();
    kestrow::e2e::BridgeClient window(url);
    window.send(
        {{"id", 7}, {"cmd", "plugin:deep-link|get_current"}, {"args", nlohmann::ordered_json::object()}});
    nlohmann::ordered_json answer;
    for (int i = 0; i < 10 && answer.is_null(); ++i) {
        for (const auto& message : window.next_messages(5s)) {
            if (message.contains("id") && message["id"] == 7)
                answer = message;
        }
    }
    EXPECT_EQ(answer["ok"], nlohmann::ordered_json::array({link})) << answer.dump();
    EXPECT_NE(read_file(log).find("Deep link received: " + link), std::string::npos) << read_file(log);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TEST(DeepLink, ALaterLaunchHandsItsLinkToTheRunningProgram) {
    kestrow::e2e::TempHome home;
    const kestrow::e2e::Program program(home.path(), false);
    const auto url = program.wait_for_interface_url();
    ASSERT_TRUE(url) << program.log();
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    kestrow::e2e::BridgeClient window(*url);

    const std::string link = "kestrow://rules/import?from=link";
    const auto second_log = home.path() / "second.log";
    const pid_t second = kestrow::e2e::start_program(
        home.path(), second_log, {{"HOME", home.path().string()}, {"XDG_DATA_HOME", std::nullopt}}, {link});
    ASSERT_GT(second, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(second_log);

    EXPECT_EQ(event_payload(window, "deep-link://new-url"), nlohmann::ordered_json::array({link}))
        << program.log();
    EXPECT_TRUE(program.wait_for_log("Deep link received: " + link)) << program.log();
    EXPECT_EQ(::kill(program.pid(), 0), 0);
}

}  // namespace
