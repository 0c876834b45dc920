#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrow/utils/json_value.hpp"

namespace kestrow::utils {

// Bytes that are not valid UTF-8 replaced by U+FFFD, one per maximal invalid sequence (the same
// rule the compact dump applies), so text taken from the wire can always be written as JSON.
std::string to_valid_utf8(std::string_view text);

// Appends `text` as a JSON string literal: quotes, backslashes and control characters escaped the way
// dump_compact escapes them, non-ASCII characters kept, invalid UTF-8 replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// What the record writers write into. Two outputs exist: compact text appended to a buffer, and an
// in-memory JSON value. Writing the same record into both gives the same keys in the same order, and
// dump_compact of the value equals the text.
template <class W>
concept JsonOutput = requires(W& w, std::string_view s, const Json& j, std::int64_t i, std::uint64_t u) {
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.key(s);
    w.string(s);
    w.boolean(true);
    w.null();
    w.integer(i);
    w.unsigned_integer(u);
    w.json(j);
};

// Compact JSON text straight into a growing buffer; builds no tree. The caller keeps the calls well
// nested (a key before every value inside an object).
class JsonTextWriter {
  public:
    explicit JsonTextWriter(std::string& out) : out_(out) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);
    void string(std::string_view text);
    void boolean(bool value);
    void null();
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    // A whole JSON value, compact.
    void json(const Json& value);
    // A value already in this writer's compact form (is_written_json holds for it), copied as it is.
    void written(std::string_view json_text);
    // An array of byte values, as the calls above would write it (inline bodies are written this way).
    void byte_values(std::span<const std::uint8_t> bytes);

  private:
    void before_value();

    struct Level {
        bool is_array;
        bool has_items;
    };
    std::string& out_;
    std::vector<Level> levels_;
};

// Builds an in-memory JSON value with the same calls as JsonTextWriter.
class JsonValueBuilder {
  public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);
    void string(std::string_view text);
    void boolean(bool value);
    void null();
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void json(const Json& value);

    // The finished value (null when nothing was written).
    Json take() { return std::move(root_); }

  private:
    Json& place(Json value);

    Json root_;
    std::vector<Json*> stack_;
    std::string pending_key_;
};

static_assert(JsonOutput<JsonTextWriter>);
static_assert(JsonOutput<JsonValueBuilder>);

}  // namespace kestrow::utils
