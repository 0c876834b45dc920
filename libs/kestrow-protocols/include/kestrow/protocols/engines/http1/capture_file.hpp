#pragma once

#include "kestrow/utils/http_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace kestrow::protocols::http1 {

// An open capture file: the raw bytes of one body, appended in relay order. Writes run on the
// blocking pool while the exchange's task waits. Once a write has failed the file refuses every
// later piece, so a capture never has a hole in its middle: it is whole or visibly cut short.
class CaptureFile {
  public:
    // Takes ownership of `fd`, an open writable descriptor of `path`.
    CaptureFile(int fd, std::filesystem::path path);
    CaptureFile(CaptureFile&&) noexcept = default;
    CaptureFile& operator=(CaptureFile&&) noexcept = default;
    ~CaptureFile() = default;

    // Appends `bytes`. Fails (with the system's text) when the write fails or this file already
    // failed.
    boost::asio::awaitable<std::expected<void, std::string>> write(std::span<const std::uint8_t> bytes);

    bool failed() const noexcept { return failed_; }
    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    struct Descriptor;
    // Shared with a write still running on the pool after its caller gave up waiting.
    std::shared_ptr<Descriptor> fd_;
    std::filesystem::path path_;
    bool failed_ = false;
};

struct BodyFile {
    // The file's name without the directory: the body's storage reference.
    std::string name;
    CaptureFile file;
};

// The name of a capture file: "{uuid}_{seconds}.body" from a random version-4 UUID and the whole
// seconds since the Unix epoch (0 for a clock before 1970).
std::string body_file_name(std::int64_t seconds_since_epoch);

// Creates a new capture file in `directory` (which must exist; it is not created here), readable
// and writable by the owner only. Fails with Internal "Failed to create body file: {}".
boost::asio::awaitable<utils::Result<BodyFile>> create_body_file(std::filesystem::path directory);

}  // namespace kestrow::protocols::http1
