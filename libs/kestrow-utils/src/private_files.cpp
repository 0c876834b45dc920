#include "kestrow/utils/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kestrow/utils/private_file_writer.hpp"
#include "kestrow/utils/unique_fd.hpp"

namespace kestrow::utils {
namespace {

std::string private_files_errno_text(int err) {
    return std::strerror(err);
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(private_files_errno_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::expected<void, std::string> create_private_directories(const std::filesystem::path& dir) {
    if (dir.empty())
        return {};
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
        return {};
    // Walk up to the first existing ancestor, then create downwards with 0700.
    std::vector<std::filesystem::path> missing;
    for (auto p = dir; !p.empty(); p = p.parent_path()) {
        if (std::filesystem::exists(p, ec))
            break;
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(private_files_errno_text(errno));
    }
    if (!std::filesystem::is_directory(dir, ec))
        return std::unexpected(private_files_errno_text(ENOTDIR));
    return {};
}

std::expected<void, std::string> ensure_private_file(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return std::unexpected(private_files_errno_text(errno));
    if (::fchmod(fd.get(), 0600) != 0)
        return std::unexpected(private_files_errno_text(errno));
    return {};
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& file,
                                                    std::string_view bytes) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return std::unexpected(private_files_errno_text(errno));
    if (::fchmod(fd.get(), 0600) != 0)
        return std::unexpected(private_files_errno_text(errno));
    if (auto written = write_all(fd.get(), bytes); !written)
        return written;
    if (fd.close() != 0)
        return std::unexpected(private_files_errno_text(errno));
    return {};
}

std::expected<void, std::string> replace_private_file(const std::filesystem::path& file,
                                                      std::string_view bytes) {
    auto replacement = PrivateFileReplacement::open(file);
    if (!replacement)
        return std::unexpected(std::move(replacement.error()));
    if (auto written = replacement->write(bytes); !written)
        return written;
    return replacement->commit();
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(private_files_errno_text(errno));
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(private_files_errno_text(errno));
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace kestrow::utils
