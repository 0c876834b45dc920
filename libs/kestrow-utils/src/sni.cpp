#include "kestrow/utils/sni.hpp"

#include "kestrow/utils/utf8.hpp"

#include <fmt/format.h>

namespace kestrow::utils {
namespace {

constexpr std::uint8_t handshake_record = 22;
constexpr std::uint8_t client_hello = 1;
constexpr std::uint16_t server_name_extension = 0;
constexpr std::uint8_t host_name_type = 0;

// Offset of the session-id length inside the record body: handshake header (4), client version
// (2) and random (32).
constexpr std::size_t session_id_length_offset = 38;

std::size_t read_u16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return (std::size_t{bytes[offset]} << 8) | bytes[offset + 1];
}

}  // namespace

namespace {

constexpr std::uint16_t alpn_extension = 16;

// The data of the first extension of `type` in the ClientHello record, with the errors of
// extract_sni_from_client_hello; none when it is absent or the record is malformed inside.
Result<std::optional<std::span<const std::uint8_t>>> client_hello_extension(
    std::span<const std::uint8_t> data, std::size_t wanted) {
    if (data.size() < 5)
        return std::unexpected(HttpError::TlsHandshakeFailed("ClientHello too short"));
    if (data[0] != handshake_record) {
        return std::unexpected(
            HttpError::TlsHandshakeFailed(fmt::format("Expected handshake record, got type {}", data[0])));
    }
    const std::size_t record_length = read_u16(data, 3);
    // Without the handshake-type byte nothing can be decided yet: more data must come.
    if (data.size() < record_length + 5 || data.size() < 6) {
        return std::unexpected(HttpError::TlsHandshakeFailed("Incomplete ClientHello"));
    }
    if (data[5] != client_hello) {
        return std::unexpected(HttpError::TlsHandshakeFailed(
            fmt::format("Expected ClientHello, got handshake type {}", data[5])));
    }

    // Only the first record counts; every offset below is checked against its length, which the
    // data are known to hold.
    const auto body = data.subspan(5, record_length);
    const std::size_t length = body.size();
    if (length < session_id_length_offset + 1)
        return std::nullopt;
    const std::size_t session_id_length = body[session_id_length_offset];
    if (length < session_id_length + 41)
        return std::nullopt;
    const std::size_t cipher_suites_length = read_u16(body, session_id_length + 39);
    const std::size_t compression_offset = session_id_length + 41 + cipher_suites_length;
    if (compression_offset >= length)
        return std::nullopt;
    const std::size_t compression_length = body[compression_offset];
    if (compression_offset + compression_length + 3 > length)
        return std::nullopt;
    const std::size_t extensions_length = read_u16(body, compression_offset + compression_length + 1);
    const std::size_t extensions_start = compression_offset + compression_length + 3;
    const std::size_t extensions_end = extensions_start + extensions_length;
    if (extensions_end > length)
        return std::nullopt;

    std::size_t position = extensions_start;
    while (position + 4 <= extensions_end) {
        const std::size_t type = read_u16(body, position);
        const std::size_t data_length = read_u16(body, position + 2);
        const std::size_t data_start = position + 4;
        if (type == wanted) {
            // An extension claiming more than its block holds is malformed: nothing.
            if (data_start + data_length > extensions_end)
                return std::nullopt;
            return body.subspan(data_start, data_length);
        }
        position = data_start + data_length;
    }
    return std::nullopt;
}

}  // namespace

Result<std::optional<std::string>> extract_sni_from_client_hello(std::span<const std::uint8_t> data) {
    auto extension = client_hello_extension(data, server_name_extension);
    if (!extension)
        return std::unexpected(std::move(extension.error()));
    if (!*extension)
        return std::nullopt;
    return parse_sni_extension(**extension);
}

Result<std::vector<std::string>> extract_alpn_from_client_hello(std::span<const std::uint8_t> data) {
    auto extension = client_hello_extension(data, alpn_extension);
    if (!extension)
        return std::unexpected(std::move(extension.error()));
    std::vector<std::string> offered;
    if (!*extension)
        return offered;
    const auto list = **extension;
    if (list.size() < 2 || read_u16(list, 0) + 2 != list.size())
        return offered;
    for (std::size_t position = 2; position < list.size();) {
        const std::size_t length = list[position];
        if (length == 0 || position + 1 + length > list.size())
            return std::vector<std::string>{};
        offered.emplace_back(reinterpret_cast<const char*>(list.data() + position + 1), length);
        position += 1 + length;
    }
    return offered;
}

Result<std::optional<std::string>> parse_sni_extension(std::span<const std::uint8_t> data) {
    const std::size_t size = data.size();
    if (size < 5)
        return std::nullopt;
    if (read_u16(data, 0) + 2 > size)
        return std::nullopt;
    if (data[2] != host_name_type)
        return std::nullopt;
    const std::size_t name_length = read_u16(data, 3);
    if (name_length + 5 > size)
        return std::nullopt;
    const auto name = data.subspan(5, name_length);
    if (const auto checked = check_utf8(name); !checked) {
        return std::unexpected(HttpError::TlsHandshakeFailed(
            fmt::format("Invalid SNI hostname encoding: {}", checked.error().to_string())));
    }
    return std::string(reinterpret_cast<const char*>(name.data()), name.size());
}

}  // namespace kestrow::utils
