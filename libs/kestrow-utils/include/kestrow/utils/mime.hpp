#pragma once

#include "kestrow/utils/media_type_database.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::utils {

// Content-Type for answers the proxy makes up itself (map local, inline rule content).

// The program's own extension table (extension without the dot, any case); anything it does not
// know, and extensions shorter than 2 or longer than 8 characters, give "application/octet-stream".
std::string mime_from_extension(std::string_view extension);

// A given MIME type wins unchanged; then the extension table; then the general database; then
// "application/octet-stream".
std::string resolve_mime_for_file(const std::optional<std::string>& mime, const std::filesystem::path& path);
std::string resolve_mime_for_file(const std::optional<std::string>& mime, const std::filesystem::path& path,
                                  const MediaTypeDatabase& database);

// A given MIME type wins unchanged; otherwise guessed from the content.
std::string resolve_mime_for_content(const std::optional<std::string>& mime, std::string_view content);

// "application/json", "text/html", "application/xml" or "text/plain", from the content's shape.
std::string guess_text_mime_from_content(std::string_view text);

}  // namespace kestrow::utils
