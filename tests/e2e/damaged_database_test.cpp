// A session database that cannot be read: the program still starts its interface, says in the
// recording status and in the answers of its commands that the file cannot be read and which file it
// is, and leaves the file exactly as it found it (it may hold sessions the user kept).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

TEST(DamagedDatabase, AnUnreadableFileIsToldByNameAndLeftAsItIs) {
    TempHome home;
    fs::path database;
    {
        Program first(home.path(), false);
        ASSERT_TRUE(first.wait_for_log("Setup: end")) << first.log();
        database = first.database();
    }
    ASSERT_TRUE(fs::exists(database));
    {
        std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
        const std::string junk(100, 'x');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    const std::string damaged = read_file(database);

    Program program(home.path(), false, {}, false, Json::array(), {}, true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto status = ipc(program, "get_recording_status");
    ASSERT_EQ(status.status, 200) << status.body;
    EXPECT_EQ(status.body.at("ok"), false) << status.body;
    ASSERT_TRUE(status.body.at("reason").is_string()) << status.body;
    const auto reason = status.body.at("reason").get<std::string>();
    EXPECT_EQ(reason.rfind("The session database " + database.string() + " cannot be read (", 0), 0u)
        << reason;
    EXPECT_NE(reason.find("file is not a database"), std::string::npos) << reason;

    for (const char* command : {"get_config", "list_sessions", "start_proxy"}) {
        SCOPED_TRACE(command);
        const auto answer = ipc(program, command);
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_EQ(answer.body, Json("Kestrow could not start its core: " + reason));
    }
    EXPECT_EQ(read_file(database), damaged);
}

}  // namespace
