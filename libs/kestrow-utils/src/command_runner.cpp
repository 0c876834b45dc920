#include "kestrow/utils/command_runner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace kestrow::utils {
namespace {

std::mutex runner_mutex;
std::shared_ptr<CommandRunner> runner_instance;

bool is_executable_file(const std::filesystem::path& candidate) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0)
        return false;
    return S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0;
}

std::filesystem::path absolute_or_same(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal();
}

}  // namespace

std::expected<void, std::string> CommandRunner::start_detached(const CommandSpec& request) {
    return std::unexpected("this runner cannot start " +
                           (request.argv.empty() ? std::string("programs") : request.argv.front()));
}

std::shared_ptr<CommandRunner> default_command_runner() {
    const std::lock_guard lock(runner_mutex);
    if (!runner_instance)
        runner_instance = std::make_shared<ProcessCommandRunner>();
    return runner_instance;
}

std::shared_ptr<CommandRunner> set_default_command_runner(std::shared_ptr<CommandRunner> runner) {
    const std::lock_guard lock(runner_mutex);
    auto previous = std::exchange(runner_instance, std::move(runner));
    if (!previous)
        previous = std::make_shared<ProcessCommandRunner>();
    return previous;
}

std::optional<std::filesystem::path> find_executable(std::string_view name, std::string_view path_value) {
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        const std::filesystem::path direct{std::string(name)};
        if (is_executable_file(direct))
            return absolute_or_same(direct);
        return std::nullopt;
    }
    std::size_t start = 0;
    for (;;) {
        const auto end = path_value.find(':', start);
        const auto entry =
            path_value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::filesystem::path directory =
            entry.empty() ? std::filesystem::path(".") : std::filesystem::path(std::string(entry));
        const auto candidate = directory / std::string(name);
        if (is_executable_file(candidate))
            return absolute_or_same(candidate);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_executable(std::string_view name) {
    const char* path = std::getenv("PATH");
    // POSIX shells fall back to a default search path when PATH is unset.
    return find_executable(name,
                           path != nullptr ? std::string_view(path) : std::string_view("/usr/bin:/bin"));
}

}  // namespace kestrow::utils
