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
#include <boost/process/v2/stdio.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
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

// Runs in the child between fork and exec (async-signal-safe calls only): its own process group,
// so a time-out can kill everything it started; default signal state; the working directory; and
// no descriptor of ours but the three standard ones survives into the new program.
struct ChildSetup {
    const char* working_dir = nullptr;

    process::error_code on_exec_setup(process::posix::default_launcher& launcher,
                                      const process::filesystem::path&, const char* const*) {
        ::setpgid(0, 0);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &default_action, nullptr);
        if (working_dir != nullptr && ::chdir(working_dir) != 0) {
            return process::error_code(errno, process::system_category());
        }
        // The launcher keeps one descriptor of its own (to report a failed exec); close the rest.
        unsigned int next = 3;
        std::vector<int>& keep = launcher.fd_whitelist;
        std::sort(keep.begin(), keep.end());
        for (const int fd : keep) {
            if (fd < 3)
                continue;
            if (static_cast<unsigned int>(fd) > next)
                ::close_range(next, static_cast<unsigned int>(fd) - 1, 0);
            next = static_cast<unsigned int>(fd) + 1;
        }
        ::close_range(next, ~0U, 0);
        return {};
    }

    // A failed exec must not run this process's exit handlers in the child.
    void on_exec_error(process::posix::default_launcher&, const process::filesystem::path&,
                       const char* const*, const process::error_code&) {
        ::_exit(127);
    }
    // (The library detects the hook above through a five-argument form.)
    void on_exec_error(process::posix::default_launcher&, const process::error_code&,
                       const process::filesystem::path&, const char* const*, const process::error_code&) {}
};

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
    process::posix::default_launcher launcher;
    launcher.env = envp.data();
    process::error_code start_error;
    process::process child =
        launcher(context.get_executor(), start_error, executable, arguments,
                 process::process_stdio{child_stdin, out_pipe->write.get(), err_pipe->write.get()},
                 ChildSetup{request.working_dir ? working_dir.c_str() : nullptr});
    // Our copies of the child's ends go now, so end-of-file arrives when the child closes its own.
    out_pipe->write.reset();
    err_pipe->write.reset();
    in_pipe->read.reset();
    null_input.reset();
    if (start_error) {
        // The child may have been forked and died before exec (a bad working directory): reap it.
        if (launcher.pid > 0)
            ::waitpid(launcher.pid, nullptr, 0);
        return std::unexpected(fmt::format("failed to start {}: {}", name, start_error.message()));
    }
    const int pid = child.id();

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

    asio::io_context context;
    process::posix::default_launcher launcher;
    launcher.env = envp.data();
    process::error_code start_error;
    process::process child =
        launcher(context.get_executor(), start_error, executable, arguments,
                 process::process_stdio{null_input.get(), null_output.get(), null_output.get()},
                 ChildSetup{request.working_dir ? working_dir.c_str() : nullptr});
    if (start_error) {
        if (launcher.pid > 0)
            ::waitpid(launcher.pid, nullptr, 0);
        return std::unexpected(fmt::format("failed to start {}: {}", name, start_error.message()));
    }
    // The child runs on by itself (in its own process group); only its exit status is collected, so
    // that it leaves no zombie behind.
    const int pid = child.id();
    child.detach();
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace kestrow::utils
