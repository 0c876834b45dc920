// The server name and the offered protocols read from the first TLS record of a connection.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kestrow/utils/sni.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)kestrow::utils::extract_sni_from_client_hello(bytes);
    (void)kestrow::utils::extract_alpn_from_client_hello(bytes);
    (void)kestrow::utils::parse_sni_extension(bytes);
    return 0;
}
