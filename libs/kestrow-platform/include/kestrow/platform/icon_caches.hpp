#pragma once

#include <filesystem>

// Kestrow's icon caches under a cache root (the user's cache directory): the icons of client
// applications and the site icons of the sidebar. The interface page may load files of these
// directories, and of no others.
namespace kestrow::platform {

std::filesystem::path app_icon_cache_dir(const std::filesystem::path& cache_root);
std::filesystem::path domain_favicon_cache_dir(const std::filesystem::path& cache_root);

}  // namespace kestrow::platform
