#pragma once

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "buffered_lines.hpp"

namespace kestrow::platform {

enum class Rotation { Never, Minutely, Hourly, Daily };

// "minutely", "hourly" and "daily" in any case; everything else never rotates.
Rotation rotation_from_text(std::string_view text);

// The file written at `now` (UTC): the prefix alone without rotation, else prefix + "." + the date
// (YYYY-MM-DD), the hour (-HH) and the minute (-mm) as the rotation asks.
std::string rolling_file_name(std::string_view prefix, Rotation rotation,
                              std::chrono::system_clock::time_point now);

// The log file appender. Lines are queued in the order they were logged and appended in whole lines by
// the queue's writer, at each flush and when the sink goes (the file is opened for appending, so earlier
// runs' lines stay); the logger flushes at warnings. With rotation the file name follows the clock
// and the next name is opened at the first line after a boundary; at most `max_files` dated files are kept (0
// keeps all), the oldest removed first. Whatever the rotation, no file grows past `max_file_bytes`: a
// file that would is renamed with ".1" appended (older ones move on to ".2" ...; `size_kept_files` are
// kept) and a new one begins under its name. A busy proxy logs a gigabyte in minutes at the default
// level. Files and the directory are private to the user: logs name the hosts a user visits.
class RollingFileSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr std::uint64_t kDefaultMaxFileBytes = 64ULL * 1024 * 1024;
    static constexpr std::uint32_t kDefaultSizeKeptFiles = 4;

    struct Options {
        std::filesystem::path directory;
        std::string prefix;
        Rotation rotation{Rotation::Never};
        std::uint32_t max_files{0};
        Clock clock{[] { return std::chrono::system_clock::now(); }};
        // The size cap of one file (0: none), and how many files rotated by size are kept beside it.
        std::uint64_t max_file_bytes{kDefaultMaxFileBytes};
        std::uint32_t size_kept_files{kDefaultSizeKeptFiles};
    };

    // Creates the directory when missing and opens the current file; the error is the system's text.
    static std::expected<std::shared_ptr<RollingFileSink>, std::string> create(Options options);

    // Use create(); public only so that make_shared can reach it.
    struct PrivateTag {};
    RollingFileSink(PrivateTag, Options options) : options_(std::move(options)) {}
    RollingFileSink(const RollingFileSink&) = delete;
    RollingFileSink& operator=(const RollingFileSink&) = delete;
    ~RollingFileSink() override;

    // The file lines go to now.
    std::filesystem::path current_path();

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

  private:
    // Called with `output_mutex_` held (or before the sink is shared).
    std::expected<void, std::string> open(const std::string& name);
    void prune_old_files() const;
    // Moves the current file aside to ".1" (and older ones on) and opens a new one under its name.
    void rotate_by_size();
    // Follows the clock to the file of this moment; the lines queued before now go to the file
    // being left.
    void follow_rotation();
    void write_out(BufferedLines& lines);

    Options options_;
    std::string current_name_;
    int fd_{-1};
    // Bytes in the current file.
    std::uint64_t current_bytes_{0};
    bool reported_open_failure_{false};
    // Guards the descriptor and the file name; taken within the queue's writing, never around it.
    std::mutex output_mutex_;
    OrderedLines lines_{[this](BufferedLines& batch) { write_out(batch); }};
};

}  // namespace kestrow::platform
