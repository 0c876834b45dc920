#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow::utils {

// One external command to run. argv is passed to the program as it stands: there is no shell,
// so nothing in an argument is ever interpreted (quotes, `;`, `$`, globs are plain characters).
struct CommandSpec {
    // argv[0] names the program: looked up on PATH as a shell would unless it contains a '/'.
    std::vector<std::string> argv;
    // The child is killed (with any processes it started in its group) when this runs out.
    std::chrono::milliseconds timeout{std::chrono::seconds{30}};
    // Variables set for the child on top of this process's environment (later entries win).
    std::vector<std::pair<std::string, std::string>> env_set;
    // Variables removed from the child's environment.
    std::vector<std::string> env_remove;
    // The child's working directory; this process's own when absent.
    std::optional<std::filesystem::path> working_dir;
    // Written to the child's standard input, which is then closed. Without it stdin is /dev/null.
    std::optional<std::string> stdin_text;
};

// What a finished command produced.
struct CommandOutput {
    // The exit status; for a child ended by a signal, 128 + the signal number (as shells report it).
    int exit_code = 0;
    std::string stdout_text;
    std::string stderr_text;

    bool success() const { return exit_code == 0; }
};

// Runs external programs. Every call of an outside tool goes through this interface, so tests can
// put fake tools first on PATH or replace the runner altogether.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;

    // Runs the command to completion and captures stdout, stderr and the exit status. Blocks the
    // calling thread: call it from the blocking pool (run_blocking), never from an I/O thread.
    // Errors (the command is empty, not found or cannot start; the time limit ran out, in which
    // case the child has been killed) come back as a message naming the program.
    virtual std::expected<CommandOutput, std::string> run(const CommandSpec& request) = 0;

    // Starts the command and returns as soon as it runs, without waiting for it or keeping a handle:
    // stdin, stdout and stderr are the null device, `timeout` and `stdin_text` do not apply, and the
    // child is reaped in the background when it ends. Errors as for `run`. Blocks only for the start
    // (call it from the blocking pool). Runners that cannot start programs refuse.
    virtual std::expected<void, std::string> start_detached(const CommandSpec& request);
};

// The real runner: starts child processes.
class ProcessCommandRunner final : public CommandRunner {
  public:
    std::expected<CommandOutput, std::string> run(const CommandSpec& request) override;
    std::expected<void, std::string> start_detached(const CommandSpec& request) override;
};

// The process-wide runner, a ProcessCommandRunner unless replaced.
std::shared_ptr<CommandRunner> default_command_runner();

// Replaces the process-wide runner and returns the previous one; nullptr restores the real one.
std::shared_ptr<CommandRunner> set_default_command_runner(std::shared_ptr<CommandRunner> runner);

// Finds `name` the way a shell does: a name containing '/' is taken as a path; otherwise each
// entry of `path_value` (colon-separated; an empty entry means the current directory) is tried in
// order for an executable regular file. The result is absolute.
std::optional<std::filesystem::path> find_executable(std::string_view name, std::string_view path_value);

// As above, with this process's current PATH.
std::optional<std::filesystem::path> find_executable(std::string_view name);

}  // namespace kestrow::utils
