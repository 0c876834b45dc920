#include "row_json.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "kestrow/utils/json_writer.hpp"

namespace kestrow::storage::row_json {

namespace {

// Quotes, colon and comma around one header.
constexpr std::size_t kHeaderFrameBytes = 6;

struct TimingColumnField {
    std::string_view key_text;  // the key with its quotes, colon and the comma before it
    std::uint64_t metrics::Timing::*member;
};

constexpr std::array<TimingColumnField, 12> kTimingColumnFields{{
    {"{\"timestamp_accepted_ms\":", &metrics::Timing::timestamp_accepted_ms},
    {",\"timestamp_mitm_cert_ready_ms\":", &metrics::Timing::timestamp_mitm_cert_ready_ms},
    {",\"timestamp_upstream_connect_start_ms\":", &metrics::Timing::timestamp_upstream_connect_start_ms},
    {",\"timestamp_upstream_connected_ms\":", &metrics::Timing::timestamp_upstream_connected_ms},
    {",\"timestamp_tls_handshake_start_ms\":", &metrics::Timing::timestamp_tls_handshake_start_ms},
    {",\"timestamp_tls_handshake_end_ms\":", &metrics::Timing::timestamp_tls_handshake_end_ms},
    {",\"dns_ms\":", &metrics::Timing::dns_ms},
    {",\"tcp_ms\":", &metrics::Timing::tcp_ms},
    {",\"tls_ms\":", &metrics::Timing::tls_ms},
    {",\"ttfb_ms\":", &metrics::Timing::ttfb_ms},
    {",\"download_ms\":", &metrics::Timing::download_ms},
    {",\"total_ms\":", &metrics::Timing::total_ms},
}};

constexpr std::size_t timing_keys_bytes() {
    std::size_t total = 1;  // the closing brace
    for (const auto& field : kTimingColumnFields)
        total += field.key_text.size();
    return total;
}

// The widest number each of the twelve values may take.
constexpr std::size_t kTimingTextBytes = timing_keys_bytes() + kTimingColumnFields.size() * 20;

constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether any of the eight bytes is a control character, a quote, a backslash or not ASCII.
constexpr bool word_needs_escape(std::uint64_t word) {
    const auto zero_byte = [](std::uint64_t v) { return (v - kEveryByte) & ~v & kHighBits; };
    const std::uint64_t control = (word - kEveryByte * 0x20) & ~word & kHighBits;
    return ((word & kHighBits) | control | zero_byte(word ^ (kEveryByte * '"')) |
            zero_byte(word ^ (kEveryByte * '\\'))) != 0;
}

constexpr bool byte_needs_escape(unsigned char c) {
    return c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
}

// Header texts are nearly always printable ASCII: tested eight bytes at a time.
bool needs_escape(std::string_view text) {
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= text.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, sizeof(word));
        if (word_needs_escape(word))
            return true;
    }
    for (; at < text.size(); ++at) {
        if (byte_needs_escape(static_cast<unsigned char>(text[at])))
            return true;
    }
    return false;
}

}  // namespace

std::string headers_text(const core::HeaderMap& headers) {
    // Sized in a first pass as if nothing needed an escape (the usual case); an escaped text (an
    // ETag's quotes) is appended by the general writer and the rest of the buffer follows it.
    std::size_t bytes = 2;
    for (const auto& [name, value] : headers)
        bytes += name.size() + value.size() + kHeaderFrameBytes;
    if (!headers.empty())
        --bytes;  // no comma after the last one
    std::string text(bytes, '\0');
    std::size_t at = 0;
    std::size_t left = bytes;  // unescaped bytes still to be written; text.size() == at + left
    const auto put_char = [&](char c) {
        text[at++] = c;
        --left;
    };
    const auto put_quoted = [&](const std::string& piece) {
        if (needs_escape(piece)) {
            text.resize(at);
            utils::append_json_string(text, piece);
            left -= piece.size() + 2;
            at = text.size();
            text.resize(at + left);
            return;
        }
        char* next = text.data() + at;
        *next++ = '"';
        std::memcpy(next, piece.data(), piece.size());
        next[piece.size()] = '"';
        at += piece.size() + 2;
        left -= piece.size() + 2;
    };
    put_char('{');
    bool first = true;
    for (const auto& [name, value] : headers) {
        if (!first)
            put_char(',');
        first = false;
        put_quoted(name);
        put_char(':');
        put_quoted(value);
    }
    put_char('}');
    return text;
}

std::string timing_text(const metrics::Timing& timing) {
    std::string text;
    text.reserve(kTimingTextBytes);
    for (const auto& field : kTimingColumnFields) {
        text.append(field.key_text);
        const fmt::format_int digits(timing.*(field.member));
        text.append(digits.data(), digits.size());
    }
    text.push_back('}');
    return text;
}

}  // namespace kestrow::storage::row_json
