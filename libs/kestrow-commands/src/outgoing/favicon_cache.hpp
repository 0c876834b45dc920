#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

// Site icons: fetched once from the site's "/favicon.ico", kept in the user's cache directory, and
// failed fetches remembered for ten minutes.
namespace kestrow::commands::outgoing {

struct FaviconRequest {
    std::string url;        // the icon URL
    std::string cache_key;  // MD5 of the host (with ":port" for a non-default port), lower-case hex
};

std::optional<FaviconRequest> normalize_favicon_request(std::string_view domain_or_url);

// The extension for a response's content type (none: "ico"); none when it is not an image.
std::optional<std::string> infer_extension_from_content_type(std::optional<std::string_view> content_type);

// The cache directory under `cache_root` (the user's cache directory), created when missing.
std::expected<std::filesystem::path, std::string> ensure_domain_favicon_cache_dir(
    const std::optional<std::filesystem::path>& cache_root);

// The path of a cached icon, or none: "ico" file bytes with their extension, or nothing.
std::expected<std::optional<std::filesystem::path>, std::string> find_cached_favicon(
    const std::filesystem::path& directory, std::string_view cache_key);

std::expected<std::filesystem::path, std::string> persist_favicon(const std::filesystem::path& directory,
                                                                  std::string_view cache_key,
                                                                  std::string_view extension,
                                                                  const std::string& bytes);

bool is_failure_cached(const std::string& cache_key);
void mark_failure_cache(const std::string& cache_key);
void clear_failure_cache(const std::string& cache_key);

// The whole command: the icon's path as text, none when there is no icon, or an error text.
boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> get_domain_favicon(
    std::string domain_or_url);

}  // namespace kestrow::commands::outgoing
