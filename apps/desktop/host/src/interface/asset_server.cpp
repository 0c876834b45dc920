#include "interface/asset_server.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

#include "kestrow/utils/ascii.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/mime.hpp"

namespace kestrow::host::interface {
namespace {

std::string asset_content_type(std::string_view key, std::string_view body) {
    const auto dot = key.rfind('.');
    const auto extension = dot == std::string_view::npos ? std::string_view{} : key.substr(dot + 1);
    std::string type;
    if (extension == "html" || extension == "htm") {
        type = "text/html";
    } else if (extension == "js" || extension == "mjs") {
        type = "text/javascript";
    } else if (extension == "css") {
        type = "text/css";
    } else if (extension == "wasm") {
        type = "application/wasm";
    } else if (extension == "json" || extension == "map") {
        type = "application/json";
    } else if (extension == "svg") {
        type = "image/svg+xml";
    } else if (extension == "ico") {
        type = "image/x-icon";
    } else if (!extension.empty()) {
        type = utils::mime_from_extension(extension);
    }
    if (type.empty() || type == "application/octet-stream") {
        type = utils::resolve_mime_for_content(std::nullopt, body.substr(0, 512));
    }
    if (type.starts_with("text/") || type == "application/json" || type == "image/svg+xml") {
        type += ";charset=utf-8";
    }
    return type;
}

struct BrotliDecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::expected<std::string, std::string> brotli_decompress(std::string_view compressed) {
    std::unique_ptr<BrotliDecoderState, BrotliDecoderDeleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) {
        return std::unexpected(std::string("cannot create a brotli decoder"));
    }
    std::string out;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    auto available_in = compressed.size();
    auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    for (;;) {
        auto available_out = chunk.size();
        auto next_out = chunk.data();
        const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_ERROR ||
            (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && available_in == 0)) {
            return std::unexpected(std::string("broken brotli stream"));
        }
    }
}

bool accepts_brotli_encoding(std::string_view accept_encoding) {
    std::size_t at = 0;
    while (at <= accept_encoding.size()) {
        const auto end = std::min(accept_encoding.find(',', at), accept_encoding.size());
        auto item = accept_encoding.substr(at, end - at);
        const auto semicolon = item.find(';');
        auto coding = item.substr(0, semicolon);
        while (!coding.empty() && coding.front() == ' ') {
            coding.remove_prefix(1);
        }
        while (!coding.empty() && coding.back() == ' ') {
            coding.remove_suffix(1);
        }
        if (utils::to_ascii_lower(coding) == "br") {
            // "br;q=0" refuses it.
            const auto params =
                semicolon == std::string_view::npos ? std::string_view{} : item.substr(semicolon);
            return params.find("q=0") == std::string_view::npos ||
                   params.find("q=0.") != std::string_view::npos;
        }
        at = end + 1;
    }
    return false;
}

std::optional<ServedAsset> serve_asset(const AssetTable& assets, std::string_view request_path,
                                       bool accepts_brotli, const NonceSource& nonces) {
    auto path = std::string(request_path.starts_with('/') ? request_path.substr(1) : request_path);
    if (path.empty()) {
        path = "index.html";
    }
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
    const AssetFile* file = nullptr;
    for (std::size_t i = 0; i < std::size(candidates); ++i) {
        file = assets.find("/" + candidates[i]);
        if (file != nullptr) {
            break;
        }
        if (i + 1 < std::size(candidates)) {
            utils::logger()->debug("asset {} not found; fallback to {}", candidates[i], candidates[i + 1]);
        }
    }
    if (file == nullptr) {
        return std::nullopt;
    }
    ServedAsset served;
    served.key = file->key;
    const bool page = file->key.ends_with(".html");
    if (page) {
        served.cache_control = "no-store";
    } else if (file->key.starts_with("/assets/")) {
        served.cache_control = kHashedAssetCacheControl;
    }
    if (!page && accepts_brotli) {
        served.body.assign(file->brotli);
        served.brotli = true;
        // The type is guessed from the key alone; a compressed body says nothing.
        served.content_type = asset_content_type(file->key, {});
        return served;
    }
    auto bytes = brotli_decompress(file->brotli);
    if (!bytes) {
        utils::logger()->error("asset {} cannot be decompressed: {}", file->key, bytes.error());
        return std::nullopt;
    }
    if (page) {
        auto completed = complete_page_policy(std::move(*bytes), file->key, assets, nonces);
        served.body = std::move(completed.page);
        served.policy = std::move(completed.policy);
    } else {
        served.body = std::move(*bytes);
    }
    served.content_type = asset_content_type(file->key, served.body);
    return served;
}

}  // namespace kestrow::host::interface
