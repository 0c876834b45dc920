#include "kestrow/utils/private_file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "kestrow/utils/gen_uuid.hpp"

namespace kestrow::utils {

std::expected<PrivateFileReplacement, std::string> PrivateFileReplacement::open(
    const std::filesystem::path& target) {
    const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    auto temp = dir / ("." + target.filename().string() + "." + generate_uuid_v4() + ".tmp");
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return std::unexpected(std::string(std::strerror(errno)));
    return PrivateFileReplacement(target, std::move(temp), std::move(fd));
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
