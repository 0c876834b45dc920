#pragma once

#include "kestrow/utils/http_error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrow::protocols::http1 {

// A capture file: the raw bytes of one body, appended in relay order. Pieces are gathered in memory
// and handed to the blocking pool in large parts, where creating the file and writing run in order
// behind the relay: the body reaches its peer without waiting for the disk, a small body costs one
// job at `finish`, and a writer waits only while several MiB are still unwritten. Once the creation
// or a write has failed the file refuses every later piece, so a capture never has a hole in its
// middle: it is whole or visibly cut short.
class CaptureFile {
  public:
    // Takes ownership of `fd`, an open writable descriptor of `path`.
    CaptureFile(int fd, std::filesystem::path path);
    // Creates `path` (owner read/write only) with the first part handed over, at the latest at `finish`.
    explicit CaptureFile(std::filesystem::path path);
    CaptureFile(CaptureFile&&) noexcept = default;
    CaptureFile& operator=(CaptureFile&&) noexcept = default;
    ~CaptureFile() = default;

    // The body's whole length when its framing tells it: gathering then reserves no more than the
    // body needs (at most one part).
    void expect_bytes(std::uint64_t total) noexcept { expected_bytes_ = total; }

    // Gathers `bytes` for appending. Fails (with the system's text) when the file has already failed.
    boost::asio::awaitable<std::expected<void, std::string>> write(std::span<const std::uint8_t> bytes);

    // Hands over what is gathered and waits until everything is written (creating the file when no
    // part has done so yet). Fails with the text of the first failure: the creation ("Failed to
    // create body file: …") or a write.
    boost::asio::awaitable<std::expected<void, std::string>> finish();

    // Closes the file and removes it, once every queued part has run; afterwards the capture takes
    // nothing more. Only a file this capture created itself (the path constructor) is removed: a
    // descriptor handed in belongs to someone else's file.
    boost::asio::awaitable<void> remove();

    // The whole capture when it is still only in memory (nothing handed to the pool, no failure)
    // and holds at most `limit` bytes: the file is then never created. None otherwise, and the
    // capture goes on as before.
    std::optional<std::vector<std::uint8_t>> take_if_small(std::size_t limit);

    // Whether a failure is known so far (gathered or queued pieces may still fail).
    bool failed() const noexcept;
    // False once creating the file has failed: the capture then has no file at all.
    bool opened() const noexcept;
    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    struct Shared;
    // Queues the gathered bytes (possibly none) as one job.
    void hand_over();

    // Kept alive by the capture, never by its queued pieces: a piece that finishes after everything
    // else has let go must not end the pool from one of the pool's own threads.
    std::shared_ptr<boost::asio::thread_pool> pool_;
    // Shared with the pieces still queued on the pool.
    std::shared_ptr<Shared> shared_;
    std::filesystem::path path_;
    // Bytes not handed to the pool yet; touched only by the owner.
    std::vector<std::uint8_t> gathered_;
    // The body's length, when known.
    std::optional<std::uint64_t> expected_bytes_;
    // A part has gone to the pool, or the file was open from the start.
    bool handed_over_{false};
    // The file is created by this capture (and so may be removed by it).
    bool creates_file_{false};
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
