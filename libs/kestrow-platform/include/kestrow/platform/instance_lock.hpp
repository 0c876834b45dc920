#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "kestrow/core/instance_lock_interface.hpp"
#include "kestrow/core/lock_info.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::utils {
class UniqueFd;
}  // namespace kestrow::utils

namespace kestrow::platform {

// The instance lock: the file ~/.kestrow/kestrow.lock records which process serves the proxy port.
//
// The recorded process id alone cannot tell a live Kestrow from an unrelated process that was given the
// same id after Kestrow died. So the owner also holds an exclusive flock on the file for as long as it
// holds the lock; the kernel drops it when the owner exits, however it exits. A record counts as a live
// holder only while that flock is held *and* the recorded process exists; a record nobody holds is
// stale, whatever process now carries its id. The file is private to the user (0600).
//
// All operations block briefly (file operations, a few milliseconds of retry when another process is
// probing the file at the same moment); call them off the I/O threads.
class InstanceLock final : public core::InstanceLockInterface {
  public:
    // The lock for ~/.kestrow/kestrow.lock under the current user's home directory; creates that
    // directory (0700) but never touches the file. Fails with ConfigLoadFailed.
    static utils::Result<std::shared_ptr<InstanceLock>> create();

    // Use create(); public only so that make_shared can reach it.
    struct PrivateTag {};
    InstanceLock(PrivateTag, std::filesystem::path path);
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    // Releases the lock when it is still held, ignoring errors.
    ~InstanceLock() override;

    // Takes the lock for this process and the bound port. ProxyAlreadyRunning when a live holder exists,
    // this process included; a stale record is replaced (with a warning naming its process id).
    // ConfigSaveFailed when the file cannot be written.
    utils::Result<void> acquire(std::uint16_t port, std::string_view process_type) override;

    // Gives the lock back and removes the file; does nothing when this object does not hold it. A file
    // that is no longer the one this object wrote (removed or replaced by someone else) is left alone.
    utils::Result<void> release() override;

    // Removes the file whoever wrote it; used after the holder was stopped or found dead.
    utils::Result<void> force_release() override;

    // The record of a live holder, or none. A stale record is removed; a missing, unreadable or broken
    // one is left in place. Never fails.
    std::optional<core::LockInfo> check_existing() const override;

    // True when a live holder has recorded exactly this port.
    bool is_port_owned_by_kestrow(std::uint16_t port) const override;

    // The record in the file: ProxyNotRunning when there is no file, ConfigLoadFailed when it cannot be
    // read or parsed.
    utils::Result<core::LockInfo> read_lock() const;

    // True when a process with this id exists and this user may signal it. Id 0 (and ids that do not fit
    // a process id) never run.
    static bool is_process_running(std::uint32_t pid);

    const std::filesystem::path& path() const { return path_; }
    bool is_held() const { return held_.load(); }

  private:
    std::filesystem::path path_;
    std::atomic<bool> held_{false};
    // Guards owner_fd_: the descriptor through which this object holds the flock.
    mutable std::mutex owner_mutex_;
    std::unique_ptr<utils::UniqueFd> owner_fd_;
};

}  // namespace kestrow::platform
