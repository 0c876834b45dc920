#include "kestrow/platform/instance_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "kestrow/platform/home_dir.hpp"
#include "kestrow/utils/gen_uuid.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/private_files.hpp"
#include "kestrow/utils/unique_fd.hpp"

namespace kestrow::platform {

using utils::UniqueFd;
namespace {

using utils::HttpError;

std::string errno_text(int error) {
    return std::strerror(error);
}

enum class Probe { Free, Held, Failed };

// Tries to take the exclusive flock. Another process that merely probes the file holds it for a few
// microseconds, so a refusal is retried briefly before it is taken to mean a live owner (who holds it
// for its whole life).
Probe probe_exclusive(int fd) {
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return Probe::Free;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return Probe::Failed;
        if (attempt + 1 < kAttempts)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return Probe::Held;
}

// Whether `path` still names the file open as `fd`: a locker that opened the file just before its
// owner removed or replaced it must not act on the orphaned copy.
bool same_file(int fd, const std::filesystem::path& path) {
    struct stat open_stat {};
    struct stat path_stat {};
    if (::fstat(fd, &open_stat) != 0 || ::stat(path.c_str(), &path_stat) != 0)
        return false;
    return open_stat.st_dev == path_stat.st_dev && open_stat.st_ino == path_stat.st_ino;
}

bool path_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::expected<std::string, std::string> read_fd(int fd) {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    while (true) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::uint64_t unix_seconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 has no meaningful time to record; the timestamp is informational only.
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// Writes the new record to a private temporary file that is already flock-held, then renames it over
// the lock path: readers see the old record or the new one, never a torn or empty file, and the new
// file is never visible without its lock.
utils::Result<UniqueFd> publish_locked_record(const std::filesystem::path& path, std::string_view text) {
    const auto temp =
        path.parent_path() / fmt::format(".{}.{}.tmp", path.filename().string(), utils::generate_uuid_v4());
    UniqueFd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid())
        return std::unexpected(
            HttpError::ConfigSaveFailed(fmt::format("Failed to write lock file: {}", errno_text(errno))));
    auto fail = [&](int error) {
        ::unlink(temp.c_str());
        return std::unexpected(
            HttpError::ConfigSaveFailed(fmt::format("Failed to write lock file: {}", errno_text(error))));
    };
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return fail(errno);
    if (auto written = write_all(fd.get(), text); !written) {
        ::unlink(temp.c_str());
        return std::unexpected(
            HttpError::ConfigSaveFailed(fmt::format("Failed to write lock file: {}", written.error())));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(errno);
    return fd;
}

}  // namespace

utils::Result<std::shared_ptr<InstanceLock>> InstanceLock::create() {
    const auto home = home_dir();
    if (!home)
        return std::unexpected(HttpError::ConfigLoadFailed("Failed to get home directory"));
    const auto dir = *home / ".kestrow";
    if (auto made = utils::create_private_directories(dir); !made) {
        return std::unexpected(
            HttpError::ConfigLoadFailed(fmt::format("Failed to create lock directory: {}", made.error())));
    }
    return std::make_shared<InstanceLock>(PrivateTag{}, dir / "kestrow.lock");
}

InstanceLock::InstanceLock(PrivateTag, std::filesystem::path path)
    : path_(std::move(path)), owner_fd_(std::make_unique<UniqueFd>()) {}

InstanceLock::~InstanceLock() {
    if (held_.load())
        (void)release();
}

bool InstanceLock::is_process_running(std::uint32_t pid) {
    // kill() with 0 or a negative id addresses process groups, never one process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

utils::Result<core::LockInfo> InstanceLock::read_lock() const {
    if (!path_exists(path_))
        return std::unexpected(HttpError::ProxyNotRunning());
    auto text = utils::read_whole_file(path_);
    if (!text)
        return std::unexpected(
            HttpError::ConfigLoadFailed(fmt::format("Failed to read lock file: {}", text.error())));
    auto info = core::LockInfo::parse(*text);
    if (!info)
        return std::unexpected(
            HttpError::ConfigLoadFailed(fmt::format("Failed to parse lock file: {}", info.error())));
    return std::move(*info);
}

std::optional<core::LockInfo> InstanceLock::check_existing() const {
    auto info = read_lock();
    if (!info)
        return std::nullopt;
    const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    switch (probe_exclusive(fd.get())) {
        case Probe::Held:
            // Someone holds the file. It is a live holder only if the record names a running process;
            // otherwise the holder is between taking the lock and publishing its record.
            if (is_process_running(info->pid))
                return std::move(*info);
            return std::nullopt;
        case Probe::Failed:
            return std::nullopt;
        case Probe::Free:
            break;
    }
    // Nobody holds it: the writer is gone even if its process id now belongs to another process. Remove
    // it while holding the lock, and only if it is still the file that was probed.
    if (same_file(fd.get(), path_))
        ::unlink(path_.c_str());
    return std::nullopt;
}

bool InstanceLock::is_port_owned_by_kestrow(std::uint16_t port) const {
    const auto holder = check_existing();
    return holder && holder->port == port;
}

utils::Result<void> InstanceLock::acquire(std::uint16_t port, std::string_view process_type) {
    const std::lock_guard guard(owner_mutex_);
    if (held_.load())
        return std::unexpected(HttpError::ProxyAlreadyRunning());

    // Take the flock on whatever file is at the path now (creating an empty one when there is none), so
    // that no other process can take it over while the record is replaced.
    UniqueFd current;
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts && !current.valid(); ++attempt) {
        UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            return std::unexpected(
                HttpError::ConfigSaveFailed(fmt::format("Failed to write lock file: {}", errno_text(errno))));
        }
        switch (probe_exclusive(fd.get())) {
            case Probe::Held:
                return std::unexpected(HttpError::ProxyAlreadyRunning());
            case Probe::Failed:
                return std::unexpected(HttpError::ConfigSaveFailed(
                    fmt::format("Failed to write lock file: {}", errno_text(errno))));
            case Probe::Free:
                break;
        }
        if (same_file(fd.get(), path_))
            current = std::move(fd);
    }
    if (!current.valid()) {
        return std::unexpected(
            HttpError::ConfigSaveFailed("Failed to write lock file: the lock file kept changing"));
    }

