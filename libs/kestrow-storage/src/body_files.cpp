#include "kestrow/storage/body_files.hpp"

#include <fmt/format.h>

#include <chrono>

#include "kestrow/utils/gen_uuid.hpp"

namespace kestrow::storage {

std::string make_body_file_name() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    if (seconds < 0)
        seconds = 0;
    return fmt::format("{}_{}.body", utils::generate_uuid_v4(), seconds);
}

std::optional<std::string> bare_body_file_name(std::string_view stored,
                                               const std::filesystem::path& body_dir) {
    if (stored.empty() || stored.find('\0') != std::string_view::npos)
        return std::nullopt;
    auto is_plain_name = [](std::string_view name) {
        return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
    };
    if (is_plain_name(stored))
        return std::string(stored);
    const std::filesystem::path path(stored);
    if (!path.is_absolute())
        return std::nullopt;
    const auto normal = path.lexically_normal();
    const auto name = normal.filename().string();
    if (!is_plain_name(name))
        return std::nullopt;
    auto dir = std::filesystem::absolute(body_dir).lexically_normal();
    if (dir.has_filename() == false)
        dir = dir.parent_path();  // drop a trailing separator
    if (normal.parent_path() != dir)
        return std::nullopt;
    return name;
}

}  // namespace kestrow::storage
