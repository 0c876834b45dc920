// Faults of the program as a whole, seen from outside: what exit deletes and how long it takes,
// what a killed run leaves behind, secrets in the log, and the texts of failed commands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using kestrow::e2e::Program;
using kestrow::e2e::TempHome;

// Starts the program once in `home` and ends it: the database then holds the whole schema.
void create_store(const TempHome& home) {
    const Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
}

std::filesystem::path database_of(const TempHome& home) {
    return home.path() / ".kestrow" / "db" / "kestrow.db";
}

std::filesystem::path body_cache_of(const TempHome& home) {
    return home.path() / ".kestrow" / "body_cache";
}

// Writes to the database of a program that is not running.
void write_rows(const TempHome& home, const std::string& sql) {
    const auto script = home.path() / "seed.sql";
    std::ofstream(script) << sql;
    kestrow::e2e::capture("sqlite3 '" + database_of(home).string() + "' < '" + script.string() + "'");
}

// `sessions` recorded sessions of one connection ("seed-1" ...), none of them kept, and
// `orphans` connection rows no session refers to.
void seed_store(const TempHome& home, int sessions, int orphans) {
    const auto count = [](int n) { return std::to_string(n); };
    write_rows(
        home,
        "INSERT INTO connections (id, client_addr, protocol, state, created_at) "
        "VALUES ('seed-conn', '127.0.0.1:1', 'http', 'closed', 1);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            count(sessions) +
            ") "
            "INSERT INTO sessions (id, connection_id, protocol, method, url, status_code, request_headers, "
            "request_body_type, response_headers, response_body_type, timing_json, created_at, updated_at) "
            "SELECT 'seed-' || i, 'seed-conn', 'http', 'GET', 'http://seed.test/' || i, 200, '{}', 'none', "
            "'{}', 'none', '{}', 1, 1 FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            count(orphans) +
            ") "
            "INSERT INTO connections (id, client_addr, protocol, state, created_at) "
            "SELECT 'orphan-' || i, '127.0.0.1:1', 'http', 'closed', 1 FROM n WHERE " +
            count(orphans) + " > 0;");
}

