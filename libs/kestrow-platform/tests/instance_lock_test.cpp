#include "kestrow/platform/instance_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "kestrow/platform/app_config.hpp"
#include "kestrow/test_support/files.hpp"
#include "test_support.hpp"

namespace kestrow::platform {
namespace {

using kestrow::test_support::read_file;
using kestrow::test_support::write_file;
using testing::CapturedLog;
using testing::TempHome;
using utils::HttpError;

std::string record(std::uint32_t pid, std::uint16_t port) {
    return *core::LockInfo{.pid = pid, .port = port, .timestamp = 1700000000, .process_type = "gui"}
                .to_file_text();
}

// The id of a process that has exited and been reaped.
pid_t dead_pid() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Another real process that holds the lock file the way a running Kestrow does: an exclusive flock on
// the file, its own id in the record. It lets go when destroyed.
class SecondProcessHolder {
  public:
    SecondProcessHolder(const std::filesystem::path& path, std::uint16_t port) {
        int ready[2];
        int hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            // Child: only plain system calls from here on.
            ::close(ready[0]);
            ::close(hold[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(1);
            char byte = 'r';
            (void)::write(ready[1], &byte, 1);
            (void)::read(hold[0], &byte, 1);  // returns when the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char byte = 0;
        if (::read(ready[0], &byte, 1) != 1)
            throw std::runtime_error("child failed");
        ::close(ready[0]);
        // The record names the child; written in place so the child's lock stays on this file.
        write_file(path, record(static_cast<std::uint32_t>(pid_), port));
    }
    SecondProcessHolder(const SecondProcessHolder&) = delete;
    SecondProcessHolder& operator=(const SecondProcessHolder&) = delete;
    ~SecondProcessHolder() { stop(); }

    void stop() {
        if (pid_ <= 0)
            return;
        ::close(hold_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

  private:
    pid_t pid_{-1};
    int hold_{-1};
};

std::shared_ptr<InstanceLock> make_lock() {
    auto lock = InstanceLock::create();
    if (!lock)
        throw std::runtime_error(lock.error().to_string());
    return *lock;
}

TEST(InstanceLock, LivesUnderHomeWithPrivateDirectory) {
    TempHome home;
    const auto lock = make_lock();
    EXPECT_EQ(lock->path(), home.path() / ".kestrow" / "kestrow.lock");
    EXPECT_FALSE(lock->is_held());
    EXPECT_FALSE(std::filesystem::exists(lock->path()));
    struct stat info {};
    ASSERT_EQ(::stat((home.path() / ".kestrow").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(InstanceLock, CreateFailsWhenLockDirectoryCannotBeMade) {
    TempHome home;
    write_file(home.path() / ".kestrow", "a file, not a directory");
    const auto lock = InstanceLock::create();
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().to_string(),
              "Failed to load configuration: Failed to create lock directory: Not a directory");
}

TEST(InstanceLock, NoFileAtAll) {
    TempHome home;
    const auto lock = make_lock();
    EXPECT_FALSE(lock->check_existing());
    EXPECT_FALSE(lock->is_port_owned_by_kestrow(8800));
    EXPECT_EQ(lock->read_lock().error(), HttpError::ProxyNotRunning());
    EXPECT_TRUE(lock->release());
    EXPECT_TRUE(lock->force_release());
    EXPECT_FALSE(lock->is_held());
}

TEST(InstanceLock, AcquireWritesTheExactRecord) {
    TempHome home;
    CapturedLog log;
    const auto lock = make_lock();
    const auto before = static_cast<std::uint64_t>(::time(nullptr));
    ASSERT_TRUE(lock->acquire(8801, "gui"));
    EXPECT_TRUE(lock->is_held());
    const auto text = read_file(lock->path());
    const auto info = core::LockInfo::parse(text);
    ASSERT_TRUE(info) << info.error();
    EXPECT_GE(info->timestamp, before);
    EXPECT_EQ(text,
              fmt::format("{{\n  \"pid\": {},\n  \"port\": 8801,\n  \"timestamp\": {},\n  \"process_type\": "
                          "\"gui\"\n}}",
                          ::getpid(), info->timestamp));
    struct stat file_info {};
    ASSERT_EQ(::stat(lock->path().c_str(), &file_info), 0);
    EXPECT_EQ(file_info.st_mode & 0777, 0600u);
    EXPECT_NE(
        log.text().find(fmt::format("info|Acquired instance lock: PID={}, port=8801, type=gui", ::getpid())),
        std::string::npos)
        << log.text();
    // Nothing but the lock file is left in the directory (no temporary files).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(lock->path().parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(InstanceLock, HeldByThisProcessCountsAsLive) {
    TempHome home;
    const auto owner = make_lock();
    const auto other = make_lock();
    ASSERT_TRUE(owner->acquire(8800, "gui"));
    const auto text = read_file(owner->path());

    EXPECT_EQ(other->acquire(8800, "gui").error(), HttpError::ProxyAlreadyRunning());
    EXPECT_EQ(owner->acquire(8800, "gui").error(), HttpError::ProxyAlreadyRunning());
    EXPECT_FALSE(other->is_held());
    EXPECT_EQ(read_file(owner->path()), text);

    const auto holder = other->check_existing();
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(holder->port, 8800);
    EXPECT_TRUE(other->is_port_owned_by_kestrow(8800));
    EXPECT_FALSE(other->is_port_owned_by_kestrow(8801));
}

TEST(InstanceLock, LiveSecondProcessHoldsIt) {
    TempHome home;
    const auto lock = make_lock();
    SecondProcessHolder holder(lock->path(), 9100);
    const auto text = read_file(lock->path());

    EXPECT_EQ(lock->acquire(8800, "gui").error(), HttpError::ProxyAlreadyRunning());
    EXPECT_FALSE(lock->is_held());
    EXPECT_EQ(read_file(lock->path()), text);
    const auto found = lock->check_existing();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, holder.pid());
    EXPECT_EQ(found->port, 9100);
    EXPECT_TRUE(lock->is_port_owned_by_kestrow(9100));
    EXPECT_FALSE(lock->is_port_owned_by_kestrow(8800));
    EXPECT_TRUE(InstanceLock::is_process_running(holder.pid()));

    // Once the holder has gone, its record is stale.
    holder.stop();
    EXPECT_FALSE(InstanceLock::is_process_running(holder.pid()));
    EXPECT_FALSE(lock->check_existing());
    EXPECT_FALSE(std::filesystem::exists(lock->path()));
}

TEST(InstanceLock, StaleRecordsAreReplacedWithAWarning) {
    // A record nobody holds is stale whatever its process id names now: 0, an exited process, or a
    // running process that merely inherited the id (here this very process, which never locked it).
    const std::uint32_t ids[] = {0, static_cast<std::uint32_t>(dead_pid()),
                                 static_cast<std::uint32_t>(::getpid()),
                                 static_cast<std::uint32_t>(::getppid())};
    for (const auto pid : ids) {
        TempHome home;
        CapturedLog log;
        const auto lock = make_lock();
        write_file(lock->path(), record(pid, 9000));
        ASSERT_TRUE(lock->acquire(8800, "gui")) << pid;
        EXPECT_NE(log.text().find(fmt::format("warning|Stale lock file found (PID: {}), removing", pid)),
                  std::string::npos)
            << log.text();
        const auto now = lock->read_lock();
        ASSERT_TRUE(now);
        EXPECT_EQ(now->pid, static_cast<std::uint32_t>(::getpid()));
        EXPECT_EQ(now->port, 8800);
    }
}

TEST(InstanceLock, CheckExistingRemovesStaleRecord) {
    for (const auto pid : {static_cast<std::uint32_t>(dead_pid()), static_cast<std::uint32_t>(::getppid())}) {
        TempHome home;
        const auto lock = make_lock();
        write_file(lock->path(), record(pid, 9000));
        EXPECT_FALSE(lock->check_existing());
        EXPECT_FALSE(std::filesystem::exists(lock->path()));
        write_file(lock->path(), record(pid, 9000));
        EXPECT_FALSE(lock->is_port_owned_by_kestrow(9000));
        EXPECT_FALSE(std::filesystem::exists(lock->path()));
    }
}

TEST(InstanceLock, BrokenRecordsAreLeftByCheckAndOverwrittenByAcquire) {
    static constexpr std::string_view kBroken[] = {
        "{ not json",
        "{\"pid\": 1, \"port\": 2, \"timestamp\": 3}",
        "{\"pid\": 1, \"pid\": 1, \"port\": 2, \"timestamp\": 3, \"process_type\": \"gui\"}",
        "{\"pid\": -1, \"port\": 2, \"timestamp\": 3, \"process_type\": \"gui\"}",
        "{\"pid\": 1, \"port\": 70000, \"timestamp\": 3, \"process_type\": \"gui\"}",
        "[1, 2, 3]",
        "{\"pid\": 1, \"port\": 2, \"timestamp\": 3, \"process_type\": \"gui\"} trailing",
        "",
    };
    for (const auto broken : kBroken) {
        TempHome home;
        CapturedLog log;
        const auto lock = make_lock();
        write_file(lock->path(), broken);
        const auto read = lock->read_lock();
        ASSERT_FALSE(read) << broken;
        EXPECT_EQ(read.error().kind(), HttpError::Kind::ConfigLoadFailed);
        EXPECT_TRUE(read.error().message().starts_with("Failed to parse lock file: "))
            << read.error().message();
        EXPECT_FALSE(lock->check_existing());
        EXPECT_EQ(read_file(lock->path()), broken);
        ASSERT_TRUE(lock->acquire(8800, "gui")) << broken;
        EXPECT_EQ(log.text().find("Stale lock file"), std::string::npos) << broken;
        EXPECT_EQ(lock->read_lock()->port, 8800);
    }
}

TEST(InstanceLock, RecordReadsInEitherForm) {
    struct Row {
        std::string_view text;
        core::LockInfo expected;
    };
    const Row rows[] = {
        {"{\"process_type\": \"cli\", \"extra\": [1], \"timestamp\": 5, \"port\": 80, \"pid\": 7}",
         {.pid = 7, .port = 80, .timestamp = 5, .process_type = "cli"}},
        {" [7, 80, 5, \"gui\"] \n", {.pid = 7, .port = 80, .timestamp = 5, .process_type = "gui"}},
    };
    for (const auto& row : rows) {
        const auto parsed = core::LockInfo::parse(row.text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, row.expected);
    }
}

TEST(InstanceLock, RecordLayoutAndEscapes) {
    const core::LockInfo info{.pid = 4242, .port = 8800, .timestamp = 1700000000, .process_type = "a\"b\\c"};
    const auto text = info.to_file_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "{\n  \"pid\": 4242,\n  \"port\": 8800,\n  \"timestamp\": 1700000000,\n  \"process_type\": "
              "\"a\\\"b\\\\c\"\n}");
    EXPECT_EQ(core::LockInfo::parse(*text), info);
    EXPECT_FALSE((core::LockInfo{.process_type = "\xff"}.to_file_text()));
}

TEST(InstanceLock, ReleaseRemovesOnlyItsOwnFile) {
    TempHome home;
    CapturedLog log;
    const auto lock = make_lock();
    ASSERT_TRUE(lock->acquire(8800, "gui"));
    ASSERT_TRUE(lock->release());
    EXPECT_FALSE(lock->is_held());
    EXPECT_FALSE(std::filesystem::exists(lock->path()));
    EXPECT_NE(log.text().find("info|Released instance lock"), std::string::npos);

    // A release that does not hold the lock touches nothing.
    write_file(lock->path(), record(1, 1));
    EXPECT_TRUE(lock->release());
    EXPECT_TRUE(std::filesystem::exists(lock->path()));
}

TEST(InstanceLock, ReleaseAfterSomeoneElseDeletedTheFile) {
    TempHome home;
    const auto lock = make_lock();
    ASSERT_TRUE(lock->acquire(8800, "gui"));
    std::filesystem::remove(lock->path());
    CapturedLog log;
    EXPECT_TRUE(lock->release());
    EXPECT_FALSE(lock->is_held());
    EXPECT_EQ(log.text(), "");

    // Deleted and taken by another process meanwhile: the new owner's file stays.
    ASSERT_TRUE(lock->acquire(8800, "gui"));
    std::filesystem::remove(lock->path());
    {
        SecondProcessHolder other(lock->path(), 9200);
        EXPECT_TRUE(lock->release());
        EXPECT_TRUE(std::filesystem::exists(lock->path()));
        EXPECT_EQ(lock->check_existing()->pid, other.pid());
    }
}

TEST(InstanceLock, ForceReleaseRemovesWhoeverWroteIt) {
    TempHome home;
    CapturedLog log;
    const auto lock = make_lock();
    write_file(lock->path(), record(1, 1));
    ASSERT_TRUE(lock->force_release());
    EXPECT_FALSE(std::filesystem::exists(lock->path()));
    EXPECT_NE(log.text().find("info|Force released instance lock"), std::string::npos);

    ASSERT_TRUE(lock->acquire(8800, "gui"));
    ASSERT_TRUE(lock->force_release());
    EXPECT_FALSE(lock->is_held());
    // The flock went with it: the lock can be taken again at once.
    const auto other = make_lock();
    EXPECT_TRUE(other->acquire(8800, "gui"));
}

TEST(InstanceLock, DestructionReleasesOnlyAHeldLock) {
    TempHome home;
    std::filesystem::path path;
    {
        const auto lock = make_lock();
        path = lock->path();
        ASSERT_TRUE(lock->acquire(8800, "gui"));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    write_file(path, record(1, 1));
    { const auto lock = make_lock(); }
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(InstanceLock, ConfiguredBaseDirectoryDoesNotMoveTheLock) {
    TempHome home;
    testing::TempDir source;
    std::ofstream(source.path() / "config.yaml") << "directories:\n  base_dir: /somewhere/else\n";
    testing::ScopedEnv dev(kSourceDirEnv, source.path().string());
    EXPECT_EQ(make_lock()->path(), home.path() / ".kestrow" / "kestrow.lock");
}

TEST(InstanceLock, ProcessLiveness) {
    EXPECT_FALSE(InstanceLock::is_process_running(0));
    EXPECT_TRUE(InstanceLock::is_process_running(static_cast<std::uint32_t>(::getpid())));
    EXPECT_FALSE(InstanceLock::is_process_running(static_cast<std::uint32_t>(dead_pid())));
    // Ids that would address process groups are never "running".
    EXPECT_FALSE(InstanceLock::is_process_running(0xFFFFFFFFu));
}

}  // namespace
}  // namespace kestrow::platform
