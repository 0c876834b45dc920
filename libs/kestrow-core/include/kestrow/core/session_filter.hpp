#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/json_shape.hpp"

namespace kestrow::core {

// [start, end] in whole seconds since the Unix epoch, both included. Read only from an array of
// exactly two non-negative integers.
struct TimeRange {
    std::uint64_t start{0};
    std::uint64_t end{0};

    bool operator==(const TimeRange&) const = default;
};

utils::JsonResult<TimeRange> json_read(std::type_identity<TimeRange>, const utils::Json& value);
void json_write(utils::JsonTextWriter& out, const TimeRange& range);
void json_write(utils::JsonValueBuilder& out, const TimeRange& range);
// The shape of what json_write writes.
utils::JsonShape json_describe(std::type_identity<TimeRange>, utils::JsonSchema& schema);

// A session-list query. Every key is optional; a missing key and null both mean "not given", and the
// session store applies the defaults (page 1, 200 per page, newest first).
struct SessionFilter {
    // Substring of the URL (the store's LIKE pattern, so % and _ act as wildcards).
    std::optional<std::string> domain;
    std::optional<std::string> method;
    std::optional<std::uint16_t> status_code;
    std::optional<TimeRange> time_range;
    // Counted from 1.
    std::optional<std::uint64_t> page;
    std::optional<std::uint64_t> page_size;
    // "created_at", "updated_at", "status_code" or "completed_at"; anything else sorts by creation.
    std::optional<std::string> sort_by;
    // "asc" in any case sorts ascending; anything else descending.
    std::optional<std::string> sort_order;
    std::optional<bool> is_pinned;
    std::optional<bool> is_important;

    bool operator==(const SessionFilter&) const = default;
};

// Object (unknown keys skipped, a repeated key keeps its later value) or an array of exactly ten
// elements; numbers only from JSON integers in range.
constexpr auto json_record(std::type_identity<SessionFilter>) {
    using F = SessionFilter;
    using utils::optional_field;
    return utils::JsonRecordDesc{"struct SessionFilter",
                                 optional_field("domain", &F::domain),
                                 optional_field("method", &F::method),
                                 optional_field("status_code", &F::status_code),
                                 optional_field("time_range", &F::time_range),
                                 optional_field("page", &F::page),
                                 optional_field("page_size", &F::page_size),
                                 optional_field("sort_by", &F::sort_by),
                                 optional_field("sort_order", &F::sort_order),
                                 optional_field("is_pinned", &F::is_pinned),
                                 optional_field("is_important", &F::is_important)};
}

}  // namespace kestrow::core
