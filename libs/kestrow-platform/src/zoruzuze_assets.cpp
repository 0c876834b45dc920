#include "kestrow/platform/zoruzuze_assets.hpp"

#include <cstddef>

#include "kestrow/platform/app_config.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/private_files.hpp"

namespace kestrow::platform {

namespace embedded {
// Defined in the source generated from resources/ at build time.
extern const std::size_t kIndexHtmlSize;
extern const std::size_t kFaviconIcoSize;
extern const unsigned char* const kIndexHtmlData;
extern const unsigned char* const kFaviconIcoData;
}  // namespace embedded

std::string_view zoruzuze_index_html() {
    return {reinterpret_cast<const char*>(embedded::kIndexHtmlData), embedded::kIndexHtmlSize};
}

std::string_view zoruzuze_favicon_ico() {
    return {reinterpret_cast<const char*>(embedded::kFaviconIcoData), embedded::kFaviconIcoSize};
}

std::filesystem::path zoruzuze_dir(const std::filesystem::path& base_path) {
    return base_path / "zoruzuze";
}

void ensure_zoruzuze_assets_in(const std::filesystem::path& base_path) {
    const auto dir = zoruzuze_dir(base_path);
    if (auto made = utils::create_private_directories(dir); !made) {
        utils::logger()->warn("Failed to create zoruzuze directory: {}", made.error());
        return;
    }
    // Replaced through a temporary file so the proxy never serves a half-written page.
    if (auto written = utils::replace_private_file(dir / "index.html", zoruzuze_index_html()); !written) {
        utils::logger()->warn("Failed to write zoruzuze index.html: {}", written.error());
    }
    if (auto written = utils::replace_private_file(dir / "favicon.ico", zoruzuze_favicon_ico()); !written) {
        utils::logger()->warn("Failed to write zoruzuze favicon.ico: {}", written.error());
    }
}

void ensure_zoruzuze_assets() {
    ensure_zoruzuze_assets_in(AppConfig::load().directories.get_base_path());
}

}  // namespace kestrow::platform
