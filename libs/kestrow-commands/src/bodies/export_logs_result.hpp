#pragma once

#include <cstdint>

#include "kestrow/utils/json_codec.hpp"

namespace kestrow::commands {

// The answer of export_logs: how many sessions the file holds, so that a caller sees what it got.
struct ExportLogsResult {
    std::uint64_t written{0};
};

constexpr auto json_record(std::type_identity<ExportLogsResult>) {
    return utils::JsonRecordDesc{"struct ExportLogsResult",
                                 utils::required_field("written", &ExportLogsResult::written)};
}

}  // namespace kestrow::commands
