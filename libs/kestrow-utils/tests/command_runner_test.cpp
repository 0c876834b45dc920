#include "kestrow/utils/command_runner.hpp"

#include "kestrow/utils/testing/command_runner_fake.hpp"
#include "kestrow/utils/testing/fake_path.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestrow::utils {
namespace {

using namespace std::chrono_literals;
using testing_support::FakePath;
using testing_support::FakeTool;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// True while `pid` names a live process (a zombie waiting to be reaped counts as dead).
bool process_alive(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto paren = line.rfind(')');
    if (paren == std::string::npos || paren + 2 >= line.size())
        return false;
    const char state = line[paren + 2];
    return state != 'Z' && state != 'X';
}

CommandSpec spec_of(std::vector<std::string> argv) {
    CommandSpec request;
    request.argv = std::move(argv);
    request.timeout = 20s;
    return request;
}

TEST(CommandRunner, PassesArgvExactlyWithoutAShell) {
    FakePath fakes;
    fakes.add_tool("networksetup");
    const std::vector<std::string> argv = {
        "networksetup", "-setwebproxy", "Wi-Fi 2", "127.0.0.1",    "",     "a'b\"c",
        "$HOME",        "x; rm -rf /",  "*",       "line1\nline2", "中文", "--flag=va lue"};
    ProcessCommandRunner runner;
    const auto result = runner.run(spec_of(argv));
    ASSERT_TRUE(result.has_value()) << result.error();
    const auto calls = fakes.calls("networksetup");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], argv);
}

TEST(CommandRunner, CapturesOutputsAndExitCodes) {
    struct Row {
        const char* name;
        FakeTool tool;
    };
    const Row rows[] = {
        {"success with output", {"hello\nworld\n", "", 0}},
        {"failure with stderr", {"", "security: item not found\n", 44}},
        {"both streams", {"out", "err", 1}},
        {"binary bytes", {std::string("a\0b\xff", 4), "", 0}},
    };
    FakePath fakes;
    ProcessCommandRunner runner;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fakes.add_tool("tool", row.tool);
        const auto result = runner.run(spec_of({"tool"}));
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->stdout_text, row.tool.stdout_text);
        EXPECT_EQ(result->stderr_text, row.tool.stderr_text);
        EXPECT_EQ(result->exit_code, row.tool.exit_code);
        EXPECT_EQ(result->success(), row.tool.exit_code == 0);
    }
}

TEST(CommandRunner, ReportsMissingAndEmptyCommands) {
    ProcessCommandRunner runner;
    const auto missing = runner.run(spec_of({"kestrow-no-such-tool-here"}));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "command not found: kestrow-no-such-tool-here");

    const auto empty = runner.run(spec_of({}));
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error(), "command line is empty");

    FakePath fakes;
    CommandSpec in_missing_dir = spec_of({"true"});
    in_missing_dir.working_dir = fakes.data_dir() / "does-not-exist";
    const auto bad_dir = runner.run(in_missing_dir);
    ASSERT_FALSE(bad_dir.has_value());
    EXPECT_NE(bad_dir.error().find("failed to start true"), std::string::npos) << bad_dir.error();
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child may be left unreaped";
    EXPECT_EQ(errno, ECHILD);
}

TEST(CommandRunner, TimeLimitKillsTheChildAndWhatItStarted) {
    FakePath fakes;
    const auto pid_file = fakes.data_dir() / "background.pid";
    fakes.add_script("hang", "sleep 30 &\necho $! > '" + pid_file.string() + "'\nwait\n");
    ProcessCommandRunner runner;
    CommandSpec request = spec_of({"hang"});
    request.timeout = 300ms;
    const auto result = runner.run(request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "hang timed out after 300 ms and was killed");

    const auto background = read_file(pid_file);
    ASSERT_FALSE(background.empty());
    // SIGKILL is queued when kill() returns, but a busy machine may not have run the grandchild's
    // exit yet: give it a moment before calling it a survivor.
    bool alive = process_alive(background);
    for (int i = 0; alive && i < 100; ++i) {
        std::this_thread::sleep_for(20ms);
        alive = process_alive(background);
    }
    EXPECT_FALSE(alive) << "the grandchild must die with the group";
}

