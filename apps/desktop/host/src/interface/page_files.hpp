#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// Local image files the page shows (site and application icons), read only from the directories
// the server was given: `GET /asset?path=<percent-encoded absolute path>`.
namespace kestrow::host::interface {

inline constexpr std::string_view kPageFilePath = "/asset";
inline constexpr std::size_t kPageFileSizeLimit = 4 * 1024 * 1024;

struct PageFile {
    std::string body;
    std::string content_type;
};

enum class PageFileRefusal {
    NotFound,   // no such file, or not a regular file
    Forbidden,  // outside every allowed directory, not an image, or too large
};

// The content type of an image file name, by its extension; empty for anything else.
std::string_view page_file_content_type(const std::filesystem::path& path);

// Reads `path` when, with links resolved, it lies inside one of `roots` and is an image file
// within the size limit.
std::expected<PageFile, PageFileRefusal> read_page_file(const std::filesystem::path& path,
                                                        std::span<const std::filesystem::path> roots);

}  // namespace kestrow::host::interface
