#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "kestrow/core/config_store/config_store_interface.hpp"

namespace kestrow::rules::forward_engine {
class ForwardRuleEngine;
}

namespace kestrow::core {

template <class T>
struct AsyncLocked;

// How often the stored forward rules are compared with the ones in force.
inline constexpr std::chrono::milliseconds kRuleRefreshPeriod{500};

// Refreshes the engine from the data file, then sleeps `period` after each refresh; never ends.
boost::asio::awaitable<void> run_rule_refresh_poller(
    std::shared_ptr<config_store::ConfigStoreInterface> store,
    std::shared_ptr<rules::forward_engine::ForwardRuleEngine> engine,
    std::shared_ptr<AsyncLocked<std::uint64_t>> hash, std::chrono::milliseconds period = kRuleRefreshPeriod);

}  // namespace kestrow::core