TEST(CommandRunner, AppliesEnvironmentChanges) {
    FakePath fakes;
    fakes.add_script("envtool", "printf '%s|%s' \"${KESTROW_ADDED-unset}\" \"${KESTROW_REMOVED-unset}\"");
    ::setenv("KESTROW_REMOVED", "present", 1);
    ProcessCommandRunner runner;

    const auto plain = runner.run(spec_of({"envtool"}));
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(plain->stdout_text, "unset|present");

    CommandSpec changed = spec_of({"envtool"});
    changed.env_set = {{"KESTROW_ADDED", "first"}, {"KESTROW_ADDED", "yes"}};
    changed.env_remove = {"KESTROW_REMOVED"};
    const auto result = runner.run(changed);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->stdout_text, "yes|unset");
    ::unsetenv("KESTROW_REMOVED");
}

TEST(CommandRunner, PathGivenToTheChildIsUsedForTheLookup) {
    FakePath fakes;
    const auto other = fakes.data_dir() / "other-bin";
    std::filesystem::create_directory(other);
    {
        std::ofstream script(other / "only-here");
        script << "#!/bin/sh\necho found\n";
    }
    std::filesystem::permissions(other / "only-here", std::filesystem::perms::owner_all);
    ProcessCommandRunner runner;
    CommandSpec request = spec_of({"only-here"});
    request.env_set = {{"PATH", other.string() + ":/usr/bin:/bin"}};
    const auto result = runner.run(request);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->stdout_text, "found\n");
}

TEST(CommandRunner, WorkingDirectoryAndStdin) {
    FakePath fakes;
    fakes.add_script("where", "pwd");
    fakes.add_script("echo-input", "cat");
    fakes.add_script("ignore-input", "exit 5");
    ProcessCommandRunner runner;

    CommandSpec where = spec_of({"where"});
    where.working_dir = fakes.data_dir();
    const auto cwd = runner.run(where);
    ASSERT_TRUE(cwd.has_value()) << cwd.error();
    EXPECT_EQ(cwd->stdout_text, std::filesystem::canonical(fakes.data_dir()).string() + "\n");

    CommandSpec echo = spec_of({"echo-input"});
    echo.stdin_text = "tell application \"System Events\"\n";
    const auto echoed = runner.run(echo);
    ASSERT_TRUE(echoed.has_value()) << echoed.error();
    EXPECT_EQ(echoed->stdout_text, *echo.stdin_text);

    // A child that never reads a large input must not bring this process down with SIGPIPE.
    CommandSpec ignore = spec_of({"ignore-input"});
    ignore.stdin_text = std::string(4 << 20, 'x');
    const auto ignored = runner.run(ignore);
    ASSERT_TRUE(ignored.has_value()) << ignored.error();
    EXPECT_EQ(ignored->exit_code, 5);

    const auto no_input = runner.run(spec_of({"echo-input"}));
    ASSERT_TRUE(no_input.has_value());
    EXPECT_EQ(no_input->stdout_text, "") << "stdin is /dev/null when no input is given";
}

TEST(CommandRunner, ChildInheritsNoOtherDescriptorsAndReportsSignals) {
    FakePath fakes;
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);
    fakes.add_script("fdcheck", "if [ -e /proc/$$/fd/" + std::to_string(leaked) +
                                    " ]; then echo open; else echo closed; fi");
    fakes.add_script("killed", "kill -TERM $$");
    ProcessCommandRunner runner;

    const auto check = runner.run(spec_of({"fdcheck"}));
    ::close(leaked);
    ASSERT_TRUE(check.has_value()) << check.error();
    EXPECT_EQ(check->stdout_text, "closed\n");

    const auto signalled = runner.run(spec_of({"killed"}));
    ASSERT_TRUE(signalled.has_value()) << signalled.error();
    EXPECT_EQ(signalled->exit_code, 128 + 15);
}

// Allocates at the end of a call chain that `path` picks through two functions, so that the
// allocations come from ever new call stacks (the address sanitizer records each new one under a lock).
void allocate_along(unsigned path, int depth);
void allocate_left(unsigned path, int depth) {
    allocate_along(path, depth);
}
void allocate_right(unsigned path, int depth) {
    allocate_along(path, depth);
}
void allocate_along(unsigned path, int depth) {
    if (depth == 0) {
        const std::vector<std::string> garbage(4, std::string(100, 'x'));
        return;
    }
    if ((path >> depth) & 1U)
        allocate_left(path, depth - 1);
    else
        allocate_right(path, depth - 1);
}

