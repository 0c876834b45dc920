#include "kestrow/protocols/engines/http1/chunk_size.hpp"

#include "kestrow/protocols/engines/http1/ascii.hpp"
#include "kestrow/utils/utf8.hpp"

#include <fmt/format.h>

#include <iterator>
#include <limits>

namespace kestrow::protocols::http1 {
namespace {

constexpr int chunk_hex_value(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr bool is_chunk_token_byte(char c) noexcept {
    return is_token_byte(static_cast<std::uint8_t>(c));
}

// qdtext of a quoted string. obs-text is left out: the strict reader takes lines as UTF-8 text, and
// nothing the relay passes on may be refused there.
constexpr bool is_chunk_qdtext(char c) noexcept {
    const auto b = static_cast<std::uint8_t>(c);
    return b == '\t' || b == ' ' || b == 0x21 || (b >= 0x23 && b <= 0x5B) || (b >= 0x5D && b <= 0x7E);
}

// Takes a token from the front of `text`; false when there is none.
bool take_chunk_token(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && is_chunk_token_byte(text[n]))
        ++n;
    text.remove_prefix(n);
    return n > 0;
}

// Takes a quoted string from the front of `text` (which starts with a double quote).
bool take_chunk_quoted(std::string_view& text) {
    std::size_t i = 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            text.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\') {
            if (i + 1 >= text.size())
                return false;
            const auto escaped = static_cast<std::uint8_t>(text[i + 1]);
            if (!(escaped == '\t' || (escaped >= 0x20 && escaped < 0x7F)))
                return false;
            i += 2;
            continue;
        }
        if (!is_chunk_qdtext(c))
            return false;
        ++i;
    }
    return false;
}

// *( ";" token [ "=" ( token / quoted-string ) ] ), nothing else.
bool valid_chunk_extensions(std::string_view text) {
    while (!text.empty()) {
        if (text.front() != ';')
            return false;
        text.remove_prefix(1);
        if (!take_chunk_token(text))
            return false;
        if (text.empty() || text.front() != '=')
            continue;
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '"') {
            if (!take_chunk_quoted(text))
                return false;
        } else if (!take_chunk_token(text)) {
            return false;
        }
    }
    return true;
}

std::string_view as_chunk_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

utils::HttpError chunked_framing_error(MessageSide side, std::string text) {
    if (side == MessageSide::Request)
        return utils::HttpError::InvalidHttpRequest(std::move(text));
    return utils::HttpError::InvalidHttpResponse(std::move(text));
}

std::expected<ChunkSize, ChunkSizeError> parse_chunk_size_line(std::string_view line) {
    const auto semicolon = line.find(';');
    const std::string_view text = line.substr(0, semicolon);
    if (text.empty())
        return std::unexpected(ChunkSizeError{std::string(text), "cannot parse integer from empty string"});
    std::uint64_t size = 0;
    bool too_large = false;
    for (const char c : text) {
        const int digit = chunk_hex_value(c);
        if (digit < 0)
            return std::unexpected(ChunkSizeError{std::string(text), "invalid digit found in string"});
        if (size > (std::numeric_limits<std::uint64_t>::max() >> 4))
            too_large = true;
        size = (size << 4) | static_cast<std::uint64_t>(digit);
    }
    if (too_large || size > std::numeric_limits<std::uint64_t>::max() - 2)
        return std::unexpected(ChunkSizeError{std::string(text), "number too large to fit in target type"});
    if (semicolon != std::string_view::npos && !valid_chunk_extensions(line.substr(semicolon)))
        return std::unexpected(ChunkSizeError{std::string(text), "invalid chunk extension"});
    return ChunkSize{std::string(text), size};
}

std::expected<ChunkSize, ChunkSizeError> parse_chunk_size_line(std::span<const std::uint8_t> line) {
    return parse_chunk_size_line(as_chunk_text(line));
}

HeaderField trailer_field(std::string_view line) {
    const auto colon = line.find(':');
    return {std::string(line.substr(0, colon)), std::string(trim_ascii(line.substr(colon + 1)))};
}

void append_chunk(Bytes& out, std::span<const std::uint8_t> data) {
    fmt::format_to(std::back_inserter(out), "{:x}\r\n", data.size());
    out.insert(out.end(), data.begin(), data.end());
    out.push_back('\r');
    out.push_back('\n');
}

void append_last_chunk(Bytes& out, const std::vector<HeaderField>& trailers) {
    constexpr std::string_view last = "0\r\n";
    out.insert(out.end(), last.begin(), last.end());
    for (const auto& field : trailers)
        fmt::format_to(std::back_inserter(out), "{}: {}\r\n", field.name, field.value);
    out.push_back('\r');
    out.push_back('\n');
}

bool is_trailer_field_line(std::string_view line) {
    std::string_view rest = line;
    if (!take_chunk_token(rest) || rest.empty() || rest.front() != ':')
        return false;
    rest.remove_prefix(1);
    for (const char c : rest) {
        if (!is_field_value_byte(static_cast<std::uint8_t>(c)))
            return false;
    }
    // obs-text only as UTF-8, for the same reason as in extensions.
    return utils::check_utf8(rest).has_value();
}

bool is_trailer_field_line(std::span<const std::uint8_t> line) {
    return is_trailer_field_line(as_chunk_text(line));
}

}  // namespace kestrow::protocols::http1
