#pragma once

#include "kestrow/utils/http_error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace kestrow::protocols::http1 {

// An open capture file: the raw bytes of one body, appended in relay order. Opening and writing run
// in order on the blocking pool behind the relay: a write only queues its piece (and waits only
// while several MiB are still unwritten), so the body reaches its peer without waiting for the
// disk; `finish` waits for everything queued. Once the open or a write has failed the file refuses
// every later piece, so a capture never has a hole in its middle: it is whole or visibly cut short.
class CaptureFile {
  public:
    // Takes ownership of `fd`, an open writable descriptor of `path`.
    CaptureFile(int fd, std::filesystem::path path);
    // Creates `path` (owner read/write only) before the first queued piece is written.
    explicit CaptureFile(std::filesystem::path path);
    CaptureFile(CaptureFile&&) noexcept = default;
    CaptureFile& operator=(CaptureFile&&) noexcept = default;
    ~CaptureFile() = default;

    // Queues `bytes` for appending. Fails (with the system's text) when the file has already failed.
    boost::asio::awaitable<std::expected<void, std::string>> write(std::span<const std::uint8_t> bytes);

    // Waits until every queued piece is written. Fails with the text of the first failure: the open
    // ("Failed to create body file: …") or a write.
    boost::asio::awaitable<std::expected<void, std::string>> finish();

    // Whether a failure is known so far (the queue may still hold a piece that is going to fail).
    bool failed() const noexcept;
    // False once creating the file has failed: the capture then has no file at all.
    bool opened() const noexcept;
    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    struct Shared;
    // Kept alive by the capture, never by its queued pieces: a piece that finishes after everything
    // else has let go must not end the pool from one of the pool's own threads.
    std::shared_ptr<boost::asio::thread_pool> pool_;
    // Shared with the pieces still queued on the pool.
    std::shared_ptr<Shared> shared_;
    std::filesystem::path path_;
};

struct BodyFile {
    // The file's name without the directory: the body's storage reference.
    std::string name;
    CaptureFile file;
};

// The name of a capture file: "{uuid}_{seconds}.body" from a random version-4 UUID and the whole
// seconds since the Unix epoch (0 for a clock before 1970).
std::string body_file_name(std::int64_t seconds_since_epoch);

// A new capture file in `directory` (which must exist; it is not created here), readable and
// writable by the owner only. The file is created in the background; a failure to create it shows
// in `finish` and `opened`. Fails with Internal "Failed to create body file: no body directory"
// when there is no directory.
boost::asio::awaitable<utils::Result<BodyFile>> create_body_file(std::filesystem::path directory);

}  // namespace kestrow::protocols::http1