    if (const auto old_text = read_fd(current.get()); old_text && !old_text->empty()) {
        if (const auto old = core::LockInfo::parse(*old_text)) {
            utils::logger()->warn("Stale lock file found (PID: {}), removing", old->pid);
        }
    }

    const core::LockInfo info{
        .pid = static_cast<std::uint32_t>(::getpid()),
        .port = port,
        .timestamp = unix_seconds_now(),
        .process_type = std::string(process_type),
    };
    const auto text = info.to_file_text();
    if (!text) {
        return std::unexpected(
            HttpError::ConfigSaveFailed(fmt::format("Failed to serialize lock info: {}", text.error())));
    }
    auto published = publish_locked_record(path_, *text);
    if (!published)
        return std::unexpected(std::move(published.error()));

    *owner_fd_ = std::move(*published);
    held_.store(true);
    utils::logger()->info("Acquired instance lock: PID={}, port={}, type={}", info.pid, info.port,
                          info.process_type);
    return {};
}

utils::Result<void> InstanceLock::release() {
    if (!held_.exchange(false))
        return {};
    const std::lock_guard guard(owner_mutex_);
    UniqueFd owned = std::move(*owner_fd_);
    if (!path_exists(path_))
        return {};
    // Deleted and re-created by someone else since: that file is not ours to remove.
    if (owned.valid() && !same_file(owned.get(), path_))
        return {};
    if (::unlink(path_.c_str()) != 0) {
        return std::unexpected(
            HttpError::ConfigSaveFailed(fmt::format("Failed to remove lock file: {}", errno_text(errno))));
    }
    // The flock is dropped only now, with the file gone, so nobody can find a record that is unlocked.
    owned.reset();
    utils::logger()->info("Released instance lock");
    return {};
}

utils::Result<void> InstanceLock::force_release() {
    const std::lock_guard guard(owner_mutex_);
    if (!path_exists(path_)) {
        held_.store(false);
        owner_fd_->reset();
        return {};
    }
    if (::unlink(path_.c_str()) != 0) {
        return std::unexpected(
            HttpError::ConfigSaveFailed(fmt::format("Failed to remove lock file: {}", errno_text(errno))));
    }
    utils::logger()->info("Force released instance lock");
    held_.store(false);
    owner_fd_->reset();
    return {};
}

}  // namespace kestrow::platform
