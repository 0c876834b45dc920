#include "interface/page_files.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "kestrow/utils/ascii.hpp"

namespace kestrow::host::interface {
namespace fs = std::filesystem;

std::string_view page_file_content_type(const fs::path& path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kImageTypes{{
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".bmp", "image/bmp"},
        {".webp", "image/webp"},
        {".avif", "image/avif"},
        {".svg", "image/svg+xml"},
        {".icns", "image/icns"},
    }};
    const std::string extension = utils::to_ascii_lower(path.extension().string());
    for (const auto& [known, type] : kImageTypes) {
        if (extension == known) {
            return type;
        }
    }
    return {};
}

namespace {

bool lies_inside(const fs::path& file, const fs::path& root) {
    std::error_code error;
    const auto real_root = fs::canonical(root, error);
    if (error) {
        return false;
    }
    const auto relative = file.lexically_relative(real_root);
    return !relative.empty() && *relative.begin() != ".." && relative.is_relative();
}

}  // namespace

std::expected<PageFile, PageFileRefusal> read_page_file(const fs::path& path,
                                                        std::span<const fs::path> roots) {
    if (!path.is_absolute()) {
        return std::unexpected(PageFileRefusal::Forbidden);
    }
    std::error_code error;
    const auto real = fs::canonical(path, error);
    if (error) {
        return std::unexpected(PageFileRefusal::NotFound);
    }
    bool allowed = false;
    for (const auto& root : roots) {
        allowed = allowed || lies_inside(real, root);
    }
    const auto content_type = page_file_content_type(real);
    if (!allowed || content_type.empty()) {
        return std::unexpected(PageFileRefusal::Forbidden);
    }
    if (!fs::is_regular_file(real, error) || error) {
        return std::unexpected(PageFileRefusal::NotFound);
    }
    const auto size = fs::file_size(real, error);
    if (error) {
        return std::unexpected(PageFileRefusal::NotFound);
    }
    if (size > kPageFileSizeLimit) {
        return std::unexpected(PageFileRefusal::Forbidden);
    }
    std::ifstream in(real, std::ios::binary);
    if (!in) {
        return std::unexpected(PageFileRefusal::NotFound);
    }
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (body.size() > kPageFileSizeLimit) {
        return std::unexpected(PageFileRefusal::Forbidden);
    }
    return PageFile{std::move(body), std::string(content_type)};
}

}  // namespace kestrow::host::interface