// Between fork and exec a child of a process with other threads may only make async-signal-safe
// calls: a launcher that allocates there hangs whenever another thread held an allocator lock at the
// fork (under the address sanitizer's allocator, whose record of call stacks has such a lock).
TEST(CommandRunner, StartsToolsWhileOtherThreadsAllocate) {
    FakePath fakes;
    fakes.add_script("quick", "exit 0");
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    for (int t = 0; t < 4; ++t) {
        churn.emplace_back([&stop, t] {
            for (unsigned path = static_cast<unsigned>(t) << 22; !stop.load(std::memory_order_relaxed);
                 ++path)
                allocate_along(path, 22);
        });
    }
    ProcessCommandRunner runner;
    for (int i = 0; i < 40; ++i) {
        auto request = spec_of({"quick"});
        request.timeout = 5s;
        const auto result = runner.run(request);
        if (!result) {
            ADD_FAILURE() << "run " << i << ": " << result.error();
            break;
        }
        EXPECT_EQ(result->exit_code, 0) << "run " << i;
    }
    stop = true;
    for (auto& thread : churn)
        thread.join();
}

TEST(CommandRunner, StartsDetachedWithoutWaitingAndWithoutOurDescriptors) {
    FakePath fakes;
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);
    const auto done = fakes.data_dir() / "done";
    const auto release = fakes.data_dir() / "release";
    // Waits (bounded) for the test to let it finish, so the start cannot have waited for it.
    fakes.add_script("slow-app", "i=0; while [ ! -e '" + release.string() +
                                     "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                                     "if [ -e /proc/$$/fd/" +
                                     std::to_string(leaked) + " ]; then s=open; else s=closed; fi\n" +
                                     "printf '%s %s' \"$s\" \"$KESTROW_TEST_VAR\" > '" + done.string() + "'");
    ProcessCommandRunner runner;
    auto request = spec_of({"slow-app", "--proxy-server=127.0.0.1:1", "x; rm -rf /"});
    request.env_set = {{"KESTROW_TEST_VAR", "set"}};
    const auto started = runner.start_detached(request);
    ::close(leaked);
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_FALSE(std::filesystem::exists(done)) << "the start returned before the program ended";
    std::ofstream(release).put('x');
    for (int i = 0; i < 200 && !std::filesystem::exists(done); ++i)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(read_file(done), "closed set");
    const auto calls = fakes.calls("slow-app");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], request.argv);

    EXPECT_EQ(runner.start_detached(spec_of({"no-such-tool-anywhere"})).error(),
              "command not found: no-such-tool-anywhere");
}

TEST(FindExecutable, SearchesPathLikeAShell) {
    FakePath fakes;
    const auto first = fakes.data_dir() / "first";
    const auto second = fakes.data_dir() / "second";
    std::filesystem::create_directories(first / "dir-named-tool" / "x");
    std::filesystem::create_directories(second);
    const auto make = [](const std::filesystem::path& path, bool executable) {
        std::ofstream(path) << "#!/bin/sh\n";
        std::filesystem::permissions(
            path, executable ? std::filesystem::perms::owner_all
                             : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    };
    make(first / "tool", false);  // not executable: skipped
    make(second / "tool", true);
    make(first / "both", true);
    make(second / "both", true);
    std::filesystem::rename(first / "dir-named-tool", first / "dirtool");
    make(second / "dirtool", true);

    const std::string path = first.string() + ":" + second.string();
    struct Row {
        const char* name;
        std::string path_value;
        std::optional<std::filesystem::path> expected;
    };
    const Row rows[] = {
        {"tool", path, second / "tool"},
        {"both", path, first / "both"},
        {"dirtool", path, second / "dirtool"},
        {"missing", path, std::nullopt},
        {"", path, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(find_executable(row.name, row.path_value), row.expected);
    }
    EXPECT_EQ(find_executable((second / "tool").string(), ""), second / "tool")
        << "a name with '/' is a path";
    EXPECT_EQ(find_executable((first / "tool").string(), path), std::nullopt);
}

TEST(CommandRunner, DefaultRunnerCanBeReplaced) {
    auto fake = std::make_shared<testing_support::FakeCommandRunner>();
    fake->respond("security", CommandOutput{0, "trusted\n", ""});
    {
        const testing_support::ScopedCommandRunner scoped(fake);
        const auto result = default_command_runner()->run(spec_of({"security", "verify-cert"}));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->stdout_text, "trusted\n");
        const auto unknown = default_command_runner()->run(spec_of({"osascript"}));
        ASSERT_FALSE(unknown.has_value());
        EXPECT_EQ(unknown.error(), "command not found: osascript");
        ASSERT_EQ(fake->calls().size(), 2u);
        EXPECT_EQ(fake->calls()[0].argv, (std::vector<std::string>{"security", "verify-cert"}));
    }
    EXPECT_NE(default_command_runner(), fake);
    EXPECT_NE(dynamic_cast<ProcessCommandRunner*>(default_command_runner().get()), nullptr);
}

}  // namespace
}  // namespace kestrow::utils
