#include "kestrow/metrics/timing.hpp"
#include "kestrow/utils/json_unique_keys.hpp"

namespace kestrow::metrics {

std::expected<Timing, std::string> read_timing_json(std::string_view text) {
    auto parsed = utils::parse_json_unique_keys(text);
    if (!parsed) {
        return std::unexpected(std::move(parsed.error().message));
    }
    auto timing = utils::read_json<Timing>(*parsed);
    if (!timing) {
        return std::unexpected(std::move(timing.error().message));
    }
    return *timing;
}

}  // namespace kestrow::metrics
