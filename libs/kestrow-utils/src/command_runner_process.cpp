// The child-process side of the command runner. Boost.Process is configured here, in this one
// file, to use std::filesystem (its default, Boost.Filesystem, is a compiled library we do not link).
#define BOOST_PROCESS_USE_STD_FS 1

#include "kestrow/utils/command_runner.hpp"
#include "kestrow/utils/unique_fd.hpp"

// Boost.Process 1.81 names these in its std::filesystem configuration without including them.
#include <boost/optional.hpp>
#include <type_traits>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>
#include <boost/process/v2/process.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace kestrow::utils {
namespace {

namespace asio = boost::asio;
namespace process = boost::process::v2;

// After the child has exited, how long to keep reading output that a process it left behind
// may still hold open.
constexpr auto output_grace = std::chrono::milliseconds(500);

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Close-on-exec on both ends, so that children started at the same time by other threads never
// inherit them (an inherited write end would keep our read from ever seeing end-of-file).
std::expected<Pipe, std::string> make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The child's environment: ours, minus removals, plus additions.
std::vector<std::string> child_environment(const CommandSpec& request) {
    std::map<std::string, std::string> variables;
    std::vector<std::string> order;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0)
            continue;
        std::string key(text.substr(0, equals));
        if (variables.emplace(key, std::string(text.substr(equals + 1))).second)
            order.push_back(std::move(key));
    }
    for (const auto& name : request.env_remove)
        variables.erase(name);
    for (const auto& [name, value] : request.env_set) {
        if (variables.insert_or_assign(name, value).second)
            order.push_back(name);
    }
    std::vector<std::string> out;
    out.reserve(variables.size());
    for (const auto& key : order) {
        const auto found = variables.find(key);
        if (found != variables.end())
            out.push_back(key + "=" + found->second);
    }
    return out;
}

std::optional<std::string> lookup(const std::vector<std::string>& environment, std::string_view name) {
    for (const auto& entry : environment) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// Starts `executable` with `arguments` and `environment`, its standard streams on `stdio`: in a
// process group of its own (so that a time-out can kill everything it started), with the default
// signal state, in `working_dir` when given, and with no descriptor of ours but the three standard
// ones. posix_spawn runs no code of ours in the child: between fork and exec a process with other
// threads may only make async-signal-safe calls, and a launcher that allocates there hangs for ever
// whenever another thread held an allocator lock at the fork. Failures come back as an errno value.
std::expected<pid_t, int> spawn_child(const std::filesystem::path& executable,
                                      const std::vector<std::string>& arguments, char* const* environment,
                                      const std::array<int, 3>& stdio, const char* working_dir) {
    struct SpawnSetup {
        posix_spawn_file_actions_t actions{};
        posix_spawnattr_t attributes{};
        SpawnSetup() {
            ::posix_spawn_file_actions_init(&actions);
            ::posix_spawnattr_init(&attributes);
        }
        SpawnSetup(const SpawnSetup&) = delete;
        SpawnSetup& operator=(const SpawnSetup&) = delete;
        ~SpawnSetup() {
            ::posix_spawnattr_destroy(&attributes);
            ::posix_spawn_file_actions_destroy(&actions);
        }
    } setup;
    for (int target = 0; target < 3; ++target)
        ::posix_spawn_file_actions_adddup2(&setup.actions, stdio[static_cast<std::size_t>(target)], target);
    if (working_dir != nullptr)
        ::posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir);
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    sigset_t no_signals;
    ::sigemptyset(&no_signals);
    sigset_t default_signals;
    ::sigemptyset(&default_signals);
    ::sigaddset(&default_signals, SIGPIPE);
    ::posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &default_signals);
    ::posix_spawnattr_setpgroup(&setup.attributes, 0);
    ::posix_spawnattr_setflags(&setup.attributes,
                               POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int error = ::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes,
                                        argv.data(), environment);
        error != 0)
        return std::unexpected(error);
    return pid;
}

int shell_exit_code(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return status;
}

