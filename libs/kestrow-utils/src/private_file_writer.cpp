#include "kestrow/utils/private_file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "kestrow/utils/gen_uuid.hpp"

namespace kestrow::utils {

std::expected<PrivateFileReplacement, std::string> PrivateFileReplacement::open(
    const std::filesystem::path& target) {
    const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string name = ".";
    name.append(target.filename().string()).append(".").append(generate_uuid_v4()).append(".tmp");
    auto temp = dir / name;
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return std::unexpected(std::string(std::strerror(errno)));
    return PrivateFileReplacement(target, std::move(temp), std::move(fd));
}

std::size_t PrivateFileReplacement::remove_leftovers(const std::filesystem::path& target) {
    const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::string prefix = [&] {
        std::string text = ".";
        text.append(target.filename().string()).append(".");
        return text;
    }();
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t uuid_length = 36;
    std::size_t removed = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + uuid_length + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix))
            continue;
        const std::string_view id = std::string_view(name).substr(prefix.size(), uuid_length);
        const bool uuid_shaped = std::all_of(id.begin(), id.end(), [](char c) {
            return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
        std::error_code type_ec;
        if (!uuid_shaped || !it->is_regular_file(type_ec))
            continue;
        std::error_code remove_ec;
        if (std::filesystem::remove(it->path(), remove_ec))
            ++removed;
    }
    return removed;
}

PrivateFileReplacement::PrivateFileReplacement(std::filesystem::path target, std::filesystem::path temp,
                                               UniqueFd fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}

PrivateFileReplacement::PrivateFileReplacement(PrivateFileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::move(other.fd_)),
      done_(std::exchange(other.done_, true)) {}

PrivateFileReplacement::~PrivateFileReplacement() {
    if (!done_) {
        fd_.reset();
        ::unlink(temp_.c_str());
    }
}

std::expected<void, std::string> PrivateFileReplacement::write(std::string_view bytes) {
    if (done_ || !fd_.valid())
        return std::unexpected(std::string(std::strerror(EBADF)));
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, std::string> PrivateFileReplacement::write(std::span<const std::uint8_t> bytes) {
    return write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::expected<void, std::string> PrivateFileReplacement::commit() {
    if (done_)
        return std::unexpected(std::string(std::strerror(EBADF)));
    done_ = true;
    auto fail = [&](int err) {
        fd_.reset();
        ::unlink(temp_.c_str());
        return std::unexpected(std::string(std::strerror(err)));
    };
    if (::fsync(fd_.get()) != 0)
        return fail(errno);
    if (fd_.close() != 0)
        return fail(errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        return fail(errno);
    // Make the rename itself durable; a failure here leaves a complete file either way.
    const auto dir = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
    UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0)
        ::fsync(dir_fd.get());
    return {};
}

}  // namespace kestrow::utils
