#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kestrow/platform/single_instance.hpp"

namespace kestrow::host {

// The file in the application data directory whose lock marks the running instance.
inline constexpr const char* kInstanceClaimFileName = "instance.lock";

// Runs first, before logging: takes the per-user claim to be the running application and returns
// it (to be kept for the life of the process). When another instance holds it, this launch prints
// that instance's interface address and ends the process without touching the instance, its files
// or its database: status 0, or 1 when the address does not appear in time. When the claim cannot
// be checked at all, a warning goes to standard error and the start goes on without it.
// `links` (this launch's "kestrow://" arguments) are handed to the running instance first.
std::optional<platform::SingleInstanceClaim> claim_single_instance_or_hand_over(
    const std::vector<std::string>& links = {});

}  // namespace kestrow::host
