#include "kestrow/protocols/engines/http1/head_tokenizer.hpp"

#include "kestrow/protocols/engines/http1/ascii.hpp"

namespace kestrow::protocols::http1 {
namespace {

// Request targets are visible ASCII only: a target is handed on as text.
constexpr bool is_target_byte(std::uint8_t c) noexcept {
    return c >= 0x21 && c <= 0x7E;
}

enum class Step : std::uint8_t { Ok, Partial, Failed };

// A cursor over the head bytes. Each reader either advances and succeeds, reports that the bytes
// ran out (partial), or records an error.
class Cursor {
  public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool at_end() const noexcept { return pos_ >= bytes_.size(); }
    std::uint8_t peek() const noexcept { return bytes_[pos_]; }
    void advance(std::size_t n = 1) noexcept { pos_ += n; }
    std::size_t position() const noexcept { return pos_; }
    std::span<const std::uint8_t> slice(std::size_t from, std::size_t to) const {
        return bytes_.subspan(from, to - from);
    }
    std::string_view text(std::size_t from, std::size_t to) const {
        return {reinterpret_cast<const char*>(bytes_.data()) + from, to - from};
    }

    // Consumes CR LF or a bare LF. `other` is the error for any other byte at this place.
    Step line_end(TokenizeError other, TokenizeError& error) noexcept {
        if (at_end())
            return Step::Partial;
        if (peek() == '\n') {
            advance();
            return Step::Ok;
        }
        if (peek() != '\r') {
            error = other;
            return Step::Failed;
        }
        if (pos_ + 1 >= bytes_.size())
            return Step::Partial;
        if (bytes_[pos_ + 1] != '\n') {
            error = TokenizeError::NewLine;
            return Step::Failed;
        }
        advance(2);
        return Step::Ok;
    }

