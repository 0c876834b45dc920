#include "interface/content_policy.hpp"

#include <openssl/rand.h>

#include <map>
#include <vector>

#include <fmt/format.h>

#include "interface/asset_markers.hpp"

namespace kestrow::host::interface {
namespace {

// The configured directives, as inline texts of blank-separated sources.
struct ConfiguredDirective {
    std::string_view name;
    std::string_view sources;
};

constexpr ConfiguredDirective kConfiguredPolicy[] = {
    {"default-src", "'self' data: filesystem: blob:  asset:"},
    // Every script the page runs is embedded: no package CDN is admitted.
    {"script-src", "'self' 'unsafe-inline' 'wasm-unsafe-eval'  asset:"},
    {"style-src", "'unsafe-inline' 'self' asset:"},
    {"img-src", "'self' data: https: blob: asset:"},
    {"connect-src",
     "ipc: http://ipc.localhost ws://ipc.localhost 'self' http://localhost:* ws://localhost:*"},
    {"worker-src", "'self' blob: asset:"},
};

using DirectiveMap = std::map<std::string, std::vector<std::string>, std::less<>>;

DirectiveMap parse_configured_policy() {
    DirectiveMap directives;
    for (const auto& [name, sources] : kConfiguredPolicy) {
        auto& list = directives[std::string(name)];
        std::size_t at = 0;
        while (at < sources.size()) {
            const auto end = std::min(sources.find(' ', at), sources.size());
            if (end > at) {
                list.emplace_back(sources.substr(at, end - at));
            }
            at = end + 1;
        }
    }
    return directives;
}

// Replaces every placeholder with a nonce of its own; returns the nonces in page order.
std::vector<std::uint64_t> fill_nonce_placeholders(std::string& page, std::string_view placeholder,
                                                   const NonceSource& nonces) {
    std::vector<std::uint64_t> filled;
    std::size_t at = 0;
    while ((at = page.find(placeholder, at)) != std::string::npos) {
        const auto nonce = nonces();
        const auto text = fmt::format("{}", nonce);
        page.replace(at, placeholder.size(), text);
        at += text.size();
        filled.push_back(nonce);
    }
    return filled;
}

void add_policy_sources(DirectiveMap& directives, std::string_view name,
                        const std::vector<std::uint64_t>& nonces,
                        const std::vector<std::string_view>& hashes) {
    if (nonces.empty() && hashes.empty()) {
        return;
    }
    auto& list = directives[std::string(name)];
    if (std::find(list.begin(), list.end(), "'self'") == list.end()) {
        list.emplace_back("'self'");
    }
    for (const auto nonce : nonces) {
        list.push_back(fmt::format("'nonce-{}'", nonce));
    }
    for (const auto hash : hashes) {
        list.emplace_back(hash);
    }
}

}  // namespace

std::uint64_t random_nonce() {
    std::uint64_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
        throw std::runtime_error("the system's entropy source gave no random bytes");
    }
    return value;
}

CompletedPage complete_page_policy(std::string page, std::string_view path, const AssetTable& assets,
                                   const NonceSource& nonces) {
    auto directives = parse_configured_policy();
    std::vector<std::string_view> script_hashes(assets.script_hashes.begin(), assets.script_hashes.end());
    for (const auto& page_hash : assets.page_hashes) {
        if (page_hash.page == path) {
            script_hashes.push_back(page_hash.hash);
        }
    }
    const auto script_nonces = fill_nonce_placeholders(page, kScriptNoncePlaceholder, nonces);
    add_policy_sources(directives, "script-src", script_nonces, script_hashes);
    const auto style_nonces = fill_nonce_placeholders(page, kStyleNoncePlaceholder, nonces);
    add_policy_sources(directives, "style-src", style_nonces, {});

    std::string policy;
    for (const auto& [name, sources] : directives) {
        if (!policy.empty()) {
            policy += "; ";
        }
        policy += name;
        for (const auto& source : sources) {
            policy += ' ';
            policy += source;
        }
    }
    return {std::move(page), std::move(policy)};
}

}  // namespace kestrow::host::interface
