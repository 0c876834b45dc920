#include "kestrow/platform/single_instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "kestrow/utils/parse_int.hpp"

namespace kestrow::platform {

std::expected<std::optional<SingleInstanceClaim>, std::string> SingleInstanceClaim::try_take(
    const std::filesystem::path& lock_file) {
    // Close-on-exec: a browser or terminal the program starts must not inherit the claim and keep it
    // after the program has ended.
    utils::UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return std::unexpected(
            fmt::format("Failed to open {}: {}", lock_file.string(), std::strerror(errno)));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return std::nullopt;
        return std::unexpected(
            fmt::format("Failed to lock {}: {}", lock_file.string(), std::strerror(errno)));
    }
    // Rewritten at every claim: its time stamp also tells which files the holder wrote after it.
    const auto pid = fmt::format("{}\n", ::getpid());
    if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), pid.data(), pid.size(), 0) < 0)
        return std::unexpected(
            fmt::format("Failed to write {}: {}", lock_file.string(), std::strerror(errno)));
    return SingleInstanceClaim(std::move(fd));
}

std::optional<pid_t> SingleInstanceClaim::recorded_holder(const std::filesystem::path& lock_file) {
    std::ifstream in(lock_file);
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    const auto pid = utils::parse_integer<pid_t>(line, 10);
    if (!pid || *pid <= 0)
        return std::nullopt;
    return *pid;
}

}  // namespace kestrow::platform
