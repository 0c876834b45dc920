#pragma once

#include <filesystem>
#include <string_view>

// The interception check page. A built-in forward rule answers the check host from the directory
// "zoruzuze" under the base directory; a browser whose traffic really passes through the proxy then
// sees a page that says so (and carries a machine-readable marker).
namespace kestrow::platform {

// The fixed page (UTF-8 HTML, no line feed after the closing tag) and the application icon (ICO with
// nine images), byte for byte as written to disk; the interface serves the same bytes.
std::string_view zoruzuze_index_html();
std::string_view zoruzuze_favicon_ico();

// The check-page directory under a base directory.
std::filesystem::path zoruzuze_dir(const std::filesystem::path& base_path);

// Writes index.html and favicon.ico into the check-page directory under the configured base directory
// (process-wide configuration), replacing whatever was there. Failures are logged as warnings only: a
// failed directory skips both files, a failed page does not stop the icon.
void ensure_zoruzuze_assets();

// Same, under the given base directory.
void ensure_zoruzuze_assets_in(const std::filesystem::path& base_path);

}  // namespace kestrow::platform
