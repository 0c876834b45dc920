#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kestrow/utils/unique_fd.hpp"

namespace kestrow::utils {

// Replaces a file by streaming into it: the bytes go to a fresh temporary file beside the target
// (mode 0600, created exclusively), and commit() flushes it to disk and renames it over the target
// in one step. A writer dropped without a commit removes its temporary file, so a failure midway
// leaves neither a partial file nor a damaged old one. A symbolic link at the target is replaced,
// never followed.
class PrivateFileReplacement {
  public:
    static std::expected<PrivateFileReplacement, std::string> open(const std::filesystem::path& target);

    PrivateFileReplacement(PrivateFileReplacement&& other) noexcept;
    PrivateFileReplacement& operator=(PrivateFileReplacement&&) = delete;
    PrivateFileReplacement(const PrivateFileReplacement&) = delete;
    PrivateFileReplacement& operator=(const PrivateFileReplacement&) = delete;
    ~PrivateFileReplacement();

    // The system's error text on failure.
    std::expected<void, std::string> write(std::string_view bytes);
    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
    // Puts the written bytes in place of the target. Only the first call counts.
    std::expected<void, std::string> commit();

    const std::filesystem::path& target() const { return target_; }

    // Removes the temporary files a replacement of `target` left behind when the process was killed
    // before it committed or cleaned up ("." + file name + "." + uuid + ".tmp" beside it). Only for a
    // moment when no replacement of that file can be under way. Returns how many were removed.
    static std::size_t remove_leftovers(const std::filesystem::path& target);

  private:
    PrivateFileReplacement(std::filesystem::path target, std::filesystem::path temp, UniqueFd fd);

    std::filesystem::path target_;
    std::filesystem::path temp_;
    UniqueFd fd_;
    bool done_{false};
};

}  // namespace kestrow::utils
