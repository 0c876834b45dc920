#include "bodies/export_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "kestrow/utils/unique_fd.hpp"

namespace kestrow::commands {

namespace {

constexpr std::size_t kMaxExportFileNameBytes = 200;
constexpr std::size_t kExportCopyChunkBytes = 64 * 1024;

bool is_safe_export_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

}  // namespace

std::string safe_export_file_name(std::string_view name) {
    std::string safe;
    safe.reserve(std::min(name.size(), kMaxExportFileNameBytes));
    for (const char c : name.substr(0, kMaxExportFileNameBytes)) {
        safe.push_back(is_safe_export_name_byte(c) ? c : '_');
    }
    if (safe.empty()) {
        return "_";
    }
    if (safe.front() == '.') {
        safe.front() = '_';
    }
    return safe;
}

std::expected<void, std::string> copy_file_into(const std::filesystem::path& source,
                                                utils::PrivateFileReplacement& target) {
    utils::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    std::array<char, kExportCopyChunkBytes> buffer{};
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(std::string(std::strerror(errno)));
        }
        if (n == 0) {
            return {};
        }
        if (auto written = target.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            !written) {
            return written;
        }
    }
}

}  // namespace kestrow::commands
