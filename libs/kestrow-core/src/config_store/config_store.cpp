#include "kestrow/core/config_store/config_store.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <mutex>

#include "kestrow/utils/log.hpp"

namespace kestrow::core::config_store {

utils::Result<std::shared_ptr<ConfigStore>> ConfigStore::create(std::filesystem::path path,
                                                                std::filesystem::path base_dir) {
    auto repository = JsonConfigRepository::prepare(std::move(path));
    if (!repository)
        return std::unexpected(repository.error());
    return std::make_shared<ConfigStore>(std::move(*repository), std::move(base_dir));
}

std::optional<ConfigStore::FileStamp> ConfigStore::stable_stamp() const {
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0)
        return std::nullopt;
    const auto nanoseconds = [](const timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    FileStamp stamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                    static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim),
                    nanoseconds(info.st_ctim)};
    // File times advance in clock ticks: a second write within the same tick and of the same size
    // would leave the stamp as it was. A file changed that recently is read again next time.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    constexpr std::int64_t kSettleNs = 100'000'000;
    if (nanoseconds(now) - std::max(stamp.modified_ns, stamp.changed_ns) < kSettleNs)
        return std::nullopt;
    return stamp;
}

template <class Pick>
auto ConfigStore::read_rule_store(const Pick& pick) const {
    // Every writer of the file holds this lock, so the stamp taken after the load describes the
    // file that was loaded (a load may itself write normalised rules back).
    const std::lock_guard file_lock(JsonConfigRepository::write_lock());
    const auto before = stable_stamp();
    {
        const std::lock_guard lock(cache_lock_);
        if (before && cached_ && cached_->stamp == *before)
            return pick(cached_->snapshot);
    }
    auto document = repository_.load_document();
    std::optional<RuleStoreSnapshot> kept;
    if (!document) {
        const std::lock_guard lock(cache_lock_);
        kept = last_good_;
    }
    RuleStoreSnapshot snapshot;
    if (kept) {
        // The rules and settings in force stay; the process-wide values are left as they are.
        utils::logger()->warn("Failed to load rule store, keeping the rules and settings in force: {}",
                              document.error().to_string());
        snapshot = std::move(*kept);
    } else {
        snapshot = load_rule_snapshot_from_repo(repository_, base_dir_);
    }
    const auto after = stable_stamp();
    const std::lock_guard lock(cache_lock_);
    if (document)
        last_good_ = snapshot;
    if (after) {
        cached_ = Cached{*after, snapshot};
    } else {
        cached_.reset();
    }
    return pick(snapshot);
}

RuleStoreSnapshot ConfigStore::load_rule_store_blocking() const {
    return read_rule_store([](const RuleStoreSnapshot& snapshot) { return snapshot; });
}

utils::Result<void> ConfigStore::save_rule_store_blocking(const RuleStoreSnapshot& snapshot) const {
    return persist_rule_snapshot_to_repo(repository_, snapshot);
}

utils::Result<void> ConfigStore::save_config_blocking(const PersistedConfig& config) const {
    // Load, apply and save under one lock: a concurrent save of another section is kept.
    const std::lock_guard lock(JsonConfigRepository::write_lock());
    auto snapshot = load_rule_snapshot_from_repo(repository_, base_dir_);
    snapshot.apply_proxy_config(config);
    return persist_rule_snapshot_to_repo(repository_, snapshot);
}

// The file is small and the work short: it runs within the call, as the interface promises,
// rather than on another thread.
boost::asio::awaitable<utils::Result<PersistedConfig>> ConfigStore::load_config() {
    co_return read_rule_store([](const RuleStoreSnapshot& snapshot) { return snapshot.proxy_config; });
}

boost::asio::awaitable<utils::Result<void>> ConfigStore::save_config(const PersistedConfig& config) {
    co_return save_config_blocking(config);
}

boost::asio::awaitable<utils::Result<RuleStoreSnapshot>> ConfigStore::load_rule_store() {
    co_return load_rule_store_blocking();
}

boost::asio::awaitable<utils::Result<rules::dns::DnsConfigs>> ConfigStore::load_dns_configs() {
    co_return read_rule_store([](const RuleStoreSnapshot& snapshot) { return snapshot.dns_configs; });
}

boost::asio::awaitable<utils::Result<void>> ConfigStore::save_rule_store(const RuleStoreSnapshot& snapshot) {
    co_return save_rule_store_blocking(snapshot);
}

}  // namespace kestrow::core::config_store
