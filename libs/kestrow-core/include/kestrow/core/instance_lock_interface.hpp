#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kestrow/core/lock_info.hpp"
#include "kestrow/utils/http_error.hpp"

namespace kestrow::core {

// The lock that records which process serves the proxy port, as the proxy manager uses it; the
// application hands in the one on disk. Every operation may block briefly: call them off the I/O
// threads.
class InstanceLockInterface {
  public:
    virtual ~InstanceLockInterface() = default;

    // Takes the lock for this process and the bound port. ProxyAlreadyRunning when a live holder
    // exists, this process included.
    virtual utils::Result<void> acquire(std::uint16_t port, std::string_view process_type) = 0;
    // Gives the lock back; does nothing when this object does not hold it.
    virtual utils::Result<void> release() = 0;
    // Removes the record whoever wrote it; used after the holder was stopped or found dead.
    virtual utils::Result<void> force_release() = 0;
    // The record of a live holder, or none. Never fails.
    virtual std::optional<LockInfo> check_existing() const = 0;
    // True when a live holder has recorded exactly this port.
    virtual bool is_port_owned_by_kestrow(std::uint16_t port) const = 0;
};

}  // namespace kestrow::core
