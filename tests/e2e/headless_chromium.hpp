#pragma once

// Headless Chromium driven through a started program's proxy.
#include <filesystem>
#include <string>

#include "e2e_support.hpp"

namespace kestrow::e2e {

// The base64 SHA-256 of a certificate's public key, as a browser's SPKI pin names it.
inline std::string chromium_spki_pin(const std::filesystem::path& certificate) {
    auto pin = capture("openssl x509 -in '" + certificate.string() +
                       "' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | "
                       "base64");
    while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r'))
        pin.pop_back();
    return pin;
}

// The DOM headless Chromium dumps once it has loaded `url` through the program's proxy: loopback
// hosts go through the proxy too ("<-loopback>") and the program's root is pinned. `profile` is the
// browser's own data directory.
inline std::string chromium_dom_through_proxy(const Program& program, const std::filesystem::path& profile,
                                              const std::string& url) {
    return capture(
        "timeout 90 chromium --headless=new --no-sandbox --disable-gpu --no-first-run "
        "--user-data-dir='" +
        profile.string() + "' --proxy-server=" + program.proxy_url() +
        " --proxy-bypass-list='<-loopback>' --ignore-certificate-errors-spki-list=" +
        chromium_spki_pin(program.root_certificate()) + " --dump-dom " + url + " 2>/dev/null");
}

}  // namespace kestrow::e2e
