#include "kestrow/core/session_filter.hpp"

#include "kestrow/utils/json_describe.hpp"

namespace kestrow::core {
namespace {

constexpr std::string_view kPair = "a tuple of size 2";

template <class W>
void write_range(W& out, const TimeRange& range) {
    out.begin_array();
    out.unsigned_integer(range.start);
    out.unsigned_integer(range.end);
    out.end_array();
}

}  // namespace

utils::JsonResult<TimeRange> json_read(std::type_identity<TimeRange>, const utils::Json& value) {
    if (!value.is_array()) {
        return std::unexpected(utils::invalid_type(value, kPair));
    }
    if (value.size() != 2) {
        return std::unexpected(utils::invalid_length(value.size(), kPair));
    }
    auto start = utils::read_json<std::uint64_t>(value[0]);
    if (!start) {
        return std::unexpected(std::move(start.error()));
    }
    auto end = utils::read_json<std::uint64_t>(value[1]);
    if (!end) {
        return std::unexpected(std::move(end.error()));
    }
    return TimeRange{*start, *end};
}

void json_write(utils::JsonTextWriter& out, const TimeRange& range) {
    write_range(out, range);
}

void json_write(utils::JsonValueBuilder& out, const TimeRange& range) {
    write_range(out, range);
}

utils::JsonShape json_describe(std::type_identity<TimeRange>, utils::JsonSchema&) {
    // [start, end]
    return utils::JsonShape::wrap(utils::JsonShapeKind::Array,
                                  utils::JsonShape::of(utils::JsonShapeKind::Integer));
}

}  // namespace kestrow::core
