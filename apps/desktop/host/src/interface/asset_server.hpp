#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "interface/content_policy.hpp"
#include "interface/embedded_assets.hpp"

namespace kestrow::host::interface {

// One file as the interface server sends it.
struct ServedAsset {
    // The key that answered ("/index.html" for an unknown path).
    std::string key;
    std::string body;
    std::string content_type;
    // Set for pages: the completed Content-Security-Policy.
    std::optional<std::string> policy;
    // The body is the stored brotli stream (Content-Encoding: br).
    bool brotli{false};
    // The Cache-Control value, when the file says one: pages are never kept (their nonces change
    // with every answer), the build's content-hashed files under /assets/ are kept for good.
    std::optional<std::string_view> cache_control;
};

// "public, max-age=31536000, immutable": a hashed file's name changes with its content.
inline constexpr std::string_view kHashedAssetCacheControl = "public, max-age=31536000, immutable";

// Decompresses one brotli stream; an error text for a broken one.
std::expected<std::string, std::string> brotli_decompress(std::string_view compressed);

// Serves a request path: the file, or with ".html" appended, or "/index.html" below it, or the
// entry page. Pages are always decompressed (their nonces are filled in) and get their policy;
// other files go out compressed when the client accepts br. Nothing when the table has no entry
// page either, or an entry cannot be decompressed.
std::optional<ServedAsset> serve_asset(const AssetTable& assets, std::string_view request_path,
                                       bool accepts_brotli, const NonceSource& nonces = random_nonce);

// True when an Accept-Encoding value admits br.
bool accepts_brotli_encoding(std::string_view accept_encoding);

}  // namespace kestrow::host::interface
