#include "kestrow/platform/icon_caches.hpp"

namespace kestrow::platform {

std::filesystem::path app_icon_cache_dir(const std::filesystem::path& cache_root) {
    return cache_root / "kestrow" / "icons";
}

std::filesystem::path domain_favicon_cache_dir(const std::filesystem::path& cache_root) {
    return cache_root / "kestrow" / "domain-favicons";
}

}  // namespace kestrow::platform
