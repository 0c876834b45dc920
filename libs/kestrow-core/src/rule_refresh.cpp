// The rule-refresh poller and the stable hash it compares by.
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kestrow/core/proxy_manager.hpp"
#include "kestrow/core/rule_refresh.hpp"
#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"
#include "kestrow/utils/json_codec.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::core {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void compress(std::uint64_t m) {
        v3 ^= m;
        round();  // SipHash-1-3: one round per block
        v0 ^= m;
    }
};

// Eight bytes as a little-endian word, read at once.
std::uint64_t load_le_word(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t value = 0;
        std::memcpy(&value, p, sizeof value);
        return value;
    } else {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
        }
        return value;
    }
}

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
    return value;
}

// SipHash-1-3 under the all-zero 128-bit key (the key only xors into the initial state, so zero
// leaves the constants as they are), over `bytes` followed by the one byte `end`: the text is hashed
// where it lies, never copied to append the byte.
std::uint64_t siphash13_zero_key_ending_with(std::string_view bytes, unsigned char end) {
    SipState s;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t length = bytes.size() + 1;
    const std::size_t full = bytes.size() - (bytes.size() % 8);
    for (std::size_t offset = 0; offset < full; offset += 8) {
        s.compress(load_le_word(data + offset));
    }
    std::array<unsigned char, 8> tail{};
    std::size_t tail_length = bytes.size() - full;
    if (tail_length > 0) {
        std::memcpy(tail.data(), data + full, tail_length);
    }
    tail[tail_length++] = end;
    if (tail_length == 8) {
        s.compress(load_le(tail.data(), 8));
        tail_length = 0;
    }
    const std::uint64_t last =
        (static_cast<std::uint64_t>(length & 0xff) << 56) | load_le(tail.data(), tail_length);
    s.compress(last);
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::uint64_t ProxyManager::stable_hash_of_text(std::string_view json_text) {
    return siphash13_zero_key_ending_with(json_text, 0xFF);
}

boost::asio::awaitable<void> ProxyManager::refresh_forward_rules_from_store(
    std::shared_ptr<config_store::ConfigStoreInterface> store,
    std::shared_ptr<rules::forward_engine::ForwardRuleEngine> engine,
    std::shared_ptr<AsyncLocked<std::uint64_t>> hash) {
    auto snapshot = co_await store->load_rule_store();
    if (!snapshot) {
        utils::logger()->warn("Failed to load rule store for forward rules refresh: {}",
                              snapshot.error().to_string());
        co_return;
    }
    const std::uint64_t fresh = stable_hash(snapshot->forward_rules);
    auto guard = co_await hash->lock.lock();
    if (hash->value == fresh) {
        co_return;
    }
    hash->value = fresh;
    // Applied under the hash lock, so a command storing its own hash waits for this update.
    auto rules = snapshot->forward_rules;
    co_await engine->update_rules(std::move(rules));
}

boost::asio::awaitable<void> run_rule_refresh_poller(
    std::shared_ptr<config_store::ConfigStoreInterface> store,
    std::shared_ptr<rules::forward_engine::ForwardRuleEngine> engine,
    std::shared_ptr<AsyncLocked<std::uint64_t>> hash, std::chrono::milliseconds period) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // The store's version at the last refresh. The rule set may be megabytes: while the store can
    // tell cheaply that nothing changed, it is neither loaded nor hashed on this thread.
    std::optional<std::uint64_t> refreshed_version;
    for (;;) {
        // Taken before the load: a change that lands during the refresh shows at the next poll.
        const auto version = store->rule_store_version();
        if (!version || version != refreshed_version) {
            auto store_share = store;
            auto engine_share = engine;
            auto hash_share = hash;
            co_await ProxyManager::refresh_forward_rules_from_store(
                std::move(store_share), std::move(engine_share), std::move(hash_share));
            refreshed_version = version;
        }
        timer.expires_after(period);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

}  // namespace kestrow::core
