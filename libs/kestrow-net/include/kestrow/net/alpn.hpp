#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::net {

// An application protocol that ALPN can name (RFC 7301): "h2" or "http/1.1".
enum class AlpnProtocol : std::uint8_t { Http2, Http11 };

std::string_view alpn_identifier(AlpnProtocol protocol);

// An ordered list of protocols to offer (client) or accept (server, in preference order).
struct AlpnConfig {
    std::vector<AlpnProtocol> protocols;

    // ["h2", "http/1.1"]
    static AlpnConfig both();
    // ["http/1.1"]
    static AlpnConfig http11_only();

    // The identifiers in list order; the TLS configuration builders encode them.
    std::vector<std::string> as_wire_format() const;

    friend bool operator==(const AlpnConfig&, const AlpnConfig&) = default;
};

// The protocol a finished handshake gives. `Fallback` means nothing, or an identifier we do not
// speak, was negotiated; callers treat it as HTTP/1.1.
class AlpnResult {
  public:
    enum Value : std::uint8_t { Http2, Http11, Fallback };

    constexpr AlpnResult() = default;
    constexpr AlpnResult(Value value) : value_(value) {}  // NOLINT: used like the enumeration
    constexpr operator Value() const { return value_; }   // NOLINT

    // Exact, case-sensitive match of the negotiated identifier; logs one line either way.
    static AlpnResult from_negotiated(const std::optional<std::string>& identifier);

    // "h2", "http/1.1" or "none (fallback to http/1.1)".
    std::string_view display() const;

  private:
    Value value_{Fallback};
};

// The protocol our server side settles on with a client that offers `offered` (identifiers in its
// order) when we accept `ours`: our first protocol the client offers, else Fallback.
AlpnResult negotiated_alpn(const AlpnConfig& ours, const std::vector<std::string>& offered);

}  // namespace kestrow::net

template <>
struct fmt::formatter<kestrow::net::AlpnResult> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(kestrow::net::AlpnResult result, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(result.display(), ctx);
    }
};
