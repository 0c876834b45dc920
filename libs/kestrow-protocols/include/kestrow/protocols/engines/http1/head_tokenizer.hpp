#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

namespace kestrow::protocols::http1 {

// Our own HTTP/1 head tokenizer. It splits a buffered request or response head in place (no
// copies) into its start line and at most `max_header_slots` header fields. Lines may end in CR LF
// or, as RFC 9112 lets a recipient accept, in a bare LF. Anything that could make two parsers
// disagree about where a field or the head ends (white space before the colon, folded lines,
// control bytes in values, a CR not followed by LF) is an error rather than a guess.

inline constexpr std::size_t max_header_slots = 64;

enum class TokenizeError : std::uint8_t {
    HeaderName,
    HeaderValue,
    NewLine,
    Status,
    Token,
    TooManyHeaders,
    Version,
};

// The tokenizer's description of an error, as shown after "Parse error: ".
std::string_view describe(TokenizeError error) noexcept;

// One header field as found on the wire: the name is a token, the value the raw bytes between the
// optional white space after the colon and the optional white space before the line end.
struct HeaderSlot {
    std::string_view name;
    std::span<const std::uint8_t> value;
};

// Outcome of a successful call: `complete` with the head's length in bytes (through the empty
// line), or not complete when the bytes end before the head does.
struct TokenizeProgress {
    bool complete = false;
    std::size_t head_length = 0;
};

using TokenizeResult = std::expected<TokenizeProgress, TokenizeError>;

// The parts of a request head. Fields stay empty until the tokenizer has reached them, so a
// partial head leaves the later ones unset. Views point into the tokenized bytes.
struct RequestHead {
    std::optional<std::string_view> method;
    std::optional<std::string_view> target;
    std::optional<std::uint8_t> minor_version;
    std::array<HeaderSlot, max_header_slots> slots{};
    std::size_t header_count = 0;

    std::span<const HeaderSlot> headers() const { return {slots.data(), header_count}; }
};

// The parts of a response head; the reason phrase is raw bytes (it may carry obs-text).
struct ResponseHead {
    std::optional<std::uint8_t> minor_version;
    std::optional<std::uint16_t> status;
    std::optional<std::span<const std::uint8_t>> reason;
    std::array<HeaderSlot, max_header_slots> slots{};
    std::size_t header_count = 0;

    std::span<const HeaderSlot> headers() const { return {slots.data(), header_count}; }
};

// Tokenizes a request head. Empty lines before the request line are skipped (RFC 9112 section 2.2).
TokenizeResult tokenize_request(std::span<const std::uint8_t> bytes, RequestHead& head);

// Tokenizes a response head.
TokenizeResult tokenize_response(std::span<const std::uint8_t> bytes, ResponseHead& head);

}  // namespace kestrow::protocols::http1