    // Consumes "HTTP/1.0" or "HTTP/1.1".
    Step version(std::uint8_t& minor, TokenizeError& error) noexcept {
        static constexpr std::string_view prefix = "HTTP/1.";
        for (const char expected : prefix) {
            if (at_end())
                return Step::Partial;
            if (peek() != static_cast<std::uint8_t>(expected)) {
                error = TokenizeError::Version;
                return Step::Failed;
            }
            advance();
        }
        if (at_end())
            return Step::Partial;
        if (peek() != '0' && peek() != '1') {
            error = TokenizeError::Version;
            return Step::Failed;
        }
        minor = static_cast<std::uint8_t>(peek() - '0');
        advance();
        return Step::Ok;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

TokenizeResult to_result(Step step, TokenizeError error) {
    if (step == Step::Failed)
        return std::unexpected(error);
    return TokenizeProgress{};
}

// Reads the header section up to and including the empty line.
TokenizeResult tokenize_headers(Cursor& cur, std::array<HeaderSlot, max_header_slots>& slots,
                                std::size_t& count) {
    TokenizeError error{};
    count = 0;
    for (;;) {
        if (cur.at_end())
            return TokenizeProgress{};
        if (cur.peek() == '\r' || cur.peek() == '\n') {
            const Step step = cur.line_end(TokenizeError::NewLine, error);
            if (step != Step::Ok)
                return to_result(step, error);
            return TokenizeProgress{true, cur.position()};
        }
        if (count == slots.size())
            return std::unexpected(TokenizeError::TooManyHeaders);

        // Name: one or more tchar, directly followed by the colon. A line that starts with white
        // space (obsolete folding) fails here too.
        const std::size_t name_start = cur.position();
        while (!cur.at_end() && is_token_byte(cur.peek()))
            cur.advance();
        if (cur.at_end())
            return TokenizeProgress{};
        if (cur.peek() != ':' || cur.position() == name_start) {
            return std::unexpected(TokenizeError::HeaderName);
        }
        const std::size_t name_end = cur.position();
        cur.advance();

        while (!cur.at_end() && (cur.peek() == ' ' || cur.peek() == '\t'))
            cur.advance();
        const std::size_t value_start = cur.position();
        while (!cur.at_end() && cur.peek() != '\r' && cur.peek() != '\n') {
            if (!is_field_value_byte(cur.peek()))
                return std::unexpected(TokenizeError::HeaderValue);
            cur.advance();
        }
        if (cur.at_end())
            return TokenizeProgress{};
        std::size_t value_end = cur.position();
        const Step step = cur.line_end(TokenizeError::HeaderValue, error);
        if (step != Step::Ok)
            return to_result(step, error);

        const auto raw = cur.slice(value_start, value_end);
        while (value_end > value_start &&
               (raw[value_end - value_start - 1] == ' ' || raw[value_end - value_start - 1] == '\t')) {
            --value_end;
        }
        slots[count++] = HeaderSlot{cur.text(name_start, name_end), cur.slice(value_start, value_end)};
    }
}

}  // namespace

std::string_view describe(TokenizeError error) noexcept {
    switch (error) {
        case TokenizeError::HeaderName:
            return "invalid header name";
        case TokenizeError::HeaderValue:
            return "invalid header value";
        case TokenizeError::NewLine:
            return "invalid new line";
        case TokenizeError::Status:
            return "invalid response status";
        case TokenizeError::Token:
            return "invalid token";
        case TokenizeError::TooManyHeaders:
            return "too many headers";
        case TokenizeError::Version:
            return "invalid HTTP version";
    }
    return "invalid token";
}

TokenizeResult tokenize_request(std::span<const std::uint8_t> bytes, RequestHead& head) {
    head = RequestHead{};
    Cursor cur(bytes);
    TokenizeError error{};

    // Skip empty lines that a client may leave after a previous message's body.
    for (;;) {
        if (cur.at_end())
            return TokenizeProgress{};
        if (cur.peek() != '\r' && cur.peek() != '\n')
            break;
        const Step step = cur.line_end(TokenizeError::NewLine, error);
        if (step != Step::Ok)
            return to_result(step, error);
    }

    const std::size_t method_start = cur.position();
    while (!cur.at_end() && is_token_byte(cur.peek()))
        cur.advance();
    if (cur.at_end())
        return TokenizeProgress{};
    if (cur.peek() != ' ' || cur.position() == method_start)
        return std::unexpected(TokenizeError::Token);
    head.method = cur.text(method_start, cur.position());
    cur.advance();

    const std::size_t target_start = cur.position();
    while (!cur.at_end() && is_target_byte(cur.peek()))
        cur.advance();
    if (cur.at_end())
        return TokenizeProgress{};
    if (cur.peek() != ' ' || cur.position() == target_start)
        return std::unexpected(TokenizeError::Token);
    head.target = cur.text(target_start, cur.position());
    cur.advance();

    std::uint8_t minor = 0;
    Step step = cur.version(minor, error);
    if (step != Step::Ok)
        return to_result(step, error);
    head.minor_version = minor;
    step = cur.line_end(TokenizeError::Version, error);
    if (step != Step::Ok)
        return to_result(step, error);

    return tokenize_headers(cur, head.slots, head.header_count);
}

TokenizeResult tokenize_response(std::span<const std::uint8_t> bytes, ResponseHead& head) {
    head = ResponseHead{};
    Cursor cur(bytes);
    TokenizeError error{};

    std::uint8_t minor = 0;
    Step step = cur.version(minor, error);
    if (step != Step::Ok)
        return to_result(step, error);
    head.minor_version = minor;
    if (cur.at_end())
        return TokenizeProgress{};
    if (cur.peek() != ' ')
        return std::unexpected(TokenizeError::Version);
    cur.advance();

    std::uint16_t status = 0;
    for (int i = 0; i < 3; ++i) {
        if (cur.at_end())
            return TokenizeProgress{};
        const std::uint8_t c = cur.peek();
        if (c < '0' || c > '9')
            return std::unexpected(TokenizeError::Status);
        status = static_cast<std::uint16_t>(status * 10 + (c - '0'));
        cur.advance();
    }
    head.status = status;

    if (cur.at_end())
        return TokenizeProgress{};
    if (cur.peek() == ' ') {
        cur.advance();
        const std::size_t reason_start = cur.position();
        while (!cur.at_end() && cur.peek() != '\r' && cur.peek() != '\n') {
            if (!is_field_value_byte(cur.peek()))
                return std::unexpected(TokenizeError::Status);
            cur.advance();
        }
        if (cur.at_end())
            return TokenizeProgress{};
        head.reason = cur.slice(reason_start, cur.position());
    } else {
        // "HTTP/1.1 200" followed directly by the line end: an empty reason phrase.
        head.reason = cur.slice(cur.position(), cur.position());
    }
    step = cur.line_end(TokenizeError::Status, error);
    if (step != Step::Ok)
        return to_result(step, error);

    return tokenize_headers(cur, head.slots, head.header_count);
}

}  // namespace kestrow::protocols::http1
