#include "stack/detect_nothing_stack.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "kestrow/core/protocol_stack.hpp"
#include "kestrow/protocols/default_protocol_stack.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/parse_int.hpp"

namespace kestrow::host {
namespace {

// Names the time a new connection has to show its protocol, in milliseconds; the default applies
// when it is unset or not a number from 1 to one hour.
constexpr const char* kDetectTimeLimitEnv = "KESTROW_DETECT_TIMEOUT_MS";
constexpr std::uint64_t kLongestDetectTimeLimitMs = 3'600'000;

std::chrono::milliseconds detect_time_limit_setting() {
    const char* text = std::getenv(kDetectTimeLimitEnv);
    if (text == nullptr || *text == '\0')
        return protocols::DefaultProtocolStack::default_detect_time_limit();
    const auto parsed = utils::parse_integer<std::uint64_t>(text);
    if (!parsed || *parsed == 0 || *parsed > kLongestDetectTimeLimitMs) {
        utils::logger()->warn("Ignoring {}={}: not a time in milliseconds from 1 to {}", kDetectTimeLimitEnv,
                              text, kLongestDetectTimeLimitMs);
        return protocols::DefaultProtocolStack::default_detect_time_limit();
    }
    return std::chrono::milliseconds(*parsed);
}

}  // namespace

std::shared_ptr<core::ProtocolStack> make_protocol_stack() {
    return std::make_shared<protocols::DefaultProtocolStack>(detect_time_limit_setting());
}

}  // namespace kestrow::host
