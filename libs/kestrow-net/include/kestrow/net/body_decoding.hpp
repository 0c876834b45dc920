#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kestrow/utils/http_error.hpp"
#include "kestrow/utils/json_codec.hpp"

namespace kestrow::net {

// The body codings that can be decoded for display.
enum class ContentEncoding : std::uint8_t {
    Gzip,      // one gzip member
    Deflate,   // a zlib stream, or a raw deflate stream when the zlib reading fails
    Brotli,    // one brotli stream
    Identity,  // no coding
};

// The JSON form is one of the four lower-case names; it is only ever read (a command argument).
std::string_view content_encoding_name(ContentEncoding coding);
utils::JsonResult<ContentEncoding> json_read(std::type_identity<ContentEncoding>, const utils::Json& value);

// Decoded bodies are held in memory whole, and a few kilobytes of compressed input can expand to
// gigabytes; decoding stops with an error once the output would pass this many bytes.
inline constexpr std::size_t kDefaultDecodedBodyLimit = 64 * 1024 * 1024;

// Decodes a captured body. Failures are InvalidHttpResponse "Failed to decompress gzip: {}"
// (deflate, brotli likewise) with the decoder's own text; an output larger than `limit` fails the
// same way with "decoded body exceeds the limit of {} bytes".
utils::Result<std::vector<std::uint8_t>> decompress_body(std::span<const std::uint8_t> body,
                                                         ContentEncoding coding,
                                                         std::size_t limit = kDefaultDecodedBodyLimit);

}  // namespace kestrow::net
