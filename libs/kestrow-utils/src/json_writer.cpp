#include "kestrow/utils/json_writer.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <limits>

#include "kestrow/utils/json_written_form.hpp"

namespace kestrow::utils {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_utf8_continuation_byte(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence starting at `pos`, or 0 together with the number of bytes that
// form the maximal invalid prefix in `consumed`.
std::size_t valid_sequence_length(std::string_view text, std::size_t pos, std::size_t& consumed) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    consumed = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= text.size()) {
            return 0;
        }
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        const bool ok = i == 1 ? (byte >= low && byte <= high) : is_utf8_continuation_byte(byte);
        if (!ok) {
            return 0;
        }
        consumed = i + 1;
    }
    return length;
}

// Printable ASCII other than the two characters a JSON string escapes.
constexpr bool is_plain_json_char(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

template <class Emit>
void walk_utf8(std::string_view text, Emit&& emit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t consumed = 0;
        const std::size_t length = valid_sequence_length(text, pos, consumed);
        if (length == 0) {
            emit(kReplacement, false);
            pos += consumed;
        } else {
            emit(text.substr(pos, length), length == 1);
            pos += length;
        }
    }
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
    // Valid runs are copied whole: a text of megabytes (a rule's description) must not be appended
    // one character at a time.
    std::string out;
    out.reserve(text.size());
    std::size_t run_start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        std::size_t consumed = 0;
        const std::size_t length = valid_sequence_length(text, pos, consumed);
        if (length != 0) {
            pos += length;
            continue;
        }
        out.append(text.substr(run_start, pos - run_start));
        out.append(kReplacement);
        pos += consumed;
        run_start = pos;
    }
    out.append(text.substr(run_start));
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Most text (header names and values, URLs) is printable ASCII that needs no escape: such a
        // run is copied in one piece.
        const std::size_t run_start = pos;
        while (pos < text.size() && is_plain_json_char(static_cast<unsigned char>(text[pos]))) {
            ++pos;
        }
        out.append(text.data() + run_start, pos - run_start);
        if (pos == text.size()) {
            break;
        }
        std::size_t consumed = 0;
        const std::size_t length = valid_sequence_length(text, pos, consumed);
        if (length == 0) {
            out += kReplacement;
            pos += consumed;
            continue;
        }
        if (length > 1) {
            out.append(text.data() + pos, length);
            pos += length;
            continue;
        }
        const char c = text[pos++];
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        }
    }
    out.push_back('"');
}

namespace json_written_detail {

bool scan_literal(std::string_view& text, std::string_view literal) {
    if (!text.starts_with(literal))
        return false;
    text.remove_prefix(literal.size());
    return true;
}

// The exact inverse of append_json_string: only the escapes it writes, in its spelling, and only
// valid UTF-8 (the writer never emits anything else).
bool scan_string(std::string_view& text, std::string* decoded) {
    if (!scan_literal(text, "\""))
        return false;
    std::size_t pos = 0;
    auto keep = [&](std::string_view piece) {
        if (decoded != nullptr)
            decoded->append(piece);
    };
    for (;;) {
        const std::size_t run_start = pos;
        while (pos < text.size() && is_plain_json_char(static_cast<unsigned char>(text[pos])))
            ++pos;
        keep(text.substr(run_start, pos - run_start));
        if (pos == text.size())
            return false;
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c == '"') {
            text.remove_prefix(pos + 1);
            return true;
        }
        if (c >= 0x80) {
            std::size_t consumed = 0;
            const std::size_t length = valid_sequence_length(text, pos, consumed);
            if (length == 0)
                return false;
            keep(text.substr(pos, length));
            pos += length;
            continue;
        }
        if (c != '\\' || pos + 1 == text.size())
            return false;  // a raw control character
        char unescaped = 0;
        switch (text[pos + 1]) {
            case '"':
                unescaped = '"';
                break;
            case '\\':
                unescaped = '\\';
                break;
            case 'b':
                unescaped = '\b';
                break;
            case 'f':
                unescaped = '\f';
                break;
            case 'n':
                unescaped = '\n';
                break;
            case 'r':
                unescaped = '\r';
                break;
            case 't':
                unescaped = '\t';
                break;
            case 'u': {
                // \u00xx in lower case, only for the control characters without a short escape.
                const auto hex = text.substr(pos + 2, 4);
                auto digit = [](char d) { return d >= 'a' && d <= 'f' ? d - 'a' + 10 : d - '0'; };
                auto is_digit = [](char d) { return (d >= '0' && d <= '9') || (d >= 'a' && d <= 'f'); };
                if (hex.size() != 4 || hex[0] != '0' || hex[1] != '0' || (hex[2] != '0' && hex[2] != '1') ||
                    !is_digit(hex[3]))
                    return false;
                const auto code = static_cast<char>(digit(hex[2]) * 16 + digit(hex[3]));
                if (code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t')
                    return false;
                keep(std::string_view(&code, 1));
                pos += 6;
                continue;
            }
            default:
                return false;
        }
        keep(std::string_view(&unescaped, 1));
        pos += 2;
    }
}

bool scan_integer(std::string_view& text, std::int64_t min, std::uint64_t max) {
    const bool negative = text.starts_with('-');
    std::size_t pos = negative ? 1 : 0;
    const std::size_t first_digit = pos;
    std::uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
        ++pos;
    }
    const std::size_t digits = pos - first_digit;
    if (digits == 0 || (digits > 1 && text[first_digit] == '0') || (negative && value == 0))
        return false;
    if (negative) {
        if (min >= 0 || value > static_cast<std::uint64_t>(-(min + 1)) + 1)
            return false;
    } else if (value > max) {
        return false;
    }
    // A fraction or an exponent makes it another number.
    if (pos < text.size() && (text[pos] == '.' || text[pos] == 'e' || text[pos] == 'E'))
        return false;
    text.remove_prefix(pos);
    return true;
}

}  // namespace json_written_detail

