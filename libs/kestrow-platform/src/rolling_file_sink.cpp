#include "rolling_file_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "kestrow/utils/ascii.hpp"
#include "kestrow/utils/private_files.hpp"

namespace kestrow::platform {
namespace {

// The date suffix shape of a rotation, '9' standing for a digit.
std::string_view suffix_shape(Rotation rotation) {
    switch (rotation) {
        case Rotation::Minutely:
            return "9999-99-99-99-99";
        case Rotation::Hourly:
            return "9999-99-99-99";
        case Rotation::Daily:
            return "9999-99-99";
        case Rotation::Never:
            break;
    }
    return {};
}

bool matches_shape(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == '9' ? !digit : text[i] != shape[i])
            return false;
    }
    return true;
}

}  // namespace

Rotation rotation_from_text(std::string_view text) {
    const auto lower = utils::to_ascii_lower(text);
    if (lower == "minutely")
        return Rotation::Minutely;
    if (lower == "hourly")
        return Rotation::Hourly;
    if (lower == "daily")
        return Rotation::Daily;
    return Rotation::Never;
}

std::string rolling_file_name(std::string_view prefix, Rotation rotation,
                              std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    switch (rotation) {
        case Rotation::Minutely:
            return fmt::format("{}.{:%Y-%m-%d-%H-%M}", prefix, utc);
        case Rotation::Hourly:
            return fmt::format("{}.{:%Y-%m-%d-%H}", prefix, utc);
        case Rotation::Daily:
            return fmt::format("{}.{:%Y-%m-%d}", prefix, utc);
        case Rotation::Never:
            break;
    }
    return std::string(prefix);
}

std::expected<std::shared_ptr<RollingFileSink>, std::string> RollingFileSink::create(Options options) {
    if (auto made = utils::create_private_directories(options.directory); !made) {
        return std::unexpected(std::move(made.error()));
    }
    auto sink = std::make_shared<RollingFileSink>(PrivateTag{}, std::move(options));
    const auto name =
        rolling_file_name(sink->options_.prefix, sink->options_.rotation, sink->options_.clock());
    if (auto opened = sink->open(name); !opened)
        return std::unexpected(std::move(opened.error()));
    return sink;
}

RollingFileSink::~RollingFileSink() {
    flush_();
    const std::lock_guard hold(output_mutex_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void RollingFileSink::flush_() {
    lines_.drain();
}

void RollingFileSink::write_out(BufferedLines& lines) {
    if (lines.empty())
        return;
    const std::lock_guard hold(output_mutex_);
    if (options_.max_file_bytes > 0 && current_bytes_ > 0 &&
        current_bytes_ + lines.size() > options_.max_file_bytes) {
        rotate_by_size();
    }
    current_bytes_ += lines.size();
    lines.write_to(fd_);
}

void RollingFileSink::rotate_by_size() {
    const auto current = options_.directory / current_name_;
    const auto numbered = [&](std::uint32_t n) {
        auto path = current;
        path += fmt::format(".{}", n);
        return path;
    };
    std::error_code ec;
    if (options_.size_kept_files == 0) {
        std::filesystem::remove(current, ec);
    } else {
        std::filesystem::remove(numbered(options_.size_kept_files), ec);
        for (auto n = options_.size_kept_files; n > 1; --n)
            std::filesystem::rename(numbered(n - 1), numbered(n), ec);
        std::filesystem::rename(current, numbered(1), ec);
    }
    if (auto opened = open(current_name_); !opened && !reported_open_failure_) {
        reported_open_failure_ = true;
        fmt::print(stderr, "Warning: Failed to open log file {}\n", opened.error());
    }
}

std::filesystem::path RollingFileSink::current_path() {
    const std::lock_guard hold(output_mutex_);
    return options_.directory / current_name_;
}

std::expected<void, std::string> RollingFileSink::open(const std::string& name) {
    const auto path = options_.directory / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(fmt::format("{}: {}", path.native(), std::strerror(errno)));
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    current_name_ = name;
    struct stat info {};
    current_bytes_ = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    prune_old_files();
    return {};
}

void RollingFileSink::prune_old_files() const {
    if (options_.rotation == Rotation::Never || options_.max_files == 0)
        return;
    const auto shape = suffix_shape(options_.rotation);
    const auto stem = options_.prefix + ".";
    std::vector<std::string> dated;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(options_.directory, ec)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(stem) && matches_shape(std::string_view(name).substr(stem.size()), shape) &&
            entry.is_regular_file(ec)) {
            dated.push_back(name);
        }
    }
    if (dated.size() <= options_.max_files)
        return;
    // The date suffix sorts chronologically; never remove the file being written.
    std::sort(dated.begin(), dated.end());
    std::size_t excess = dated.size() - options_.max_files;
    for (const auto& name : dated) {
        if (excess == 0)
            break;
        if (name == current_name_)
            continue;
        std::filesystem::remove(options_.directory / name, ec);
        // With it go the parts it was cut into by size.
        for (std::uint32_t n = 1; n <= options_.size_kept_files; ++n)
            std::filesystem::remove(options_.directory / fmt::format("{}.{}", name, n), ec);
        --excess;
    }
}

void RollingFileSink::follow_rotation() {
    const auto name = rolling_file_name(options_.prefix, options_.rotation, options_.clock());
    {
        const std::lock_guard hold(output_mutex_);
        if (name == current_name_)
            return;
    }
    // Lines queued before the switch belong to the file they were logged for.
    lines_.drain();
    const std::lock_guard hold(output_mutex_);
    if (name == current_name_)
        return;
    if (auto opened = open(name); opened) {
        reported_open_failure_ = false;
    } else if (!reported_open_failure_) {
        // Keep writing to the previous file rather than lose lines; say so once.
        reported_open_failure_ = true;
        fmt::print(stderr, "Warning: Failed to open log file {}\n", opened.error());
    }
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (options_.rotation != Rotation::Never)
        follow_rotation();
    lines_.append(*formatter_, msg);
}

}  // namespace kestrow::platform
