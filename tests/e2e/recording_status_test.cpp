// Recording on a full disk: the proxy keeps answering, every window hears that recording failed and
// why, a window opened later can ask, and recording resumes once there is room again. The disk is a
// small memory file system mounted over the database directory for the test alone, filled up by the test
// once the program has started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge_client.hpp"
#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

// A memory file system over `dir`, unmounted when the test ends. Large enough for the program to
// start; fill() then takes all but a little of its room with one file, and empty() gives it back.
class SmallDisk {
  public:
    SmallDisk(std::filesystem::path dir, std::string_view size) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        const std::string options = "size=" + std::string(size) + ",mode=0700";
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }

    // Leaves about `room` bytes free; false when the filler could not be written.
    bool fill(std::uint64_t room) const {
        struct statvfs stats {};
        if (::statvfs(dir_.c_str(), &stats) != 0)
            return false;
        const std::uint64_t free = std::uint64_t{stats.f_bavail} * stats.f_frsize;
        if (free <= room)
            return true;
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool filled = ::posix_fallocate(fd, 0, static_cast<off_t>(free - room)) == 0;
        ::close(fd);
        return filled;
    }
    void empty() const { std::filesystem::remove(filler()); }

  private:
    std::filesystem::path filler() const { return dir_ / "filler"; }

    std::filesystem::path dir_;
    bool mounted_{false};
};

// The payload of the next "recording-status" event, or none within the limit.
std::optional<Json> next_recording_status(BridgeClient& bridge, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& message : bridge.next_messages(2s)) {
            if (message.is_object() && message.value("event", "") == "recording-status")
                return message.at("payload");
        }
    }
    return std::nullopt;
}

TEST(RecordingStatus, AFullDiskIsToldAndRecordingResumesWhenThereIsRoomAgain) {
    TempHome home;
    SmallDisk disk(home.path() / ".kestrow" / "db", "8m");
    if (!disk.mounted()) {
        GTEST_SKIP() << "no permission to mount a small file system here";
    }
    const std::string large(96 * 1024, 'x');
    ScriptedOrigin origin([&](const ReceivedRequest&) { return http_answer(200, "OK", large); });
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    auto bridge = subscribed_bridge(program);
    ASSERT_TRUE(bridge) << program.log();
    EXPECT_EQ(ipc(program, "get_recording_status").body, Json::parse(R"({"ok":true,"reason":null})"));

    // A handful of sessions fills what is left; the proxy keeps answering meanwhile.
    ASSERT_TRUE(disk.fill(16 * 1024));
    std::optional<Json> failed;
    for (int i = 0; i < 30 && !failed; ++i) {
        ASSERT_EQ(curl(program, origin.base_url() + "/fill/" + std::to_string(i)).status, 200)
            << program.log();
        failed = next_recording_status(*bridge, 1s);
    }
    if (!failed)
        failed = next_recording_status(*bridge, 10s);
    ASSERT_TRUE(failed) << program.log();
    EXPECT_EQ(failed->at("ok"), false);
    EXPECT_FALSE(failed->at("reason").get<std::string>().empty());
    EXPECT_EQ(ipc(program, "get_recording_status").body, *failed);
    EXPECT_EQ(curl(program, origin.base_url() + "/still-served").status, 200);

    disk.empty();
    std::optional<Json> recovered;
    for (int i = 0; i < 10 && !recovered; ++i) {
        ASSERT_EQ(curl(program, origin.base_url() + "/after/" + std::to_string(i)).status, 200);
        recovered = next_recording_status(*bridge, 3s);
    }
    ASSERT_TRUE(recovered) << program.log();
    EXPECT_EQ(*recovered, Json::parse(R"({"ok":true,"reason":null})"));
    EXPECT_EQ(ipc(program, "get_recording_status").body, *recovered);
}

}  // namespace
