#include "kestrow/protocols/engines/shared/elapsed.hpp"

namespace kestrow::protocols::shared {

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started_at) noexcept {
    const auto elapsed = std::chrono::steady_clock::now() - started_at;
    if (elapsed.count() <= 0)
        return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace kestrow::protocols::shared
