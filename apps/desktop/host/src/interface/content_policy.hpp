#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "interface/embedded_assets.hpp"

namespace kestrow::host::interface {

// A fresh nonce per call: a random 64-bit number.
using NonceSource = std::function<std::uint64_t()>;

// Nonces from the system's entropy source.
std::uint64_t random_nonce();

struct CompletedPage {
    std::string page;
    // The Content-Security-Policy header value.
    std::string policy;
};

// Completes the configured policy for one served page: every script hash of the table and the page's
// own inline-script hashes go to "script-src"; each nonce placeholder in the page becomes a fresh
// nonce, named in "script-src" or "style-src".
CompletedPage complete_page_policy(std::string page, std::string_view path, const AssetTable& assets,
                                   const NonceSource& nonces = random_nonce);

}  // namespace kestrow::host::interface