// Writes to a pipe whose reader has gone raise SIGPIPE in the writing thread. While this runner
// feeds a child's stdin the signal is blocked here and any pending one is consumed afterwards, so
// the process-wide disposition stays as the application set it.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigset_t pipe_only;
        ::sigemptyset(&pipe_only);
        ::sigaddset(&pipe_only, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;
    ~SigpipeBlock() {
        sigset_t pipe_only;
        ::sigemptyset(&pipe_only);
        ::sigaddset(&pipe_only, SIGPIPE);
        const timespec no_wait{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

  private:
    sigset_t previous_{};
};

// A command ready to start: the child's environment, the executable found on its PATH, the
// arguments after the name and the working directory ("" for ours).
struct PreparedCommand {
    std::vector<std::string> environment;
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::string working_dir;
};

std::expected<PreparedCommand, std::string> prepare_command(const CommandSpec& request) {
    const std::string& name = request.argv.front();
    auto environment = child_environment(request);
    const auto path_value = lookup(environment, "PATH");
    auto executable = find_executable(name, path_value ? std::string_view(*path_value) : "/usr/bin:/bin");
    if (!executable)
        return std::unexpected(fmt::format("command not found: {}", name));
    return PreparedCommand{std::move(environment), std::move(*executable),
                           std::vector<std::string>(request.argv.begin() + 1, request.argv.end()),
                           request.working_dir ? request.working_dir->string() : std::string()};
}

// The environment as the exec call takes it: pointers into `environment`, ending with a null.
std::vector<const char*> environment_pointers(const std::vector<std::string>& environment) {
    std::vector<const char*> pointers;
    pointers.reserve(environment.size() + 1);
    for (const auto& entry : environment)
        pointers.push_back(entry.c_str());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::expected<CommandOutput, std::string> ProcessCommandRunner::run(const CommandSpec& request) {
    if (request.argv.empty() || request.argv.front().empty())
        return std::unexpected(std::string("command line is empty"));
    const std::string& name = request.argv.front();

    auto prepared = prepare_command(request);
    if (!prepared)
        return std::unexpected(std::move(prepared.error()));
    const auto& [environment, executable, arguments, working_dir] = *prepared;

    auto out_pipe = make_pipe();
    auto err_pipe = make_pipe();
    auto in_pipe = make_pipe();
    if (!out_pipe || !err_pipe || !in_pipe) {
        return std::unexpected(fmt::format("failed to start {}: cannot create pipes", name));
    }
    UniqueFd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int child_stdin = request.stdin_text ? in_pipe->read.get() : null_input.get();
    if (child_stdin < 0)
        return std::unexpected(fmt::format("failed to start {}: cannot open /dev/null", name));

    std::vector<const char*> envp = environment_pointers(environment);

    const SigpipeBlock sigpipe_block;
    asio::io_context context;
    const auto spawned = spawn_child(executable, arguments, const_cast<char* const*>(envp.data()),
                                     {child_stdin, out_pipe->write.get(), err_pipe->write.get()},
                                     request.working_dir ? working_dir.c_str() : nullptr);
    // Our copies of the child's ends go now, so end-of-file arrives when the child closes its own.
    out_pipe->write.reset();
    err_pipe->write.reset();
    in_pipe->read.reset();
    null_input.reset();
    if (!spawned)
        return std::unexpected(fmt::format("failed to start {}: {}", name, std::strerror(spawned.error())));
    const int pid = *spawned;
    process::process child(context.get_executor(), pid);

    asio::readable_pipe out_reader(context, out_pipe->read.release());
    asio::readable_pipe err_reader(context, err_pipe->read.release());
    asio::writable_pipe in_writer(context, in_pipe->write.release());
    asio::steady_timer deadline(context, request.timeout);
    asio::steady_timer grace(context);

    CommandOutput output;
    bool exited = false;
    bool timed_out = false;
    int reads_open = 2;
    process::error_code wait_error;

    const auto finish_if_done = [&] {
        if (exited && reads_open == 0) {
            deadline.cancel();
            grace.cancel();
        }
    };
    const auto stop_reading = [&] {
        boost::system::error_code ignored;
        out_reader.close(ignored);
        err_reader.close(ignored);
    };
    const auto on_read_end = [&](const boost::system::error_code&, std::size_t) {
        --reads_open;
        finish_if_done();
    };

    asio::async_read(out_reader, asio::dynamic_buffer(output.stdout_text), on_read_end);
    asio::async_read(err_reader, asio::dynamic_buffer(output.stderr_text), on_read_end);
    if (request.stdin_text) {
        // A child that exits without reading its input makes this fail with a broken pipe; that is
        // the child's business, not an error of the run.
        asio::async_write(in_writer, asio::buffer(*request.stdin_text),
                          [&](const boost::system::error_code&, std::size_t) {
                              boost::system::error_code ignored;
                              in_writer.close(ignored);
                          });
    } else {
        boost::system::error_code ignored;
        in_writer.close(ignored);
    }
    child.async_wait([&](const process::error_code& error, int) {
        exited = true;
        wait_error = error;
        if (!error)
            output.exit_code = shell_exit_code(child.native_exit_code());
        if (reads_open > 0) {
            grace.expires_after(output_grace);
            grace.async_wait([&](const boost::system::error_code& cancelled) {
                if (!cancelled)
                    stop_reading();
            });
        }
        finish_if_done();
    });
    deadline.async_wait([&](const boost::system::error_code& cancelled) {
        if (cancelled || exited)
            return;
        timed_out = true;
        // The whole group: the child and anything it started that is still in it.
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        stop_reading();
    });

    context.run();

    if (timed_out) {
        return std::unexpected(
            fmt::format("{} timed out after {} ms and was killed", name, request.timeout.count()));
    }
    if (wait_error)
        return std::unexpected(fmt::format("failed waiting for {}: {}", name, wait_error.message()));
    return output;
}

std::expected<void, std::string> ProcessCommandRunner::start_detached(const CommandSpec& request) {
    if (request.argv.empty() || request.argv.front().empty())
        return std::unexpected(std::string("command line is empty"));
    const std::string& name = request.argv.front();

    auto prepared = prepare_command(request);
    if (!prepared)
        return std::unexpected(std::move(prepared.error()));
    const auto& [environment, executable, arguments, working_dir] = *prepared;

    UniqueFd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd null_output(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null_input.valid() || !null_output.valid())
        return std::unexpected(fmt::format("failed to start {}: cannot open /dev/null", name));

    std::vector<const char*> envp = environment_pointers(environment);

    const auto spawned = spawn_child(executable, arguments, const_cast<char* const*>(envp.data()),
                                     {null_input.get(), null_output.get(), null_output.get()},
                                     request.working_dir ? working_dir.c_str() : nullptr);
    if (!spawned)
        return std::unexpected(fmt::format("failed to start {}: {}", name, std::strerror(spawned.error())));
    // The child runs on by itself (in its own process group); only its exit status is collected, so
    // that it leaves no zombie behind.
    const int pid = *spawned;
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace kestrow::utils
