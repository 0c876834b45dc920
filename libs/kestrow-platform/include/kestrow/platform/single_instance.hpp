#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "kestrow/utils/unique_fd.hpp"

namespace kestrow::platform {

// The per-user claim to be the running application: an advisory lock on a file that the claiming
// process holds for its whole life. The kernel drops the lock when that process ends, however it
// ends (kill -9 included), so a claim is never stale. The file records the holder's process id.
class SingleInstanceClaim {
  public:
    // Takes the claim through `lock_file` (created private to the user when missing) and writes
    // this process's id into it. None when a live process holds it; an error text when the file
    // cannot be opened or locked.
    static std::expected<std::optional<SingleInstanceClaim>, std::string> try_take(
        const std::filesystem::path& lock_file);

    // The process id the file names, when it names one (the holder's while a claim is held).
    static std::optional<pid_t> recorded_holder(const std::filesystem::path& lock_file);

  private:
    explicit SingleInstanceClaim(utils::UniqueFd fd) : fd_(std::move(fd)) {}

    utils::UniqueFd fd_;
};

}  // namespace kestrow::platform
