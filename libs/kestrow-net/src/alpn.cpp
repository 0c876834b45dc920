#include "kestrow/net/alpn.hpp"

#include <algorithm>

#include "kestrow/utils/log.hpp"

namespace kestrow::net {

namespace {

// The bytes as a Rust-style byte-string literal, so odd identifiers stay readable in the log.
std::string debug_bytes(std::string_view bytes) {
    std::string out = "b\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string_view alpn_identifier(AlpnProtocol protocol) {
    return protocol == AlpnProtocol::Http2 ? "h2" : "http/1.1";
}

AlpnConfig AlpnConfig::both() {
    return AlpnConfig{{AlpnProtocol::Http2, AlpnProtocol::Http11}};
}

AlpnConfig AlpnConfig::http11_only() {
    return AlpnConfig{{AlpnProtocol::Http11}};
}

std::vector<std::string> AlpnConfig::as_wire_format() const {
    std::vector<std::string> out;
    out.reserve(protocols.size());
    for (const auto protocol : protocols)
        out.emplace_back(alpn_identifier(protocol));
    return out;
}

AlpnResult AlpnResult::from_negotiated(const std::optional<std::string>& identifier) {
    const auto log = utils::logger();
    if (!identifier) {
        log->debug("No ALPN protocol negotiated, falling back to HTTP/1.1");
        return Fallback;
    }
    if (*identifier == "h2") {
        log->debug("ALPN negotiated: HTTP/2");
        return Http2;
    }
    if (*identifier == "http/1.1") {
        log->debug("ALPN negotiated: HTTP/1.1");
        return Http11;
    }
    log->warn("Unknown ALPN protocol negotiated: {}, falling back to HTTP/1.1", debug_bytes(*identifier));
    return Fallback;
}

std::string_view AlpnResult::display() const {
    switch (value_) {
        case Http2:
            return "h2";
        case Http11:
            return "http/1.1";
        case Fallback:
            break;
    }
    return "none (fallback to http/1.1)";
}

AlpnResult negotiated_alpn(const AlpnConfig& ours, const std::vector<std::string>& offered) {
    for (const auto protocol : ours.protocols) {
        const auto identifier = alpn_identifier(protocol);
        if (std::find(offered.begin(), offered.end(), identifier) != offered.end())
            return protocol == AlpnProtocol::Http2 ? AlpnResult::Http2 : AlpnResult::Http11;
    }
    return AlpnResult::Fallback;
}

}  // namespace kestrow::net
