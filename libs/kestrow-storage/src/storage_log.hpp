#pragma once

#include <spdlog/spdlog.h>

#include <memory>

#include "kestrow/utils/log.hpp"

namespace kestrow::storage::detail {

// The logger every storage message goes to.
inline std::shared_ptr<const utils::Logger> log() {
    return utils::logger();
}

}  // namespace kestrow::storage::detail
