#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kestrow::rules {

// Bandwidth limits of one exchange, per direction, in kilobits per second. The request direction
// is client to server, the response direction server to client. A direction without a rate is
// unlimited whatever its burst.
//
// Invariants kept by with_burst and merge_over (the token bucket relies on them): a present rate
// is above 0; a present burst is above 0, at least its direction's rate, and only present where
// that rate is.
struct ThrottleConfig {
    std::optional<std::uint64_t> request_kbps;
    std::optional<std::uint64_t> request_burst_kbps;
    std::optional<std::uint64_t> response_kbps;
    std::optional<std::uint64_t> response_burst_kbps;

    // Builds a configuration from raw settings: rates of 0 mean unlimited, bursts of 0 mean the
    // default, and a burst below its rate is raised to the rate.
    static ThrottleConfig with_burst(std::optional<std::uint64_t> request_kbps,
                                     std::optional<std::uint64_t> request_burst_kbps,
                                     std::optional<std::uint64_t> response_kbps,
                                     std::optional<std::uint64_t> response_burst_kbps) {
        ThrottleConfig config;
        set_direction(config.request_kbps, config.request_burst_kbps, request_kbps, request_burst_kbps);
        set_direction(config.response_kbps, config.response_burst_kbps, response_kbps, response_burst_kbps);
        return config;
    }

    // `self` laid over `other`: per direction the rate is self's when it has one, else other's;
    // the burst is chosen the same way but independently of where the rate came from, so a rule
    // that only gives a burst still takes the rate from below.
    static ThrottleConfig merge_over(const ThrottleConfig& self, const ThrottleConfig& other) {
        ThrottleConfig merged;
        merge_direction(merged.request_kbps, merged.request_burst_kbps, self.request_kbps,
                        self.request_burst_kbps, other.request_kbps, other.request_burst_kbps);
        merge_direction(merged.response_kbps, merged.response_burst_kbps, self.response_kbps,
                        self.response_burst_kbps, other.response_kbps, other.response_burst_kbps);
        return merged;
    }

    ThrottleConfig merge_over(const ThrottleConfig& other) const { return merge_over(*this, other); }

    // At least one direction carries a rate.
    bool limits_any() const { return request_kbps.has_value() || response_kbps.has_value(); }

    bool operator==(const ThrottleConfig&) const = default;

  private:
    static void set_direction(std::optional<std::uint64_t>& rate_out, std::optional<std::uint64_t>& burst_out,
                              std::optional<std::uint64_t> rate, std::optional<std::uint64_t> burst) {
        rate_out.reset();
        burst_out.reset();
        if (!rate || *rate == 0)
            return;
        rate_out = *rate;
        if (burst && *burst > 0)
            burst_out = *burst < *rate ? *rate : *burst;
    }

    static void merge_direction(std::optional<std::uint64_t>& rate_out,
                                std::optional<std::uint64_t>& burst_out,
                                std::optional<std::uint64_t> self_rate,
                                std::optional<std::uint64_t> self_burst,
                                std::optional<std::uint64_t> other_rate,
                                std::optional<std::uint64_t> other_burst) {
        const auto rate = self_rate ? self_rate : other_rate;
        const auto burst = self_burst ? self_burst : other_burst;
        set_direction(rate_out, burst_out, rate, burst);
    }
};

// "ThrottleConfig { request_kbps: Some(64), request_burst_kbps: None, ... }", for log lines.
inline std::string debug_text(const ThrottleConfig& config) {
    const auto field = [](const std::optional<std::uint64_t>& value) {
        return value ? fmt::format("Some({})", *value) : std::string("None");
    };
    return fmt::format(
        "ThrottleConfig {{ request_kbps: {}, request_burst_kbps: {}, response_kbps: {}, response_burst_kbps: "
        "{} }}",
        field(config.request_kbps), field(config.request_burst_kbps), field(config.response_kbps),
        field(config.response_burst_kbps));
}

}  // namespace kestrow::rules