TEST(ProgramExit, StopsTheProxyFirstThenClearsTheUnsavedSessionsAndSaysHowMany) {
    TempHome home;
    kestrow::e2e::ScriptedOrigin origin([](const kestrow::e2e::ReceivedRequest&) {
        return kestrow::e2e::http_answer(200, "OK", "recorded");
    });
    create_store(home);
    // Below the default session limit (10000), which the writer enforces by trimming the oldest.
    seed_store(home, 5000, 3000);
    write_rows(home,
               "UPDATE sessions SET note = 'keep' WHERE id = 'seed-7';"
               "UPDATE sessions SET colors = 'red' WHERE id = 'seed-8';"
               "UPDATE sessions SET is_important = 1 WHERE id = 'seed-9';");
    {
        const Program program(home.path(), false, {}, false, nlohmann::ordered_json::array(), {}, true);
        ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(kestrow::e2e::curl(program, origin.base_url() + "/" + std::to_string(i)).status, 200);
        EXPECT_FALSE(kestrow::e2e::wait_for_rows(program.database(),
                                                 "SELECT COUNT(*) FROM sessions HAVING COUNT(*) >= 5003")
                         .empty());
    }  // ended with SIGTERM
    const auto log = kestrow::e2e::read_file(home.path() / "kestrow.log");
    const auto stopped = log.find("✓ 代理服务器已停止");
    const auto cleared = log.find("✓ 未保存记录已清理: 5000 sessions cleared");
    ASSERT_NE(stopped, std::string::npos) << log;
    ASSERT_NE(cleared, std::string::npos) << log;
    EXPECT_LT(stopped, cleared) << log;
    EXPECT_NE(
        log.find(
            "sessions marked important, with a note or a colour are kept; export the others to keep them"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("条孤儿 connection"), std::string::npos) << log;
    EXPECT_EQ(log.find("清理未保存记录失败"), std::string::npos) << log;
    EXPECT_EQ(log.find("清理孤儿 connection 失败"), std::string::npos) << log;
    EXPECT_NE(log.find("清理完成"), std::string::npos) << log;
    EXPECT_EQ(kestrow::e2e::query(database_of(home), "SELECT id FROM sessions ORDER BY id"),
              "seed-7\nseed-8\nseed-9\n");
    EXPECT_EQ(kestrow::e2e::query(database_of(home), "SELECT id FROM connections"), "seed-conn\n");
}

TEST(ProgramStart, RemovesTheBodyFilesNoSessionNames) {
    TempHome home;
    create_store(home);
    seed_store(home, 10, 0);
    write_rows(home,
               "UPDATE sessions SET note = 'keep', response_body_type = 'file', "
               "response_body_path = 'named_1.body' WHERE id = 'seed-7';");
    const auto bodies = body_cache_of(home);
    std::filesystem::create_directories(bodies);
    for (const char* name : {"named_1.body", "left-by-kill-1_1.body", "left-by-kill-2_1.body", "notes.txt"})
        std::ofstream(bodies / name) << "bytes";

    const Program program(home.path(), false, {}, false, nlohmann::ordered_json::array(), {}, true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    EXPECT_NE(program.log().find("Removed 2 body files no session names"), std::string::npos)
        << program.log();
    EXPECT_TRUE(std::filesystem::exists(bodies / "named_1.body"));
    EXPECT_FALSE(std::filesystem::exists(bodies / "left-by-kill-1_1.body"));
    EXPECT_FALSE(std::filesystem::exists(bodies / "left-by-kill-2_1.body"));
    EXPECT_TRUE(std::filesystem::exists(bodies / "notes.txt"));
}

// Proxy and request URLs with credentials, in every form a user may type them: the password shows
// neither in the command's error text nor in the log (console and file).
TEST(SendRequest, CredentialsNeverReachTheLogOrTheErrorText) {
    TempHome home;
    const Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto closed = std::to_string(kestrow::e2e::free_port());
    struct Case {
        nlohmann::ordered_json proxy;
        std::string url;
    };
    const Case cases[] = {
        {"u:PROXYSECRET@127.0.0.1:" + closed, "http://127.0.0.1:" + closed + "/no-scheme-proxy"},
        {"http://u:PROXYSECRET@127.0.0.1:" + closed, "http://127.0.0.1:" + closed + "/http-proxy"},
        {"socks5h://u:PROXYSECRET@127.0.0.1:" + closed, "http://127.0.0.1:" + closed + "/socks-proxy"},
        {"u:PROXYSECRET@[not-an-address", "http://127.0.0.1:" + closed + "/bad-proxy"},
        {nullptr, "http://user:URLSECRET@127.0.0.1:" + closed + "/credentials-in-url"},
    };
    for (const auto& row : cases) {
        const nlohmann::ordered_json arguments = {{"params",
                                                   {{"url", row.url},
                                                    {"method", "GET"},
                                                    {"headers", nlohmann::ordered_json::object()},
                                                    {"body", nullptr},
                                                    {"proxy", row.proxy}}}};
        const auto answer = kestrow::e2e::ipc(program, "send_request", arguments);
        EXPECT_EQ(answer.status, 400) << row.url << " " << answer.body.dump();
        EXPECT_EQ(answer.body.dump().find("SECRET"), std::string::npos) << answer.body.dump();
    }
    // The command's lines are there, with the credentials masked.
    const auto logged = kestrow::e2e::read_file(home.path() / ".kestrow" / "logs" / "kestrow.log");
    EXPECT_NE(logged.find("proxy=****:****@127.0.0.1:" + closed), std::string::npos) << logged;
    EXPECT_NE(logged.find("url=http://****:****@127.0.0.1:" + closed), std::string::npos) << logged;
    EXPECT_EQ(logged.find("SECRET"), std::string::npos) << logged;
    EXPECT_EQ(program.log().find("SECRET"), std::string::npos) << program.log();
}

// Run as root, the command puts the root into the system store (here a stand-in directory, with
// a stand-in for its tool) and rebuilds it; without those rights it fails, says so once, and
// gives the steps. Either way the status names this platform.
TEST(InstallRootCa, RootInstallsIntoTheSystemStoreOthersGetTheSteps) {
    TempHome home;
    const auto tools = home.path() / "tools";
    std::filesystem::create_directories(tools);
    const auto calls = home.path() / "update-calls";
    {
        std::ofstream script(tools / "update-ca-certificates");
        script << "#!/bin/sh\necho \"$@\" >> '" << calls.string() << "'\n";
    }
    std::filesystem::permissions(tools / "update-ca-certificates", std::filesystem::perms::owner_all);
    const auto stand_in = home.path() / "machine";
    const Program program(
        home.path(), true, {}, false, nlohmann::ordered_json::array(),
        {{"PATH", tools.string() + ":" + std::getenv("PATH")}, {"KESTROW_SYSTEM_ROOT", stand_in.string()}});
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto status = kestrow::e2e::ipc(program, "check_root_ca_status");
    ASSERT_EQ(status.status, 200) << status.body.dump();
    EXPECT_EQ(status.body["platform"], "linux") << status.body.dump();

    const auto answer = kestrow::e2e::ipc(program, "install_root_ca");
    const auto installed = stand_in / "usr/local/share/ca-certificates/kestrow-root-ca.crt";
    if (::geteuid() == 0) {
        ASSERT_EQ(answer.status, 200) << answer.body.dump();
        EXPECT_EQ(answer.body, "Root CA installed successfully");
        EXPECT_EQ(kestrow::e2e::read_file(installed), kestrow::e2e::read_file(program.root_certificate()));
        EXPECT_NE(kestrow::e2e::read_file(calls).find(
                      "--localcertsdir " + (stand_in / "usr/local/share/ca-certificates").string()),
                  std::string::npos)
            << kestrow::e2e::read_file(calls);
        return;
    }
    ASSERT_EQ(answer.status, 400) << answer.body.dump();
    const auto text = answer.body.get<std::string>();
    EXPECT_TRUE(text.starts_with("Failed to install root CA: ")) << text;
    EXPECT_EQ(text.find("Failed to install root CA", 1), std::string::npos) << text;
    EXPECT_NE(text.find("administrator rights"), std::string::npos) << text;
    EXPECT_NE(text.find("update-ca-certificates"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(installed));
    EXPECT_FALSE(std::filesystem::exists(calls));
}

}  // namespace