// ---- JsonTextWriter ----

void JsonTextWriter::before_value() {
    if (levels_.empty() || !levels_.back().is_array) {
        return;  // top level, or a value right after its key
    }
    if (levels_.back().has_items) {
        out_.push_back(',');
    }
    levels_.back().has_items = true;
}

void JsonTextWriter::begin_object() {
    before_value();
    out_.push_back('{');
    levels_.push_back({false, false});
}

void JsonTextWriter::end_object() {
    out_.push_back('}');
    levels_.pop_back();
}

void JsonTextWriter::begin_array() {
    before_value();
    out_.push_back('[');
    levels_.push_back({true, false});
}

void JsonTextWriter::end_array() {
    out_.push_back(']');
    levels_.pop_back();
}

void JsonTextWriter::key(std::string_view name) {
    if (!levels_.empty()) {
        if (levels_.back().has_items) {
            out_.push_back(',');
        }
        levels_.back().has_items = true;
    }
    append_json_string(out_, name);
    out_.push_back(':');
}

void JsonTextWriter::string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
}

void JsonTextWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonTextWriter::null() {
    before_value();
    out_ += "null";
}

void JsonTextWriter::integer(std::int64_t value) {
    before_value();
    const fmt::format_int digits(value);
    out_.append(digits.data(), digits.size());
}

void JsonTextWriter::unsigned_integer(std::uint64_t value) {
    before_value();
    const fmt::format_int digits(value);
    out_.append(digits.data(), digits.size());
}

void JsonTextWriter::written(std::string_view json_text) {
    before_value();
    out_.append(json_text);
}

void JsonTextWriter::byte_values(std::span<const std::uint8_t> bytes) {
    // Each byte's digits and a comma, so that a body of many bytes costs one copy per byte.
    struct Entry {
        std::array<char, 4> text{};
        std::uint8_t length{0};
    };
    static constexpr auto kEntries = [] {
        std::array<Entry, 256> table{};
        for (std::size_t value = 0; value < 256; ++value) {
            auto& entry = table[value];
            if (value >= 100)
                entry.text[entry.length++] = static_cast<char>('0' + value / 100);
            if (value >= 10)
                entry.text[entry.length++] = static_cast<char>('0' + value / 10 % 10);
            entry.text[entry.length++] = static_cast<char>('0' + value % 10);
            entry.text[entry.length++] = ',';
        }
        return table;
    }();
    begin_array();
    const std::size_t start = out_.size();
    out_.resize(start + bytes.size() * 4);
    char* next = out_.data() + start;
    for (const std::uint8_t byte : bytes) {
        const auto& entry = kEntries[byte];
        std::memcpy(next, entry.text.data(), entry.text.size());
        next += entry.length;
    }
    if (!bytes.empty())
        --next;  // the last comma
    out_.resize(static_cast<std::size_t>(next - out_.data()));
    end_array();
}

void JsonTextWriter::json(const Json& value) {
    before_value();
    append_compact(out_, value);
}

// ---- JsonValueBuilder ----

Json& JsonValueBuilder::place(Json value) {
    if (stack_.empty()) {
        root_ = std::move(value);
        return root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
        parent.push_back(std::move(value));
        return parent.back();
    }
    Json& slot = parent[pending_key_];
    slot = std::move(value);
    return slot;
}

void JsonValueBuilder::begin_object() {
    // Children are only added while they are on top of the stack, so the parent never reallocates
    // underneath a pointer we hold.
    stack_.push_back(&place(Json::object()));
}

void JsonValueBuilder::end_object() {
    stack_.pop_back();
}

void JsonValueBuilder::begin_array() {
    stack_.push_back(&place(Json::array()));
}

void JsonValueBuilder::end_array() {
    stack_.pop_back();
}

void JsonValueBuilder::key(std::string_view name) {
    pending_key_ = to_valid_utf8(name);
}

void JsonValueBuilder::string(std::string_view text) {
    place(Json(to_valid_utf8(text)));
}

void JsonValueBuilder::boolean(bool value) {
    place(Json(value));
}

void JsonValueBuilder::null() {
    place(Json(nullptr));
}

void JsonValueBuilder::integer(std::int64_t value) {
    place(Json(value));
}

void JsonValueBuilder::unsigned_integer(std::uint64_t value) {
    place(Json(value));
}

void JsonValueBuilder::json(const Json& value) {
    place(value);
}

}  // namespace kestrow::utils
