#pragma once

#include "kestrow/utils/http_error.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrow::utils {

// The server name a TLS client asks for, read from the first record of the connection before any
// handshake. Fails (`TlsHandshakeFailed`) only when the data are not a ClientHello record at all or
// the record is not complete yet; every inner malformation gives success with nothing. Never reads
// past `data`, never changes it.
Result<std::optional<std::string>> extract_sni_from_client_hello(std::span<const std::uint8_t> data);

// The protocols the ClientHello offers by ALPN, in its order: empty when it offers none or the
// extension is malformed. Fails as extract_sni_from_client_hello does.
Result<std::vector<std::string>> extract_alpn_from_client_hello(std::span<const std::uint8_t> data);

// The first host_name entry of one server_name extension's data. The name is returned unchanged
// (no case folding); bytes that are not UTF-8 fail with "Invalid SNI hostname encoding: ...".
Result<std::optional<std::string>> parse_sni_extension(std::span<const std::uint8_t> data);

}  // namespace kestrow::utils
